// A moment as the user reads it in messages: the local date with the month's name in the user's
// language, then the time of day, "1 January 2026 at 01:02:03".
//
// One file per platform: local_time_glib.cpp (GLib, the process's locale and TZ) and
// local_time_win32.cpp (the user's locale and time zone as Windows keeps them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// Nothing when the system cannot place `unix_seconds` in local time.
std::optional<std::string> local_time_text(std::int64_t unix_seconds);

}  // namespace quorvel
