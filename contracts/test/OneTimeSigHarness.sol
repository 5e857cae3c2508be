// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

import {OneTimeSig} from "../OneTimeSig.sol";

/// @title One-time signature harness
/// @notice Exposes the signature library's pure functions, so that tests can hold them against
/// the formats library's own on any values.
contract OneTimeSigHarness {
    /// @notice OneTimeSig.leafFromSig of the arguments.
    function leafFromSig(bytes32 digest, bytes32[67] calldata sig, bytes32 pubSeed, uint256 leaf)
        external
        pure
        returns (bytes32)
    {
        return OneTimeSig.leafFromSig(digest, sig, pubSeed, leaf);
    }

    /// @notice OneTimeSig.rootFromPath of the arguments.
    function rootFromPath(bytes32 node, uint256 leaf, bytes32[10] calldata path) external pure returns (bytes32) {
        return OneTimeSig.rootFromPath(node, leaf, path);
    }
}
