// Semantic versions (major.minor.patch with optional pre-release and build
// parts) and their precedence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::semver {

struct Version {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::vector<std::string> build;       // kept, but never counts in comparisons
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5": three numbers without
// leading zeros, then the optional parts. Anything else is an error naming
// the text.
Result<Version> Parse(std::string_view text);

// Precedence: negative when a < b, zero when equal, positive when a > b. A
// pre-release is lower than its release; build metadata is ignored.
int Compare(const Version& a, const Version& b);

}  // namespace zevo::semver
