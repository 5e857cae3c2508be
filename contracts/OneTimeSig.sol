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

    /// @notice The leaf hash that a signature of `digest` made with key `leaf` leads to.
    /// @dev The digits are the 64 nibbles of the digest, high nibble first, then the three
    /// nibbles of the checksum (the sum of 15 minus each of those digits), most significant first.
    /// Each chain i is walked from its digit to the end, and the public seed is hashed with the 67
    /// chain ends. A chain step is two Keccak-256 computations over 64 octets that start with the
    /// public seed: first the mask, over the step's address word (leaf << 16 | chain << 8 | step,
    /// in the low 4 octets of the second word), then the value XOR the mask.
    /// Why assembly: about five hundred steps a signature, each two hashes of 42 gas; everything
    /// around them is overhead. For a digest of 525 steps, plain Solidity (a digit array,
    /// abi.encodePacked for each hash) measured 300,800 gas; one buffer reused in fresh memory and
    /// a step loop, 111,000; steps taken as 8, 4, 2 and 1 without a loop, 80,100 (124 gas a step,
    /// 220 a chain). Here the address word has a buffer of its own in scratch space, so that a
    /// step writes one octet of it; each digit picks, in four tests of its bits, a straight run of
    /// steps whose numbers are constants; and a loop turn walks the sixteen chains of eight octets
    /// of the digest: 113 gas a step, about 190 a chain.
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
            // Three buffers, each starting with the public seed. The mask's input in scratch
            // space: then the address word, whose last octet is the step and the one before it
            // the chain. The value's input over the free memory pointer and the zero word (both
            // are put back below; nothing between reads them, and the constant offsets save a
            // stack value in every step): then the value XOR the mask. And the 2,176 octets
            // hashed last, past the free memory pointer and left behind: then the 67 chain ends.
            let ends := mload(0x40)
            mstore(0x00, pubSeed)
            mstore(0x20, shl(16, leaf))
            mstore(0x40, pubSeed)
            mstore(ends, pubSeed)

            // One step of a chain: the address word's step octet is set to s.
            function step(x, s) -> y {
                mstore8(0x3f, s)
                mstore(0x60, xor(x, keccak256(0x00, 0x40)))
                y := keccak256(0x40, 0x40)
            }

            // Walks x from step d to the end of its chain (the chain octet is set already).
            function walk(x, d) -> y {
                switch iszero(and(d, 8))
                case 0 {
                    switch iszero(and(d, 4))
                    case 0 {
                        switch iszero(and(d, 2))
                        case 0 {
                            switch iszero(and(d, 1))
                            case 0 {}
                            default {
                                x := step(x, 14)
                            }
                        }
                        default {
                            switch iszero(and(d, 1))
                            case 0 {
                                x := step(x, 13) x := step(x, 14)
                            }
                            default {
                                x := step(x, 12) x := step(x, 13) x := step(x, 14)
                            }
                        }
                    }
                    default {
                        switch iszero(and(d, 2))
                        case 0 {
                            switch iszero(and(d, 1))
                            case 0 {
                                x := step(x, 11) x := step(x, 12) x := step(x, 13)
                                x := step(x, 14)
                            }
                            default {
                                x := step(x, 10) x := step(x, 11) x := step(x, 12)
                                x := step(x, 13) x := step(x, 14)
                            }
                        }
                        default {
                            switch iszero(and(d, 1))
                            case 0 {
                                x := step(x, 9) x := step(x, 10) x := step(x, 11)
                                x := step(x, 12) x := step(x, 13) x := step(x, 14)
                            }
                            default {
                                x := step(x, 8) x := step(x, 9) x := step(x, 10)
                                x := step(x, 11) x := step(x, 12) x := step(x, 13)
                                x := step(x, 14)
                            }
                        }
                    }
                }
                default {
                    switch iszero(and(d, 4))
                    case 0 {
                        switch iszero(and(d, 2))
                        case 0 {
                            switch iszero(and(d, 1))
                            case 0 {
                                x := step(x, 7) x := step(x, 8) x := step(x, 9)
                                x := step(x, 10) x := step(x, 11) x := step(x, 12)
                                x := step(x, 13) x := step(x, 14)
                            }
                            default {
                                x := step(x, 6) x := step(x, 7) x := step(x, 8)
                                x := step(x, 9) x := step(x, 10) x := step(x, 11)
                                x := step(x, 12) x := step(x, 13) x := step(x, 14)
                            }
                        }
                        default {
                            switch iszero(and(d, 1))
                            case 0 {
                                x := step(x, 5) x := step(x, 6) x := step(x, 7)
                                x := step(x, 8) x := step(x, 9) x := step(x, 10)
                                x := step(x, 11) x := step(x, 12) x := step(x, 13)
                                x := step(x, 14)
                            }
                            default {
                                x := step(x, 4) x := step(x, 5) x := step(x, 6)
                                x := step(x, 7) x := step(x, 8) x := step(x, 9)
                                x := step(x, 10) x := step(x, 11) x := step(x, 12)
                                x := step(x, 13) x := step(x, 14)
                            }
                        }
                    }
                    default {
                        switch iszero(and(d, 2))
                        case 0 {
                            switch iszero(and(d, 1))
                            case 0 {
                                x := step(x, 3) x := step(x, 4) x := step(x, 5)
                                x := step(x, 6) x := step(x, 7) x := step(x, 8)
                                x := step(x, 9) x := step(x, 10) x := step(x, 11)
                                x := step(x, 12) x := step(x, 13) x := step(x, 14)
                            }
                            default {
                                x := step(x, 2) x := step(x, 3) x := step(x, 4)
                                x := step(x, 5) x := step(x, 6) x := step(x, 7)
                                x := step(x, 8) x := step(x, 9) x := step(x, 10)
                                x := step(x, 11) x := step(x, 12) x := step(x, 13)
                                x := step(x, 14)
                            }
                        }
                        default {
                            switch iszero(and(d, 1))
                            case 0 {
                                x := step(x, 1) x := step(x, 2) x := step(x, 3)
                                x := step(x, 4) x := step(x, 5) x := step(x, 6)
                                x := step(x, 7) x := step(x, 8) x := step(x, 9)
                                x := step(x, 10) x := step(x, 11) x := step(x, 12)
                                x := step(x, 13) x := step(x, 14)
                            }
                            default {
                                x := step(x, 0) x := step(x, 1) x := step(x, 2)
                                x := step(x, 3) x := step(x, 4) x := step(x, 5)
                                x := step(x, 6) x := step(x, 7) x := step(x, 8)
                                x := step(x, 9) x := step(x, 10) x := step(x, 11)
                                x := step(x, 12) x := step(x, 13) x := step(x, 14)
                            }
                        }
                    }
                }
                y := x
            }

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

            // Sixteen chains a turn, the sixteen digits of eight octets of the digest; then the
            // checksum's three. Each chain's octet of the address word is set before its walk.
            let out := add(ends, 0x20)
            let p := sig
            for { let chain := 0 } lt(chain, 64) { chain := add(chain, 16) } {
                let top := shr(192, shl(shl(2, chain), digest))
                mstore8(0x3e, chain)
                mstore(out, walk(calldataload(p), shr(60, top)))
                mstore8(0x3e, add(chain, 1))
                mstore(add(out, 0x20), walk(calldataload(add(p, 0x20)), and(shr(56, top), 15)))
                mstore8(0x3e, add(chain, 2))
                mstore(add(out, 0x40), walk(calldataload(add(p, 0x40)), and(shr(52, top), 15)))
                mstore8(0x3e, add(chain, 3))
                mstore(add(out, 0x60), walk(calldataload(add(p, 0x60)), and(shr(48, top), 15)))
                mstore8(0x3e, add(chain, 4))
                mstore(add(out, 0x80), walk(calldataload(add(p, 0x80)), and(shr(44, top), 15)))
                mstore8(0x3e, add(chain, 5))
                mstore(add(out, 0xa0), walk(calldataload(add(p, 0xa0)), and(shr(40, top), 15)))
                mstore8(0x3e, add(chain, 6))
                mstore(add(out, 0xc0), walk(calldataload(add(p, 0xc0)), and(shr(36, top), 15)))
                mstore8(0x3e, add(chain, 7))
                mstore(add(out, 0xe0), walk(calldataload(add(p, 0xe0)), and(shr(32, top), 15)))
                mstore8(0x3e, add(chain, 8))
                mstore(add(out, 0x100), walk(calldataload(add(p, 0x100)), and(shr(28, top), 15)))
                mstore8(0x3e, add(chain, 9))
                mstore(add(out, 0x120), walk(calldataload(add(p, 0x120)), and(shr(24, top), 15)))
                mstore8(0x3e, add(chain, 10))
                mstore(add(out, 0x140), walk(calldataload(add(p, 0x140)), and(shr(20, top), 15)))
                mstore8(0x3e, add(chain, 11))
                mstore(add(out, 0x160), walk(calldataload(add(p, 0x160)), and(shr(16, top), 15)))
                mstore8(0x3e, add(chain, 12))
                mstore(add(out, 0x180), walk(calldataload(add(p, 0x180)), and(shr(12, top), 15)))
                mstore8(0x3e, add(chain, 13))
                mstore(add(out, 0x1a0), walk(calldataload(add(p, 0x1a0)), and(shr(8, top), 15)))
                mstore8(0x3e, add(chain, 14))
                mstore(add(out, 0x1c0), walk(calldataload(add(p, 0x1c0)), and(shr(4, top), 15)))
                mstore8(0x3e, add(chain, 15))
                mstore(add(out, 0x1e0), walk(calldataload(add(p, 0x1e0)), and(top, 15)))
                out := add(out, 0x200)
                p := add(p, 0x200)
            }
            mstore8(0x3e, 64)
            mstore(out, walk(calldataload(p), shr(8, checksum)))
            mstore8(0x3e, 65)
            mstore(add(out, 0x20), walk(calldataload(add(p, 0x20)), and(shr(4, checksum), 15)))
            mstore8(0x3e, 66)
            mstore(add(out, 0x40), walk(calldataload(add(p, 0x40)), and(checksum, 15)))
            result := keccak256(ends, mul(add(LEN, 1), 0x20))
            // The free memory pointer and the zero word as they were.
            mstore(0x40, ends)
            mstore(0x60, 0)
        }
    }

    /// @notice The root reached from a leaf hash by its authentication path.
    /// @dev At level h the node is the right child when bit h of the leaf number is set. Only the
    /// low HEIGHT bits of `leaf` are read: the caller keeps it below LEAVES. Why assembly: the
    /// pair is hashed in scratch space, where abi.encodePacked takes fresh memory each level
    /// (3,900 gas for the ten levels against 1,650 in a loop); the ten levels are written out, so
    /// that each level's bit and sibling are constants.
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
            // The node goes in word 0 as the left child, or in word 1 as the right one.
            function up(child, right, sibling) -> parent {
                mstore(right, child)
                mstore(xor(right, 0x20), calldataload(sibling))
                parent := keccak256(0x00, 0x40)
            }
            node := up(node, shl(5, and(leaf, 1)), path)
            node := up(node, shl(4, and(leaf, 2)), add(path, 0x20))
            node := up(node, shl(3, and(leaf, 4)), add(path, 0x40))
            node := up(node, shl(2, and(leaf, 8)), add(path, 0x60))
            node := up(node, shl(1, and(leaf, 16)), add(path, 0x80))
            node := up(node, and(leaf, 32), add(path, 0xa0))
            node := up(node, shr(1, and(leaf, 64)), add(path, 0xc0))
            node := up(node, shr(2, and(leaf, 128)), add(path, 0xe0))
            node := up(node, shr(3, and(leaf, 256)), add(path, 0x100))
            node := up(node, shr(4, and(leaf, 512)), add(path, 0x120))
            root := node
        }
    }
}
