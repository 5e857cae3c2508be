// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

/// @notice One call an account makes: where, how much ether, with which call data.
struct Call {
    address target;
    uint256 value;
    bytes data;
}

/// @notice What proves the owner's consent to one action: the key's number in the tree, its 67
/// signature values and the 10 nodes of its authentication path.
struct Auth {
    uint256 leaf;
    bytes32[67] sig;
    bytes32[10] path;
}

/// @title Action digests
/// @notice The type hashes, the domain separator and the payload of each of the seven actions,
/// and the digest a one-time key signs. The offline signer computes the very same octets.
library ActionHash {
    bytes32 internal constant DOMAIN_TYPEHASH =
        keccak256("Tavu.Account(uint256 chainId,address account,bytes32 root)");
    bytes32 internal constant EXECUTE_TYPEHASH =
        keccak256("Tavu.Execute(address target,uint256 value,bytes32 dataHash,uint256 gasLimit)");
    bytes32 internal constant BATCH_TYPEHASH = keccak256("Tavu.Batch(bytes32 callsHash,uint256 gasLimit)");
    bytes32 internal constant ROTATE_TYPEHASH = keccak256("Tavu.RotateRoot(bytes32 newRoot,bytes32 newPubSeed)");
    bytes32 internal constant GUARDIANS_TYPEHASH = keccak256("Tavu.SetGuardians(address g0,address g1,address g2)");
    bytes32 internal constant GRANT_TYPEHASH = keccak256(
        "Tavu.GrantAllowance(address agent,address token,uint256 dailyCap,uint256 endTime,bytes32 payeesHash)"
    );
    bytes32 internal constant REVOKE_TYPEHASH = keccak256("Tavu.RevokeAllowance(address agent,address token)");
    bytes32 internal constant CANCEL_TYPEHASH = keccak256("Tavu.CancelRecovery()");
    bytes32 internal constant ACTION_TYPEHASH = keccak256(
        "Tavu.Action(bytes32 typehash,bytes32 domain,uint256 nonce,uint256 deadline,uint256 leaf,bytes32 payload)"
    );

    /// @notice Binds a digest to one chain, one account and the tree root it trusts.
    function domainSeparator(uint256 chainId, address account, bytes32 root) internal pure returns (bytes32) {
        return keccak256(abi.encode(DOMAIN_TYPEHASH, chainId, account, root));
    }

    /// @notice The digest a one-time key signs: the action's type and payload under the domain,
    /// with the account's nonce, the deadline and the key's own number.
    function digest(bytes32 typehash, bytes32 domain, uint256 nonce, uint256 deadline, uint256 leaf, bytes32 payload)
        internal
        pure
        returns (bytes32)
    {
        return keccak256(abi.encode(ACTION_TYPEHASH, typehash, domain, nonce, deadline, leaf, payload));
    }

    /// @notice Payload of one call.
    function executePayload(address target, uint256 value, bytes calldata data, uint256 gasLimit)
        internal
        pure
        returns (bytes32)
    {
        return keccak256(abi.encode(EXECUTE_TYPEHASH, target, value, keccak256(data), gasLimit));
    }

    /// @notice Chained hash of calls: from zero, x = keccak(x, target, value, keccak(data)).
    function callsHash(Call[] calldata calls) internal pure returns (bytes32 x) {
        for (uint256 i = 0; i < calls.length; ++i) {
            x = keccak256(abi.encode(x, calls[i].target, calls[i].value, keccak256(calls[i].data)));
        }
    }

    /// @notice Payload of a batch of calls.
    function batchPayload(Call[] calldata calls, uint256 gasLimit) internal pure returns (bytes32) {
        return keccak256(abi.encode(BATCH_TYPEHASH, callsHash(calls), gasLimit));
    }

    /// @notice Payload of a move to a new key tree.
    function rotatePayload(bytes32 newRoot, bytes32 newPubSeed) internal pure returns (bytes32) {
        return keccak256(abi.encode(ROTATE_TYPEHASH, newRoot, newPubSeed));
    }

    /// @notice Payload of a guardian set.
    function guardiansPayload(address[3] calldata g) internal pure returns (bytes32) {
        return keccak256(abi.encode(GUARDIANS_TYPEHASH, g[0], g[1], g[2]));
    }

    /// @notice Payload of an allowance; the payees are hashed as their 32-octet address words.
    function grantPayload(
        address agent,
        address token,
        uint256 dailyCap,
        uint256 endTime,
        address[] calldata payees
    ) internal pure returns (bytes32) {
        // abi.encodePacked pads each element of an array to a whole word.
        bytes32 payeesHash = keccak256(abi.encodePacked(payees));
        return keccak256(abi.encode(GRANT_TYPEHASH, agent, token, dailyCap, endTime, payeesHash));
    }

    /// @notice Payload of an allowance's revocation.
    function revokePayload(address agent, address token) internal pure returns (bytes32) {
        return keccak256(abi.encode(REVOKE_TYPEHASH, agent, token));
    }

    /// @notice Payload of the cancellation of a recovery: the type hash alone.
    function cancelPayload() internal pure returns (bytes32) {
        return keccak256(abi.encode(CANCEL_TYPEHASH));
    }
}
