/*
 * Converts instants to RFC 3339 text in the local zone and parses such text back, doing the
 * calendar arithmetic here and asking localtime_r just for the zone offset. Writing goes from
 * seconds to offset, local day count and civil date; parsing runs the other way and subtracts the
 * offset found in the text, so it does not depend on the local zone. Neither direction clamps:
 * ClampToRecordable is a separate step for callers that need four-digit years.
 */
#include "pkg/util/file_time.h"

#include <cstdio>
#include <ctime>

namespace zevo::util {
namespace {

// Days since 1970-01-01 of a civil date, and the reverse (Howard Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here. For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306
  // and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp 0 to 9 stand for March to December, 10 and 11 for January and February; the -9 relies on
  // unsigned wraparound.
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

// The local zone's offset at `seconds`; cached per quarter hour, since
// zones change offset only on such boundaries and file times cluster.
long LocalOffset(std::int64_t seconds) {
  // Kept per thread, so no lock is needed. A quotient by 900 cannot reach INT64_MIN, so the first
  // call always misses.
  thread_local std::int64_t cached_bucket = INT64_MIN;
  thread_local long cached_offset = 0;
  // Rounds down for negative times too: -1 falls in bucket -1, not in bucket 0 with the times
  // after the epoch.
  std::int64_t bucket = seconds >= 0 ? seconds / 900 : (seconds - 899) / 900;
  if (bucket != cached_bucket) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    cached_offset = ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
    cached_bucket = bucket;
  }
  return cached_offset;
}

}  // namespace

void AppendFileTime(std::string& out, FileTime time) {
  std::int64_t secs = time.Seconds;
  std::int64_t frac = time.Nanoseconds;
  long offset = LocalOffset(secs);
  std::int64_t local = secs + offset;
  // Floor division, so that sod stays within 0 to 86399: a local time of -1 is day -1, second
  // 86399.
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::int64_t sod = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(y), m, d, static_cast<int>(sod / 3600),
                        static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  out.append(buf, static_cast<std::size_t>(n));
  if (frac != 0) {
    char digits[24];
    // Padded to nine digits before the zeros are trimmed, since leading zeros carry value: 5000000
    // becomes "005000000" and is written as ".005".
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<std::size_t>(len));
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is printed on its own, so hours and minutes must both be positive: -12600 gives
    // "-03:30".
    long a = offset < 0 ? -offset : offset;
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600,
                      a / 60 % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

namespace {

bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatFileTime(FileTime time) {
  std::string out;
  AppendFileTime(out, time);
  return out;
}

Result<FileTime> ParseFileTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  auto bad = [&] { return Failf("parsing time {}: not an RFC 3339 time", gofmt::Quote(s)); };
  // The shortest accepted form, ending in "Z", has 20 characters; the size test must come before
  // the direct indexing of s.
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, hour) || s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' ||
      !Digits(s, 17, 2, second)) {
    return bad();
  }
  // Second 60 is let through for leap seconds and lands on the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return bad();
  std::size_t p = 19;
  std::int64_t frac = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    int count = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past the ninth are consumed but dropped, so a longer fraction is truncated, not
      // rounded.
      if (count < 9) {
        frac = frac * 10 + (s[p] - '0');
        ++count;
      }
      ++p;
    }
    if (count == 0) return bad();
    // Scales a short fraction up to nanoseconds: ".5" becomes 500000000.
    for (; count < 9; ++count) frac *= 10;
  }
  std::int64_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!Digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !Digits(s, p + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // Local time is ahead of UTC for "+", hence the subtraction below: 12:00:00+02:00 is
    // 10:00:00Z.
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return bad();
  }
  if (p != s.size()) return bad();
  std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return FileTime(secs, static_cast<std::int32_t>(frac));
}

FileTime ClampToRecordable(FileTime time) {
  // A day inside each end, so that no zone offset moves the written year out.
  constexpr std::int64_t kFirst = -62135596800 + 86400;  // 0001-01-02T00:00:00Z
  constexpr std::int64_t kLast = 253402300799 - 86400;   // 9999-12-30T23:59:59Z
  if (time.Seconds < kFirst) return FileTime(kFirst, 0);
  if (time.Seconds > kLast) return FileTime(kLast, time.Nanoseconds);
  return time;
}

}  // namespace zevo::util
