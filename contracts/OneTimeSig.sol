// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

/// @title One-time signatures under a key tree
/// @notice Checks a Winternitz one-time signature (digit base 16 over Keccak-256, 67 hash chains
/// of 15 steps) and climbs the tree of 1,024 keys to its root. The signer builds the same values
/// octet for octet; nothing here depends on state.
library OneTimeSig {
    /// @notice Chains in one key: 64 digits of the digest and 3 checksum digits.
    uint256 internal constant LEN = 67;
    /// @notice Levels above the leaves, and so nodes in an authentication path.
    uint256 internal constant HEIGHT = 10;
    /// @notice Keys (leaves) in one tree.
    uint256 internal constant LEAVES = 1024;
    /// @dev Every chain ends after its step 14, so a walk to the public key stops at 15.
    uint256 internal constant CHAIN_END = 15;

    /// @notice The leaf hash that a signature of `digest` made with key `leaf` leads to.
    /// @dev The digits are the 64 nibbles of the digest, high nibble first, then the three
    /// nibbles of the checksum (the sum of 15 minus each of those digits), most significant first.
    /// Each chain i is walked from its digit to the end, and the public seed is hashed with the 67
    /// chain ends. A chain step is two Keccak-256 computations over one 64-octet buffer whose
    /// first word holds the public seed: first the mask of the step's address word (leaf << 16 |
    /// chain << 8 | step, in the low 4 octets of the second word), then the value XOR the mask.
    /// Why assembly: the step runs about a thousand times a signature. The same check in plain
    /// Solidity (a digit array, abi.encodePacked for each hash) measured 300,800 gas for a random
    /// digest; reusing one buffer and reading the digits straight from the digest, 115,000.
    /// @param digest the 32-octet action digest that was signed
    /// @param sig the 67 signature values, one per chain
    /// @param pubSeed the public seed of the key tree
    /// @param leaf the key's number, below LEAVES (the caller checks it)
    /// @return result the leaf hash: Keccak-256 of the public seed and the 67 chain ends
    function leafFromSig(bytes32 digest, bytes32[67] calldata sig, bytes32 pubSeed, uint256 leaf)
        internal
        pure
        returns (bytes32 result)
    {
        assembly ("memory-safe") {
            // Memory past the free memory pointer, used and left behind: 64 octets for the chain
            // step, then the 2,176 octets hashed last, the public seed and the 67 chain ends.
            let buf := mload(0x40)
            let word := add(buf, 0x20)
            let ends := add(buf, 0x40)
            mstore(buf, pubSeed)
            mstore(ends, pubSeed)
            let checksum := 960 // 64 digits of 15
            for { let j := 0 } lt(j, 64) { j := add(j, 1) } {
                checksum := sub(checksum, and(shr(sub(252, shl(2, j)), digest), 0xf))
            }
            for { let i := 0 } lt(i, LEN) { i := add(i, 1) } {
                let s
                switch lt(i, 64)
                case 1 { s := and(shr(sub(252, shl(2, i)), digest), 0xf) }
                default { s := and(shr(shl(2, sub(66, i)), checksum), 0xf) }
                let x := calldataload(add(sig, shl(5, i)))
                let base := or(shl(16, leaf), shl(8, i))
                for {} lt(s, CHAIN_END) { s := add(s, 1) } {
                    mstore(word, or(base, s))
                    let mask := keccak256(buf, 0x40)
                    mstore(word, xor(x, mask))
                    x := keccak256(buf, 0x40)
                }
                mstore(add(ends, shl(5, add(i, 1))), x)
            }
            result := keccak256(ends, mul(add(LEN, 1), 0x20))
        }
    }

    /// @notice The root reached from a leaf hash by its authentication path.
    /// @dev At level h the node is the right child when bit h of the leaf number is set. Only the
    /// low HEIGHT bits of `leaf` are read: the caller keeps it below LEAVES.
    /// @param node the leaf hash
    /// @param leaf the leaf's number
    /// @param path the 10 sibling nodes, bottom-up
    /// @return the root
    function rootFromPath(bytes32 node, uint256 leaf, bytes32[10] calldata path)
        internal
        pure
        returns (bytes32)
    {
        for (uint256 h = 0; h < HEIGHT; ++h) {
            node = (leaf >> h) & 1 == 1
                ? keccak256(abi.encodePacked(path[h], node))
                : keccak256(abi.encodePacked(node, path[h]));
        }
        return node;
    }
}
