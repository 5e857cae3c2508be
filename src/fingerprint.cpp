/*
 * Hashes the running executable in chunks of up to 64 KiB, so memory use does not grow with the
 * file, and returns either a digest or a reason.
 */
#include "fingerprint.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "files/fd.hpp"
#include "files/file_error.hpp"

namespace quorvel {

Fingerprint executable_fingerprint() {
  const std::string prefix = "could not read the executable: ";
  files::UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {{}, prefix + files::os_reason(errno)};

  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             &g_checksum_free);
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal may interrupt a read before any data arrives; that is no failure, so read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, prefix + files::os_reason(errno)};
    if (n == 0) break;
    g_checksum_update(sum.get(), buffer, n);
  }
  // The checksum owns this string, so it is copied into the result before `sum` frees it.
  return {g_checksum_get_string(sum.get()), {}};
}

}  // namespace quorvel
