/*
 * Parses semantic versions and orders them. Parse cuts the text from the right, first the build
 * part, then the pre-release, and what remains must be exactly three numbers. Compare relies on
 * the checks made there, above all on numeric pre-release identifiers having no leading zeros.
 */
#include "lib/semver/semver.h"

#include <charconv>

namespace zevo::semver {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// identifier checks can thus refuse "1.2.3-" and "1.2.3-a..b".
std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.emplace_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// "0" passes but "01" does not. A number above 18446744073709551615 makes from_chars report an
// error, so it is refused instead of wrapping.
bool ParseNumber(std::string_view s, unsigned long long& out) {
  if (!IsDigits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Numbers are compared as text, so they may be of any length without overflow: the shorter is
// smaller, and equal lengths compare digit by digit. "2" is below "11" by length. This holds only
// without leading zeros.
int CompareIdentifiers(const std::string& a, const std::string& b) {
  bool an = IsDigits(a), bn = IsDigits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers are lower
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Result<Version> Parse(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return Failf("invalid semantic version {}: {}", gofmt::Quote(text), why);
  };
  Version v;
  std::string_view rest = text;
  // The "+" must be looked for first, since build metadata may contain dashes: in "1.2.3+a-b" the
  // dash belongs to the build. Cutting at the first "-" afterwards lets a pre-release such as
  // "a-b" keep its own dash.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    v.build = SplitDots(build);
    for (const std::string& id : v.build) {
      if (!IsIdentifier(id)) return invalid("bad build metadata");
    }
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    v.prerelease = SplitDots(pre);
    for (const std::string& id : v.prerelease) {
      if (!IsIdentifier(id)) return invalid("bad pre-release");
      // Only pre-release numbers are held to this; "1.2.3+01" is accepted.
      if (IsDigits(id) && id.size() > 1 && id[0] == '0')
        return invalid("leading zero in pre-release");
    }
  }
  std::vector<std::string> core = SplitDots(rest);
  if (core.size() != 3) return invalid("want major.minor.patch");
  if (!ParseNumber(core[0], v.major) || !ParseNumber(core[1], v.minor) ||
      !ParseNumber(core[2], v.patch)) {
    return invalid("bad version number");
  }
  return v;
}

int Compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers, two releases are equal, and a release is above any of its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = CompareIdentifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list is higher: alpha is below alpha.1.
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace zevo::semver
