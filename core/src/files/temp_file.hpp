// A file written under a temporary name and then renamed into place, as the vault and the witness
// are saved.
//
//   TempFile tmp(dir_fd, "vault.tavu.tmp", 0600, "could not save the vault: ");
//   if (!tmp.created()) ... tmp.error()
//   write_all(tmp.fd(), ...); flush_to_device(tmp.fd()); tmp.close();
//   tmp.rename_to("vault.tavu");
//
// The object removes its file again on every other way out (an error returned, an exception), so
// a caller has one cleanup path: its destructor. Removing a file already removed or renamed does
// nothing, and a file the object did not create itself is never removed.
//
// The name is created afresh with exclusive creation, never truncated or opened through a link, so
// nothing is ever written into another file's data. A regular file left at the name by a killed
// save is removed first. Anything else there (a folder, a symbolic link, a FIFO) is not ours to
// remove and stops the save with a sentence the user can act on: a temporary name that silently
// failed would otherwise turn into a quiet change elsewhere (a backup dropped because its copy
// "could not be written").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fd.hpp"

namespace quorvel::files {

class TempFile {
 public:
  // Creates `name` in the open folder `dir_fd` (which must outlive the object) with `mode`.
  // Throws FileError(prefix + "<name> is in the way (a folder); move it aside") when something
  // other than a regular file holds the name. Any other failure leaves created() false, with
  // error() the errno.
  TempFile(int dir_fd, std::string name, mode_t mode, std::string_view prefix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  bool created() const { return owned_; }
  int error() const { return error_; }
  const std::string& name() const { return name_; }
  // The open descriptor, until close().
  int fd() const { return fd_.get(); }
  // Closes the descriptor; returns 0 or the errno of a failed close (which can report a failed
  // write-back on some file systems). The file stays until it is renamed or removed.
  int close() { return fd_.close(); }
  // Writes every octet, flushes them to the device and closes; returns 0 or an errno.
  int write_durably(std::span<const std::uint8_t> bytes);
  // Renames the file onto `target` in the same folder, replacing what is there in one step (a
  // link at `target` is replaced itself, never followed). Returns 0 or an errno; after success
  // the object owns nothing.
  int rename_to(const char* target);
  // Closes and deletes the file unless it was renamed or removed before.
  void remove();

 private:
  int dir_fd_;
  std::string name_;
  UniqueFd fd_;
  bool owned_ = false;
  int error_ = 0;
};

}  // namespace quorvel::files
