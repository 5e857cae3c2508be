// Local times on Windows: see local_time.hpp.
#include <windows.h>

#include <string>

#include "commands/local_time.hpp"

namespace quorvel {
namespace {

constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in 100 ns units
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;

std::string utf8(const std::wstring& text) {
  // The first call only measures and the second fills. The explicit length leaves out the closing
  // zero, so none ends up in the result.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The text a Get*FormatEx call left in `buffer` (`length` counts the closing zero).
std::wstring text_of(const wchar_t* buffer, int length) {
  // Length 0 means the call failed and 1 means only the closing zero; both give empty text.
  // "01:02:03" comes back as 9 and keeps 8 characters.
  return length > 1 ? std::wstring(buffer, static_cast<std::size_t>(length - 1)) : L"";
}

}  // namespace

std::optional<std::string> local_time_text(std::int64_t unix_seconds) {
  // The upper bound keeps the sum below within INT64_MAX, and refusing negatives keeps the
  // unsigned cast exact. For 1 second the ticks are 10000000 + 116444736000000000 =
  // 116444736010000000.
  if (unix_seconds < 0 ||
      unix_seconds > (INT64_MAX - kUnixEpochAsFileTime) / kFileTimeTicksPerSecond) {
    return std::nullopt;
  }
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(unix_seconds) * kFileTimeTicksPerSecond + kUnixEpochAsFileTime;
  // FILETIME takes the low 32 bits first, then the high 32 bits.
  const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal, local;
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return std::nullopt;
  }
  wchar_t date_buffer[128], time_buffer[64];
  const std::wstring date =
      text_of(date_buffer, GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, L"d MMMM yyyy",
                                           date_buffer, 128, nullptr));
  const std::wstring time = text_of(
      time_buffer,
      GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, L"HH':'mm':'ss", time_buffer, 64));
  // One missing part drops the whole text, so the caller never gets half a moment.
  if (date.empty() || time.empty()) return std::nullopt;
  return utf8(date + L" at " + time);
}

}  // namespace quorvel
