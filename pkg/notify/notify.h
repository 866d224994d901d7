// The update check: is a newer release than this program out? The latest
// release tag is the text of a version file fetched over HTTP(S).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::notify {

// The version file's address: $ZEVO_UPDATE_CHECK_URL when set and not empty,
// else the build setting.
std::string UpdateCheckURL();
// The release page the notice sends the user to (a build setting).
std::string_view ReleasePageURL();

// How long the fetch of the version file may take in all, and how large it
// may be (a release tag is a few bytes).
inline constexpr std::chrono::seconds kFetchBound{5};
inline constexpr std::size_t kMaxVersionFile = 4 << 10;

// The latest release tag when it is newer than `current` (one leading "v"
// ignored on both), "" when it is not, or an error: the current version or
// the tag not a semantic version, or the fetch failed.
Result<std::string> CheckLatestReleaseTag(std::string_view current);

// The version file's text without one trailing newline, whatever the HTTP
// status; a transport failure, a time-out or a file past kMaxVersionFile is
// the error.
Result<std::string> getLatestReleaseTag();

}  // namespace zevo::notify
