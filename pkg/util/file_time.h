// The modification times of the file index: an exact instant (seconds and
// nanoseconds apart), written as RFC 3339 with nanoseconds in the local zone
// and read back from any RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::util {

// An instant as whole seconds since the epoch and the nanoseconds within that
// second, kept apart so that any time a file system can store is held exactly.
struct FileTime {
  std::int64_t Seconds = 0;
  std::int32_t Nanoseconds = 0;  // 0 to 999999999

  constexpr FileTime() = default;
  constexpr FileTime(std::int64_t seconds, std::int32_t nanoseconds)
      : Seconds(seconds), Nanoseconds(nanoseconds) {}
  // The instant `since_epoch` after the epoch (before it when negative).
  explicit constexpr FileTime(std::chrono::nanoseconds since_epoch)
      : Seconds(std::chrono::floor<std::chrono::seconds>(since_epoch).count()),
        Nanoseconds(static_cast<std::int32_t>(
            (since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch)).count())) {}
  auto operator<=>(const FileTime&) const = default;
};

// `time` moved into the years 0001 to 9999 in every time zone, the range that
// RFC 3339 text (four-digit years) can hold; times inside it are unchanged.
FileTime ClampToRecordable(FileTime time);

// RFC 3339 with nanoseconds (trailing zeros dropped) in the local zone; and
// the reverse, accepting any RFC 3339 time.
std::string FormatFileTime(FileTime time);
Result<FileTime> ParseFileTime(std::string_view text);

// FormatFileTime appended to `out`, for writers of many times.
void AppendFileTime(std::string& out, FileTime time);

}  // namespace zevo::util
