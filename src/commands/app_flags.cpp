#include "commands/app_flags.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "app_config.hpp"
#include "commands/data_dir.hpp"
#include "files/file_system.hpp"

namespace quorvel {
namespace {

#ifdef _WIN32
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kPlatform = "linux";
#endif

bool is_seed_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

Json app_flags(std::string_view executable_sha256) {
  // Only the exact text "1" makes a demo run; "true", "01" or "1 " do not.
  const char* demo_env = std::getenv("QUORVEL_DEMO");
  const bool demo = demo_env != nullptr && std::string_view(demo_env) == "1";

  Json demo_seed = nullptr;
  if (demo) {
    if (const char* seed = std::getenv("QUORVEL_DEMO_SEED");
        seed != nullptr && is_seed_text(seed)) {
      demo_seed = seed;
    }
  }

  const auto dir = data_directory();

  Json flags = Json::object();
  flags["demo"] = demo;
  flags["demo_seed"] = demo_seed;
  flags["version"] = config::kVersion;
  flags["platform"] = kPlatform;
  flags["data_dir"] = dir.string();
  // Whether the folder lock that keeps a second copy off this vault holds on its file system
  // (files/file_system.hpp); null when no folder on the way could be examined.
  const auto kind = files::file_system_of(dir);
  flags["data_dir_fs"] = kind ? Json(kind->name) : Json(nullptr);
  flags["data_dir_shared_locks"] = kind ? Json(kind->shared_locks) : Json(nullptr);
  if (!executable_sha256.empty()) flags["executable_sha256"] = executable_sha256;
  return flags;
}

}  // namespace quorvel
