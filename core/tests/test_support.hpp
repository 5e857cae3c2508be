// Helpers shared by the tree and Keccak tests: hex text, the committed vectors, and a SHA-256
// to compare packed trees with the digest the fixture holds.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

std::vector<std::uint8_t> from_hex(std::string_view text);
std::string to_hex(std::span<const std::uint8_t> bytes);  // "0x" and lower-case digits

// tests/fixtures/tree-vectors.json, read once.
const nlohmann::json& tree_vectors();

// FIPS 180-4 SHA-256, only for comparing with the fixture's digests.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

}  // namespace quorvel::testing
