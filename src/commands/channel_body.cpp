#include "commands/channel_body.hpp"

#include <string>
#include <vector>

#include "keccak.hpp"

namespace quorvel {
namespace {

// An allocator that overwrites memory before it hands it back. The JSON reader grows its text
// buffer as it reads a string, and a buffer it outgrows would otherwise go back to the heap still
// holding the first part of the text: for build_tree, part of the seed.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    keccak::wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
// The reader's own document: every buffer it allocates is wiped when freed.
// Objects keep their members in the order read, as the commands' Json does.
using WipingJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, WipingString, bool,
                                        std::int64_t, std::uint64_t, double, WipingAllocator>;

// The same document as the commands' Json. Each text is copied once, at its exact length, into the
// string that wipe_body later overwrites.
Json copied(const WipingJson& in) {
  switch (in.type()) {
    case WipingJson::value_t::object: {
      Json out = Json::object();
      // The members live in one array: grown as they come, it would copy those already in (a
      // key cannot be moved) and free the old copies as they were.
      out.get_ref<Json::object_t&>().reserve(in.size());
      for (const auto& [key, value] : in.items()) {
        out[std::string(key.data(), key.size())] = copied(value);
      }
      return out;
    }
    case WipingJson::value_t::array: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(in.size());
      for (const auto& value : in) out.push_back(copied(value));
      return out;
    }
    case WipingJson::value_t::string: {
      const auto& text = in.get_ref<const WipingString&>();
      return Json(std::string(text.data(), text.size()));
    }
    case WipingJson::value_t::boolean:
      return in.get<bool>();
    case WipingJson::value_t::number_integer:
      return in.get<std::int64_t>();
    case WipingJson::value_t::number_unsigned:
      return in.get<std::uint64_t>();
    case WipingJson::value_t::number_float:
      return in.get<double>();
    case WipingJson::value_t::discarded:
      return Json(Json::value_t::discarded);
    default:
      return nullptr;
  }
}

void wipe(Bytes& bytes) { keccak::wipe(bytes.data(), bytes.size()); }

void wipe(Json& json) {
  if (json.is_string()) {
    auto& text = json.get_ref<std::string&>();
    keccak::wipe(text.data(), text.size());
  } else if (json.is_structured()) {
    for (auto& item : json) wipe(item);
  }
}

// Reads `octets` as one JSON value, leaving no copy of its text behind in memory it frees.
//
// Beside the text buffer above, the reader keeps a raw copy of the token it reads in a buffer of
// its own, whose allocator cannot be chosen: it grows that buffer as a token gets longer, frees
// each buffer it outgrows as it was, and frees the last one holding the last token. So the body
// is read as the middle element of an array between two strings longer than any token the body
// can hold: the buffer reaches its full size on the first, before any of the body is read, and
// the last string overwrites what is left of the body in it before it is freed.
Json read_json(const Bytes& octets) {
  const std::size_t pad = octets.size() + 2;
  std::string framed;
  framed.reserve(2 * pad + octets.size() + 8);
  framed.append("[\"").append(pad, 'x').append("\",");
  // From a pointer: appending from iterators of another type would go through a temporary copy.
  framed.append(reinterpret_cast<const char*>(octets.data()), octets.size());
  framed.append(",\"").append(pad, 'x').append("\"]");
  WipingJson read = WipingJson::parse(framed, nullptr, false);
  keccak::wipe(framed.data(), framed.size());
  // Three elements exactly: the body was one JSON value (the letters of the strings around it
  // can never stand as a value of their own, so no body can reach across them).
  if (!read.is_array() || read.size() != 3) return Json(Json::value_t::discarded);
  return copied(read[1]);
}

}  // namespace

Body channel_body(std::optional<std::string_view> content_type, Bytes octets) {
  if (content_type == "application/octet-stream") return octets;
  Json json = read_json(octets);
  wipe(octets);
  return json;
}

void wipe_body(Body& body) {
  std::visit([](auto& carried) { wipe(carried); }, body);
}

}  // namespace quorvel
