// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

import {TavuAccount} from "./TavuAccount.sol";

/// @title Tavu account factory
/// @notice Creates accounts as EIP-1167 minimal proxies of one implementation, with CREATE2 and a
/// salt taken from the account's first key tree, so that anyone (the offline signer among them)
/// can compute an account's address from its root and public seed before it exists.
contract TavuFactory {
    /// @notice The account implementation every proxy delegates to.
    address public immutable implementation;

    /// @notice An account was created and initialized with its first key tree.
    /// @param account the account's address, as `predict` gives it
    /// @param root the tree's root
    /// @param pubSeed the tree's public seed
    event AccountCreated(address indexed account, bytes32 root, bytes32 pubSeed);

    error AccountExists(address account);
    error CreateFailed(address account);

    /// @param implementation_ the TavuAccount the proxies delegate to
    constructor(address implementation_) {
        implementation = implementation_;
    }

    /// @notice Creates the account of a first key tree, hands it the ether sent along and
    /// initializes it with the tree, all in one transaction.
    /// @dev Anyone may create anyone's account: the address and the keys it trusts both follow
    /// from the tree, so the creator chooses nothing.
    /// @param root the first tree's root
    /// @param pubSeed the first tree's public seed
    /// @return account the new account's address, equal to `predict(root, pubSeed)`
    function createAccount(bytes32 root, bytes32 pubSeed) external payable returns (address account) {
        bytes32 salt = saltOf(root, pubSeed);
        address predicted = _predict(salt);
        if (predicted.code.length != 0) revert AccountExists(predicted);
        bytes memory initCode = _proxyInitCode();
        assembly ("memory-safe") {
            account := create2(callvalue(), add(initCode, 0x20), mload(initCode), salt)
        }
        if (account == address(0)) revert CreateFailed(predicted);
        TavuAccount(payable(account)).initialize(root, pubSeed);
        emit AccountCreated(account, root, pubSeed);
    }

    /// @notice The address at which `createAccount` puts the account of a first key tree.
    /// @param root the first tree's root
    /// @param pubSeed the first tree's public seed
    /// @return the account's address, whether it exists yet or not
    function predict(bytes32 root, bytes32 pubSeed) external view returns (address) {
        return _predict(saltOf(root, pubSeed));
    }

    /// @notice The CREATE2 salt of an account: Keccak-256 of its first root and public seed.
    function saltOf(bytes32 root, bytes32 pubSeed) public pure returns (bytes32) {
        return keccak256(abi.encode(root, pubSeed));
    }

    function _predict(bytes32 salt) private view returns (address) {
        bytes32 h = keccak256(abi.encodePacked(bytes1(0xff), address(this), salt, keccak256(_proxyInitCode())));
        return address(uint160(uint256(h)));
    }

    /// @dev The 55 octets that deploy an EIP-1167 proxy: 10 octets of creation code that return
    /// the 45 octets of runtime code, which delegate every call to the implementation.
    function _proxyInitCode() private view returns (bytes memory) {
        return abi.encodePacked(
            hex"3d602d80600a3d3981f3363d3d373d3d3d363d73", implementation, hex"5af43d82803e903d91602b57fd5bf3"
        );
    }
}
