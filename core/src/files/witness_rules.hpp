// The witness store's rules that do not depend on the platform, shared by witness_store.cpp and
// witness_store_win32.cpp (see witness_store.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::files::witness {

inline constexpr std::string_view kReadPrefix = "could not read the witness: ";
inline constexpr std::string_view kSavePrefix = "could not save the witness: ";
inline constexpr std::string_view kRecordPrefix = "witness-";
inline constexpr std::string_view kLockedByAnother =
    "another program kept the witness folder locked";

// "witness-" + id.
std::string record_name(std::string_view id);

// Throws FileError "could not use the witness: bad id" unless is_witness_id(id).
void check_id(std::string_view id);

// The checks of a swap before anything is touched (id, size, expectation); throws FileError.
void check_swap(std::string_view id, std::span<const std::uint8_t> bytes,
                std::string_view expected);

}  // namespace quorvel::files::witness
