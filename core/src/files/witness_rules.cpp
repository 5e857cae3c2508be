// What the witness store decides alike on every platform: see witness_store.hpp.
#include "witness_rules.hpp"

#include <algorithm>

#include "file_error.hpp"
#include "keccak.hpp"
#include "witness_store.hpp"

namespace quorvel::files {
namespace {

// The length is compared first, so a prefix or an empty text fails. Capitals are refused because
// expectations are compared as text with the lower-case output of witness_expectation.
bool is_lower_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

namespace witness {

std::string record_name(std::string_view id) { return std::string(kRecordPrefix).append(id); }

// Must run before record_name: 32 hexadecimal digits cannot hold a separator or a dot, so the id
// cannot lead out of the folder.
void check_id(std::string_view id) {
  if (!is_witness_id(id)) throw FileError("could not use the witness: bad id");
}

void check_swap(std::string_view id, std::span<const std::uint8_t> bytes,
                std::string_view expected) {
  check_id(id);
  // 65536 octets pass and 65537 do not; a longer record would be read back as unreadable.
  if (bytes.empty() || bytes.size() > kWitnessMaxSize) {
    throw FileError(std::string(kSavePrefix) + "the witness must be 1 to " +
                    std::to_string(kWitnessMaxSize) + " octets");
  }
  // Only the form is checked here; witness_swap compares the value under the lock.
  if (expected != kWitnessNone && !is_lower_hex(expected, 64)) {
    throw FileError(std::string(kSavePrefix) + "bad expectation");
  }
}

}  // namespace witness

bool is_witness_id(std::string_view id) { return is_lower_hex(id, 32); }

const char* witness_state_name(WitnessState state) {
  switch (state) {
    case WitnessState::kPresent:
      return "present";
    case WitnessState::kMissing:
      return "missing";
    case WitnessState::kUnreadable:
      return "unreadable";
  }
  return "unreadable";
}

std::string witness_expectation(const LoadedWitness& loaded) {
  // Missing and unreadable give the same answer, so a swap expecting "none" can replace an
  // unreadable record.
  if (loaded.state != WitnessState::kPresent) return std::string(kWitnessNone);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t octet : keccak::hash(loaded.bytes)) {
    // High half first: 0xa7 becomes "a7", and 32 octets make the 64 digits check_swap demands.
    hex.push_back(kDigits[octet >> 4]);
    hex.push_back(kDigits[octet & 15]);
  }
  return hex;
}

std::vector<std::filesystem::path> witness_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // Errors land in `ec` and end the loop, keeping the paths already found.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // The hyphen keeps "witness.lock" out, while "witness-<id>.tmp" matches.
    if (it->path().filename().string().starts_with(witness::kRecordPrefix))
      files.push_back(it->path());
  }
  return files;
}

}  // namespace quorvel::files
