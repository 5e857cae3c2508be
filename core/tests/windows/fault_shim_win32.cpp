// The Windows fault shim: see fault_shim_win32.hpp.
#include "fault_shim_win32.hpp"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace quorvel::files::testing {
namespace {

// Calls of the shimmed file functions land in the shim_ functions, which ask should_fail whether
// to fail or to forward to kernel32. They share one process-wide State: the FaultShim constructor
// arms it with a target, and the destructor disarms it. The import slots are rewritten once and
// stay so, which means a disarmed shim merely forwards. Because the State is shared, FaultShim
// objects must not overlap: a second would replace the target and counts of the first, and either
// destructor would disarm both.
struct State {
  std::mutex mutex;
  bool armed = false;
  std::string call;
  int nth = 0;
  unsigned long error = 0;
  bool fired = false;
  std::map<std::string, int> counts;
};

// Built on first use, which the language makes safe when several threads arrive at once.
State& state() {
  static State s;
  return s;
}

// Counts a call of `name` and says whether it is the one to fail.
bool should_fail(const char* name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.armed) return false;
  // Each kind is counted, though only the chosen one can fail. With "WriteFile" and nth 2, the
  // first write passes, the second fails and the third passes again. Counts start at 1, so nth 0
  // never matches.
  const int n = ++s.counts[name];
  if (s.call != name || n != s.nth) return false;
  s.fired = true;
  return true;
}

// The originals, taken from kernel32 itself rather than from the rewritten table.
template <typename F>
F original(const char* name) {
  // A shim that called its function by name would go through the rewritten slot and call itself
  // without end.
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

HANDLE WINAPI shim_CreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e,
                               DWORD f, HANDLE g) {
  static const auto real = original<decltype(&CreateFileW)>("CreateFileW");
  if (should_fail("CreateFileW")) {
    // Set after should_fail has released its lock and right before the return, so that nothing in
    // between can replace the code the caller reads.
    SetLastError(state().error);
    // CreateFileW reports failure with this value, not with null; the other shims return FALSE.
    return INVALID_HANDLE_VALUE;
  }
  return real(a, b, c, d, e, f, g);
}

BOOL WINAPI shim_WriteFile(HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  static const auto real = original<decltype(&WriteFile)>("WriteFile");
  if (should_fail("WriteFile")) {
    SetLastError(state().error);
    return FALSE;
  }
  return real(a, b, c, d, e);
}

BOOL WINAPI shim_ReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  static const auto real = original<decltype(&ReadFile)>("ReadFile");
  if (should_fail("ReadFile")) {
    SetLastError(state().error);
    return FALSE;
  }
  return real(a, b, c, d, e);
}

BOOL WINAPI shim_FlushFileBuffers(HANDLE a) {
  static const auto real = original<decltype(&FlushFileBuffers)>("FlushFileBuffers");
  if (should_fail("FlushFileBuffers")) {
    SetLastError(state().error);
    return FALSE;
  }
  return real(a);
}

BOOL WINAPI shim_MoveFileExW(LPCWSTR a, LPCWSTR b, DWORD c) {
  static const auto real = original<decltype(&MoveFileExW)>("MoveFileExW");
  if (should_fail("MoveFileExW")) {
    SetLastError(state().error);
    return FALSE;
  }
  return real(a, b, c);
}

BOOL WINAPI shim_DeleteFileW(LPCWSTR a) {
  static const auto real = original<decltype(&DeleteFileW)>("DeleteFileW");
  if (should_fail("DeleteFileW")) {
    SetLastError(state().error);
    return FALSE;
  }
  return real(a);
}

BOOL WINAPI shim_CreateDirectoryW(LPCWSTR a, LPSECURITY_ATTRIBUTES b) {
  static const auto real = original<decltype(&CreateDirectoryW)>("CreateDirectoryW");
  if (should_fail("CreateDirectoryW")) {
    SetLastError(state().error);
    return FALSE;
  }
  return real(a, b);
}

void* replacement(const char* name) {
  // A new kind needs a shim, a row here and an entry in kShimCalls, whose size the constructor
  // uses as its minimum.
  const std::pair<const char*, void*> table[] = {
      {"CreateFileW", reinterpret_cast<void*>(&shim_CreateFileW)},
      {"WriteFile", reinterpret_cast<void*>(&shim_WriteFile)},
      {"ReadFile", reinterpret_cast<void*>(&shim_ReadFile)},
      {"FlushFileBuffers", reinterpret_cast<void*>(&shim_FlushFileBuffers)},
      {"MoveFileExW", reinterpret_cast<void*>(&shim_MoveFileExW)},
      {"DeleteFileW", reinterpret_cast<void*>(&shim_DeleteFileW)},
      {"CreateDirectoryW", reinterpret_cast<void*>(&shim_CreateDirectoryW)},
  };
  for (const auto& [known, shim] : table) {
    if (std::strcmp(known, name) == 0) return shim;
  }
  return nullptr;
}

// Points every import of the shimmed functions from kernel32 in this program at the shim; returns
// how many entries were rewritten.
int install() {
  // A null name means the program's own module, so calls made from inside other DLLs are not
  // redirected.
  auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int rewritten = 0;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    // Import tables differ in how they capitalise DLL names, hence the comparison without regard
    // to case.
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0) continue;
    // The loader has overwritten FirstThunk with addresses, so the names are read from
    // OriginalFirstThunk. Both arrays run in step: name i belongs to slot i.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to look up.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      void* shim = replacement(reinterpret_cast<const char*>(by_name->Name));
      if (shim == nullptr) continue;
      DWORD old = 0;
      // The slot may lie in a read-only page, so it is made writable for the one store and then
      // given its former protection back.
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(shim);
      VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
      ++rewritten;
    }
  }
  return rewritten;
}

}  // namespace

FaultShim::FaultShim(const std::string& call, int nth, unsigned long error) {
  static const int installed = install();
  // Fewer than seven rewritten entries means that at least one kind bypasses the shim. The count
  // is static, so each later construction throws too.
  if (installed < static_cast<int>(std::size(kShimCalls))) {
    throw std::runtime_error("the fault shim found too few imports to rewrite");
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Counting restarts here, so `nth` is relative to this object and earlier calls do not matter.
  s.counts.clear();
  s.fired = false;
  s.call = call;
  s.nth = nth;
  s.error = error;
  s.armed = true;
}

// The counts stay in the State until the next construction clears them.
FaultShim::~FaultShim() {
  std::lock_guard lock(state().mutex);
  state().armed = false;
}

std::map<std::string, int> FaultShim::counts() const {
  std::lock_guard lock(state().mutex);
  return state().counts;
}

bool FaultShim::fired() const {
  std::lock_guard lock(state().mutex);
  return state().fired;
}

}  // namespace quorvel::files::testing
