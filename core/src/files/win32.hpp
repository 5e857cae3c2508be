// The Win32 side of the file layer: handles, paths as UTF-16, and the system's reasons.
//
// Every path crosses into Win32 as UTF-16 through the W functions. An absolute path is given the
// "\\?\" prefix, which lifts the 260-character limit of the old calls and turns off their
// rewriting of names (trailing dots and spaces dropped, device names), so the name asked for is
// the name used. Windows only; nothing here includes <windows.h>, so headers can hold handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::files::win32 {

// Owns one Win32 file handle (a HANDLE) and closes it on destruction.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(void* handle);
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;
  ~UniqueHandle() { close(); }

  void* get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  void* release() {
    void* handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes now; returns 0 or the error code of a failed close.
  unsigned long close();

 private:
  void* handle_ = nullptr;  // never INVALID_HANDLE_VALUE: that is stored as nullptr
};

// The form of `path` handed to the W functions: absolute, with "\\?\" (or "\\?\UNC\") in front,
// backslashes only.
std::wstring long_path(const std::filesystem::path& path);

// The system's description of a Win32 error code with its number, in UTF-8: "Access denied.
// (os error 5)".
std::string reason(unsigned long error);

// Throws FileError(prefix + reason(error)).
[[noreturn]] void fail(std::string_view prefix, unsigned long error);

// Writes every octet. Returns 0 or an error code.
unsigned long write_all(void* handle, std::span<const std::uint8_t> bytes);

// Reads until end of file or `limit` octets. Returns 0 or an error code.
unsigned long read_up_to(void* handle, std::size_t limit, std::vector<std::uint8_t>& out);

// Creates `folder` with every missing parent. Returns 0 or an error code (ERROR_DIRECTORY when a
// file is in the way).
unsigned long make_folders(const std::filesystem::path& folder);

// Renames `from` onto `to`, replacing it in one step, and returns once the move is on the
// device. A target held open by another program without sharing (an antivirus scanner, a
// backup tool, an indexer) refuses to be replaced; the move is tried again for about two seconds
// before that failure is returned. Returns 0 or an error code.
unsigned long move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens an existing file for reading, letting others read, move or delete it but not write it.
// A file opened by another program without sharing is tried again like move_replacing. Returns
// an invalid handle with the error in GetLastError().
UniqueHandle open_for_reading(const std::filesystem::path& file);

// Deletes `file`, retrying like move_replacing. Returns 0 or an error code; absence is 0.
unsigned long remove_file(const std::filesystem::path& file);

// The error codes that mean "nothing is there".
bool is_absent(unsigned long error);

// A file written under a temporary name in `folder` and then moved into place, as the vault and
// the witness are saved: the counterpart of ../temp_file.hpp, with the same promises. The file
// is created afresh (a regular file left by a killed save is deleted first, anything else at
// the name stops the save with "<name> is in the way (a folder); move it aside"), opened
// without sharing so nothing else reads or writes it half made, and deleted again on every way
// out but its move.
class TempFile {
 public:
  TempFile(const std::filesystem::path& folder, std::string name, std::string_view prefix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() { remove(); }

  bool created() const { return owned_; }
  unsigned long error() const { return error_; }
  void* handle() const { return handle_.get(); }
  // Flushes what was written to the device and closes; returns 0 or an error code.
  unsigned long flush_and_close();
  // Writes every octet, flushes them to the device and closes; returns 0 or an error code.
  unsigned long write_durably(std::span<const std::uint8_t> bytes);
  // Moves the file onto `target` in the same folder (move_replacing); after success the object
  // owns nothing.
  unsigned long rename_to(std::string_view target);
  // Closes and deletes the file unless it was moved or removed before.
  void remove();

 private:
  std::filesystem::path folder_;
  std::string name_;
  UniqueHandle handle_;
  bool owned_ = false;
  unsigned long error_ = 0;
};

}  // namespace quorvel::files::win32
