// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

/// @title Best-effort callee
/// @notice A callee that survives running out of gas in an inner step, as a try/catch hook or a
/// multicall that allows failures does: the outer call succeeds either way, and the event says
/// whether the inner step ran whole.
contract BestEffort {
    event Ran(bool whole);

    /// @notice Tries `rounds` rounds of hashing in an inner call and reports whether they ran.
    function work(uint256 rounds) external {
        try this.heavy(rounds) {
            emit Ran(true);
        } catch {
            emit Ran(false);
        }
    }

    /// @notice Burns a steady amount of gas a round, with no memory growing.
    function heavy(uint256 rounds) external pure returns (bytes32 x) {
        assembly ("memory-safe") {
            for { let i := 0 } lt(i, rounds) { i := add(i, 1) } {
                mstore(0x00, x)
                mstore(0x20, i)
                x := keccak256(0x00, 0x40)
            }
        }
    }
}
