// Small wrappers over file descriptors shared by the vault store and the hand-out saver.
//
// The file layer speaks to the kernel directly (open, write, fsync, rename) rather than through
// iostreams: it has to know exactly which call failed and why, repeat writes the kernel cut short,
// and flush files and folders to the storage device, none of which a stream reports faithfully.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace quorvel::files {

// Owns one file descriptor and closes it on destruction (errors of that close are lost; callers
// that must know whether a close succeeded call close() themselves).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; returns 0 or the errno of a failed close.
  int close();

 private:
  int fd_ = -1;
};

// Writes every octet, repeating writes that were interrupted or cut short. Returns 0 or an errno.
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Reads until end of file or until `limit` octets are read, repeating interrupted reads.
// Returns 0 or an errno; `out` holds what was read.
int read_up_to(int fd, std::size_t limit, std::vector<std::uint8_t>& out);

// fsync that repeats on EINTR. Returns 0 or an errno.
int flush_to_device(int fd);

// fsync of an open folder. Some file systems cannot flush folders and say so with EINVAL, which
// means there is nothing more that could be made durable. Returns 0 or an errno.
int flush_folder(int dir_fd);

// Creates `folder` with every missing parent, and flushes the folder that holds each one it
// created, so that a file later made durable inside it is not lost with its folder's entry in a
// power cut. An existing folder is left alone. Returns 0 or an errno (ENOTDIR when something
// other than a folder is in the way).
int make_folders(const std::filesystem::path& folder);

}  // namespace quorvel::files
