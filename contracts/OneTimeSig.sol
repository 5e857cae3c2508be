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
    /// Why assembly: about five hundred steps a signature, each two hashes of 42 gas; everything
    /// around them is overhead. For a digest of 525 steps, plain Solidity (a digit array,
    /// abi.encodePacked for each hash) measured 300,800 gas; one buffer reused in fresh memory and
    /// a step loop, 111,000; the buffer in scratch space, the digits shifted out of the digest,
    /// the checksum summed in lanes and each chain's steps taken as 8, 4, 2 and 1 without a loop
    /// (124 gas a step, 220 a chain), 80,100.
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
            // One chain step at address word w; the scratch space holds the public seed in word 0.
            function step(x, w) -> y {
                mstore(0x20, w)
                mstore(0x20, xor(x, keccak256(0x00, 0x40)))
                y := keccak256(0x00, 0x40)
            }

            // The 2,176 octets hashed last, the public seed and the 67 chain ends, go past the free
            // memory pointer and are left behind.
            let ends := mload(0x40)
            mstore(0x00, pubSeed)
            mstore(ends, pubSeed)

            // The checksum is 960 minus the sum of the 64 nibbles, summed in lanes: nibble pairs
            // into 32 octets, octet pairs into 16 lanes of 16 bits, then one multiplication adds all
            // lanes into the top one (no lane carries: every partial sum stays below 961).
            let pairs := add(
                and(digest, 0x0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f),
                and(shr(4, digest), 0x0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f)
            )
            let lanes := add(
                and(pairs, 0x00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff),
                and(shr(8, pairs), 0x00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff)
            )
            let checksum :=
                sub(960, shr(240, mul(lanes, 0x0001000100010001000100010001000100010001000100010001000100010001)))

            // Two passes over the same chain body: the 64 digits shifted out of the top of the
            // digest, then the checksum's three placed in the top of the word.
            let digitsLeft := digest
            let base := shl(16, leaf) // the address word of the chain's step 0
            let out := add(ends, 0x20)
            let p := sig
            let fin := add(sig, 0x800)
            for { let pass := 0 } lt(pass, 2) { pass := add(pass, 1) } {
                for {} lt(p, fin) {} {
                    let s := shr(252, digitsLeft)
                    let x := calldataload(p)
                    let w := or(base, s)
                    let r := xor(s, CHAIN_END) // steps to the end: 15 - s
                    if and(r, 8) {
                        x := step(x, w)
                        x := step(x, add(w, 1))
                        x := step(x, add(w, 2))
                        x := step(x, add(w, 3))
                        x := step(x, add(w, 4))
                        x := step(x, add(w, 5))
                        x := step(x, add(w, 6))
                        x := step(x, add(w, 7))
                        w := add(w, 8)
                    }
                    if and(r, 4) {
                        x := step(x, w)
                        x := step(x, add(w, 1))
                        x := step(x, add(w, 2))
                        x := step(x, add(w, 3))
                        w := add(w, 4)
                    }
                    if and(r, 2) {
                        x := step(x, w)
                        x := step(x, add(w, 1))
                        w := add(w, 2)
                    }
                    if and(r, 1) { x := step(x, w) }
                    mstore(out, x)
                    digitsLeft := shl(4, digitsLeft)
                    out := add(out, 0x20)
                    p := add(p, 0x20)
                    base := add(base, 0x100)
                }
                digitsLeft := shl(244, checksum)
                fin := add(fin, 0x60)
            }
            result := keccak256(ends, mul(add(LEN, 1), 0x20))
        }
    }

    /// @notice The root reached from a leaf hash by its authentication path.
    /// @dev At level h the node is the right child when bit h of the leaf number is set. Only the
    /// low HEIGHT bits of `leaf` are read: the caller keeps it below LEAVES. Why assembly: the
    /// pair is hashed in scratch space, where abi.encodePacked takes fresh memory each level
    /// (3,900 gas for the ten levels against 1,650).
    /// @param node the leaf hash
    /// @param leaf the leaf's number
    /// @param path the 10 sibling nodes, bottom-up
    /// @return root the root
    function rootFromPath(bytes32 node, uint256 leaf, bytes32[10] calldata path)
        internal
        pure
        returns (bytes32 root)
    {
        assembly ("memory-safe") {
            for { let h := 0 } lt(h, HEIGHT) { h := add(h, 1) } {
                // The node goes in word 0 as the left child, or in word 1 as the right one.
                let right := shl(5, and(shr(h, leaf), 1))
                mstore(right, node)
                mstore(xor(right, 0x20), calldataload(add(path, shl(5, h))))
                node := keccak256(0x00, 0x40)
            }
            root := node
        }
    }
}
