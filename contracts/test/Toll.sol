// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

/// @title Toll
/// @notice A callee whose cost anyone can change after an action that calls it was signed: it
/// hashes as many rounds as were last set.
contract Toll {
    /// @notice Rounds of hashing each `pay` takes.
    uint256 public rounds;

    /// @notice Sets the rounds; anyone may.
    function setRounds(uint256 n) external {
        rounds = n;
    }

    /// @notice Burns `rounds` rounds of hashing.
    function pay() external view returns (bytes32 x) {
        uint256 n = rounds;
        assembly ("memory-safe") {
            for { let i := 0 } lt(i, n) { i := add(i, 1) } {
                mstore(0x00, x)
                mstore(0x20, i)
                x := keccak256(0x00, 0x40)
            }
        }
    }
}
