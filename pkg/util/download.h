// Remote content for component creation: registry documents and devfiles over
// HTTP, and starter projects as GitHub repositories, zip URLs or local zip
// files unpacked into the component directory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::util {

// Bound of every HTTP fetch, body included.
inline constexpr std::chrono::milliseconds kHTTPRequestTimeout = std::chrono::seconds(10);
// The largest document fetched by default (a registry index, a devfile).
inline constexpr std::size_t kMaxDocumentSize = std::size_t{8} << 20;

// What one fetch may take: its bound in time, the largest body, and whether
// redirects may lead only to the origin of the URL asked for (a registry's
// documents stay on the registry). Built from a time-out alone too.
struct FetchLimits {
  std::chrono::milliseconds timeout = kHTTPRequestTimeout;
  std::size_t max_bytes = kMaxDocumentSize;
  bool same_origin_redirects = false;

  FetchLimits() = default;
  FetchLimits(std::chrono::milliseconds bound) : timeout(bound) {}  // NOLINT: implicit on purpose
};

// The body of a GET answered with a 2xx status. Any other status is an error
// naming it (its Status() is the code); transport failures, time-outs and a
// body past the cap (naming the URL and the cap) are errors too.
Result<std::string> HTTPGetRequest(const std::string& url, const FetchLimits& limits = {});

// Downloads the body of a GET into `path`. The file is replaced only when the
// whole body arrived with a 2xx status; on any failure an existing file is
// left as it was and no new one is created.
Status DownloadFile(const std::string& url, const std::string& path,
                    const FetchLimits& limits = {});

// Writes the body of a GET answered with a 2xx status to an open file
// descriptor (which stays open); the same errors as HTTPGetRequest. On a
// failure part of the body may have been written.
Status DownloadInto(const std::string& url, int fd, const FetchLimits& limits = {});

// git@host:owner/repo.git -> https://host/owner/repo.git
std::string ConvertGitSSHRemoteToHTTPS(std::string_view address);

// Where GetGitHubZipURL asks for archive links, and the host named in its
// messages. Tests point the API base at a loopback server.
struct GitHubSettings {
  std::string host = "github.com";
  std::string api_base = "https://api.github.com";
};
const GitHubSettings& DefaultGitHubSettings();
void SetDefaultGitHubSettings(GitHubSettings settings);

// The link of the repository's zip archive (format zipball, ref master),
// asked of the GitHub API; a 301 is followed once, a 302 gives the link.
Result<std::string> GetGitHubZipURL(std::string_view repo_url,
                                    const GitHubSettings& settings = DefaultGitHubSettings(),
                                    std::chrono::milliseconds timeout = kHTTPRequestTimeout);

}  // namespace zevo::util
