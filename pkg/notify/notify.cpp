/*
 * Finds out whether a newer release exists by fetching a small version file and comparing its text
 * with the running version. CheckLatestReleaseTag drives the rest and adds its own message to
 * errors from below.
 */
#include "pkg/notify/notify.h"

#include <cstdlib>

#include "lib/http/http.h"
#include "lib/semver/semver.h"

namespace zevo::notify {
namespace {

// Drops one "v" at most, so "vv1" becomes "v1". The result is a view into the caller's text.
std::string_view WithoutV(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace

std::string UpdateCheckURL() {
  if (const char* url = std::getenv("ZEVO_UPDATE_CHECK_URL"); url != nullptr && *url != '\0') {
    return url;
  }
  return ZEVO_UPDATE_CHECK_URL_TEXT;
}

std::string_view ReleasePageURL() { return ZEVO_RELEASE_PAGE_TEXT; }

Result<std::string> getLatestReleaseTag() {
  http::Request request;
  request.url = UpdateCheckURL();
  request.timeout = kFetchBound;
  request.max_body = kMaxVersionFile;
  auto response = http::Do(request);
  if (!response) return WrapFail(response.error(), "error getting latest release");
  std::string body = std::move(response->body);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  return body;
}

Result<std::string> CheckLatestReleaseTag(std::string_view current) {
  // Parsed before the fetch, so a build without a proper version fails without any network
  // traffic.
  auto current_version = semver::Parse(WithoutV(current));
  if (!current_version) {
    return WrapFail(current_version.error(),
                    fmt::format("unable to make semver from the current version: {}", current));
  }
  auto tag = getLatestReleaseTag();
  if (!tag) return WrapFail(tag.error(), "unable to get latest release tag");
  auto latest = semver::Parse(WithoutV(*tag));
  if (!latest) {
    return WrapFail(latest.error(),
                    fmt::format("unable to make semver from the latest release tag: {}", *tag));
  }
  // Returns the tag as the file spells it: "v1.2.0" against "v1.2.1" gives "v1.2.1", "v" included.
  if (semver::Compare(*current_version, *latest) < 0) return *tag;
  return std::string();
}

}  // namespace zevo::notify
