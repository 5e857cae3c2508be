// The page's files as compiled into the executable: each Brotli-compressed, with its path.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvel::assets {

struct EmbeddedFile {
  std::string_view path;  // relative to the page's root, e.g. "js/main.js"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

std::span<const EmbeddedFile> embedded_files();

}  // namespace quorvel::assets
