// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

/// @title Loud callee
/// @notice Answers with a buffer as large as asked: as its return data, or as its revert reason.
contract Loud {
    /// @notice Returns `size` octets (the callee pays for the memory).
    function shout(uint256 size) external pure {
        assembly ("memory-safe") {
            return(0x00, size)
        }
    }

    /// @notice Reverts with `size` octets of reason.
    function fail(uint256 size) external pure {
        assembly ("memory-safe") {
            revert(0x00, size)
        }
    }
}
