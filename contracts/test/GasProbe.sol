// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

/// @title Gas probe
/// @notice A callee that reports the gas it was handed: the first thing it does is read it.
contract GasProbe {
    event Probed(uint256 gas);

    /// @notice Any call: reports the gas left on entry, and takes any ether sent.
    fallback() external payable {
        emit Probed(gasleft());
    }
}
