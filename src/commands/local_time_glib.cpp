// Local times with GLib: see local_time.hpp.
#include <glib.h>

#include "commands/local_time.hpp"

namespace quorvel {

std::optional<std::string> local_time_text(std::int64_t unix_seconds) {
  std::optional<std::string> when;
  if (GDateTime* t = g_date_time_new_from_unix_local(unix_seconds)) {
    if (gchar* text = g_date_time_format(t, "%-d %B %Y at %H:%M:%S")) {
      // The string takes a copy, so GLib's buffer can be freed next; a null from either call
      // leaves `when` empty.
      when = text;
      g_free(text);
    }
    g_date_time_unref(t);
  }
  return when;
}

}  // namespace quorvel
