// Remote content for component creation: registry documents and devfiles over
// HTTP, and starter projects as GitHub repositories, zip URLs or local zip
// files unpacked into the component directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::util {

// Bound of every HTTP fetch, body included.
inline constexpr std::chrono::milliseconds kHTTPRequestTimeout = std::chrono::seconds(10);

// The body of a GET answered with a 2xx status. Any other status is an error
// naming it (its Status() is the code); transport failures and time-outs are
// errors too.
Result<std::string> HTTPGetRequest(const std::string& url,
                                   std::chrono::milliseconds timeout = kHTTPRequestTimeout);

// Downloads the body of a GET into `path`. The file is replaced only when the
// whole body arrived with a 2xx status; on any failure an existing file is
// left as it was and no new one is created.
Status DownloadFile(const std::string& url, const std::string& path,
                    std::chrono::milliseconds timeout = kHTTPRequestTimeout);

// Writes the body of a GET answered with a 2xx status to an open file
// descriptor (which stays open); the same errors as HTTPGetRequest.
Status DownloadInto(const std::string& url, int fd,
                    std::chrono::milliseconds timeout = kHTTPRequestTimeout);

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
