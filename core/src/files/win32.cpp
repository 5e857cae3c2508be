// Win32 helpers of the file layer: see win32.hpp.
#include "win32.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "file_error.hpp"

namespace quorvel::files::win32 {
namespace {

// Another program holding a file open without sharing it shows as one of these.
bool is_busy(DWORD error) {
  // ERROR_ACCESS_DENIED is ambiguous: a read-only file gives it too, and waiting does not cure
  // that. Both callers therefore pair this test with is_read_only.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

bool is_read_only(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// 40 tries with 50 ms pauses make about two seconds before a busy file is reported as a failure.
constexpr int kBusyTries = 40;
constexpr auto kBusyPause = std::chrono::milliseconds(50);

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures, the second fills. The length is passed explicitly, so no
  // terminator is counted. A length of zero is an error to this API, hence the early return above.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null. Folding it into null leaves one
// empty state for close() to test.
UniqueHandle::UniqueHandle(void* handle)
    : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  // Without this test a self-move would close the very handle it is meant to keep.
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

unsigned long UniqueHandle::close() {
  if (handle_ == nullptr) return 0;
  const BOOL ok = CloseHandle(release());
  return ok ? 0 : GetLastError();
}

std::wstring long_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::wstring text = absolute.lexically_normal().make_preferred().wstring();
  if (text.starts_with(L"\\\\?\\")) return text;
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

std::string reason(unsigned long error) {
  wchar_t* buffer = nullptr;
  // The system allocates the text, which is why the address of the pointer is passed and LocalFree
  // is due. Inserts are ignored because there are no arguments to fill a %1 with.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break, which would split the sentence from the number appended
  // below.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"Unknown error";
  return utf8(text) + " (os error " + std::to_string(error) + ")";
}

void fail(std::string_view prefix, unsigned long error) {
  throw FileError(std::string(prefix) + reason(error));
}

unsigned long write_all(void* handle, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so a larger span goes out in pieces of at most 2^30 octets.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), want, &written, nullptr)) return GetLastError();
    // A successful write of nothing would otherwise repeat this loop forever.
    if (written == 0) return ERROR_DISK_FULL;
    bytes = bytes.subspan(written);
  }
  return 0;
}

unsigned long read_up_to(void* handle, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t buffer[65536];
  while (out.size() < limit) {
    // Never asks for more than the limit leaves. With kMarkedSize (2^25 + 1) and full reads, 512
    // buffers are followed by a read of one octet, enough to show that the file is too long.
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - out.size()));
    DWORD got = 0;
    if (!ReadFile(handle, buffer, want, &got, nullptr)) {
      const DWORD error = GetLastError();
      // A pipe whose writer has gone ends with an error instead of an empty read; both count as
      // the end.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      return error;
    }
    if (got == 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return 0;
}

// Climbs to the nearest folder that exists, then creates the missing ones from the top down. With
// only C:\a present, C:\a\b\c collects c, then b, and creates b before c.
unsigned long make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) return ERROR_BAD_PATHNAME;
  if (!at.has_filename()) at = at.parent_path();  // "data\" names "data"
  std::vector<std::filesystem::path> missing;
  for (;;) {
    const DWORD attributes = GetFileAttributesW(long_path(at).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
      break;
    }
    const DWORD error = GetLastError();
    if (!is_absent(error)) return error;
    missing.push_back(at);
    const std::filesystem::path up = at.parent_path();
    // A root is its own parent, so the climb must stop there even when the root itself is absent.
    if (up == at || !at.has_relative_path()) break;
    at = up;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that another process created since the climb is as good as one made here.
    if (!CreateDirectoryW(long_path(*it).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
  }
  return 0;
}

unsigned long move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring source = long_path(from), target = long_path(to);
  // Windows refuses to replace a read-only file, and says so at once; Wine replaces it. Asked
  // here, so that a file the user made read-only is kept everywhere, and without waiting.
  if (is_read_only(target)) return ERROR_ACCESS_DENIED;
  DWORD error = 0;
  for (int attempt = 0; attempt < kBusyTries; ++attempt) {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
    // copy and a delete, which is not one step.
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    error = GetLastError();
    if (!is_busy(error)) return error;
    std::this_thread::sleep_for(kBusyPause);
  }
  return error;
}

UniqueHandle open_for_reading(const std::filesystem::path& file) {
  const std::wstring name = long_path(file);
  for (int attempt = 1;; ++attempt) {
    // Others may read, rename or delete the file meanwhile, but not open it for writing, so its
    // content holds still while it is hashed and copied.
    UniqueHandle handle(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.valid()) return handle;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION || attempt == kBusyTries) {
      // Callers learn the reason from GetLastError after the return, so it is set again last.
      SetLastError(error);
      return handle;
    }
    std::this_thread::sleep_for(kBusyPause);
  }
}

unsigned long remove_file(const std::filesystem::path& file) {
  const std::wstring name = long_path(file);
  DWORD error = 0;
  for (int attempt = 0; attempt < kBusyTries; ++attempt) {
    if (DeleteFileW(name.c_str())) return 0;
    error = GetLastError();
    // A missing file counts as removed, which lets vault_wipe and replace_backup pass over absent
    // names.
    if (is_absent(error)) return 0;
    if (!is_busy(error) || is_read_only(name)) return error;
    std::this_thread::sleep_for(kBusyPause);
  }
  return error;
}

bool is_absent(unsigned long error) {
  // The second code means that a folder on the way is missing, so loading from a data folder that
  // does not exist finds no vault instead of failing.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Fails in two ways: something foreign at the name throws and ends the save, while other errors
// are kept in error_ for the caller to judge. vault_save gives up on them; copy_current goes on
// without a backup.
TempFile::TempFile(const std::filesystem::path& folder, std::string name, std::string_view prefix)
    : folder_(folder), name_(std::move(name)) {
  const std::wstring path = long_path(folder_ / name_);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      const char* what = attributes & FILE_ATTRIBUTE_DIRECTORY ? "a folder" : "a link";
      throw FileError(std::string(prefix) + name_ + " is in the way (" + what + "); move it aside");
    }
    // A leftover of a killed save: deleted and made anew, never truncated.
    if (DWORD error = remove_file(folder_ / name_)) {
      error_ = error;
      return;
    }
  } else if (DWORD error = GetLastError(); !is_absent(error)) {
    error_ = error;
    return;
  }
  handle_ = UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_.valid()) {
    error_ = GetLastError();
    // Something appeared at the name since it was cleared: not ours to remove either.
    if (error_ == ERROR_FILE_EXISTS) {
      throw FileError(std::string(prefix) + name_ + " is in the way; move it aside");
    }
    return;
  }
  // Set only once the file was made here, so remove() cannot delete anything else found at the
  // name.
  owned_ = true;
}

TempFile::TempFile(TempFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      handle_(std::move(other.handle_)),
      owned_(std::exchange(other.owned_, false)),
      error_(other.error_) {}

unsigned long TempFile::flush_and_close() {
  // Must come before rename_to: the handle shares nothing, so Windows refuses to move the file
  // while it is open. It is closed even when the flush fails, and the earlier error is the one
  // reported.
  const DWORD error = FlushFileBuffers(handle_.get()) ? 0 : GetLastError();
  const DWORD close_error = handle_.close();
  return error != 0 ? error : close_error;
}

unsigned long TempFile::write_durably(std::span<const std::uint8_t> bytes) {
  const DWORD error = write_all(handle_.get(), bytes);
  const DWORD flush_error = flush_and_close();
  return error != 0 ? error : flush_error;
}

unsigned long TempFile::rename_to(std::string_view target) {
  if (DWORD error = move_replacing(folder_ / name_, folder_ / std::string(target))) return error;
  // Reached only after a successful move; after a failed one the file stays owned and remove()
  // still clears it.
  owned_ = false;
  return 0;
}

void TempFile::remove() {
  // Closed first, since the unshared handle would block the deletion. A deletion that fails is not
  // reported; the next TempFile of that name tries again.
  handle_.close();
  if (std::exchange(owned_, false)) remove_file(folder_ / name_);
}

}  // namespace quorvel::files::win32
