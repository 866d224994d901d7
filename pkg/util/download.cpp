/*
 * Fetches documents and files over HTTP and asks the GitHub API for a repository's archive link.
 * HTTPGetRequest keeps the body in memory, while DownloadInto streams it to a descriptor and
 * DownloadFile wraps that in a temporary file and a rename. These share the request built by Get
 * and turn a status outside 2xx into an error. GetGitHubZipURL builds its own request, because
 * there the redirect itself is the answer.
 */
#include "pkg/util/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "lib/http/http.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/util/filepath.h"

namespace zevo::util {
namespace {

using testingutil::filesystem::SystemError;

constexpr std::string_view kUserAgent = "zevo";

http::Request Get(const std::string& url, const FetchLimits& limits) {
  http::Request request;
  request.url = url;
  request.timeout = limits.timeout;
  request.max_body = limits.max_bytes;
  request.follow_redirects = true;
  request.same_origin_redirects = limits.same_origin_redirects;
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  return request;
}

// A status outside 2xx as an error that names it and carries the code.
Error StatusError(const std::string& url, const http::Response& response) {
  return Error::Api(response.status, "",
                    fmt::format("failed to fetch {}: {}", url, response.status_line));
}

// Read from /proc because umask(2) reveals the mask only by replacing it, which would briefly
// affect the whole process. Without the file or the line, 022 is assumed.
mode_t Umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      // Skips the six characters of "Umask:"; strtoul passes over the blank after it and reads the
      // digits as octal.
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return 022;
}

std::mutex& SettingsMutex() {
  static std::mutex mu;
  return mu;
}
GitHubSettings& SettingsStorage() {
  static GitHubSettings settings;
  return settings;
}

}  // namespace

Result<std::string> HTTPGetRequest(const std::string& url, const FetchLimits& limits) {
  auto response = http::Do(Get(url, limits));
  if (!response) return Fail(response.error());
  if (!response->Ok()) return Fail(StatusError(url, *response));
  return std::move(response->body);
}

Status DownloadInto(const std::string& url, int fd, const FetchLimits& limits) {
  auto response = http::Do(Get(url, limits), [&](std::string_view chunk) -> Status {
    // write may accept less than it was offered, so the rest is offered again until the chunk is
    // used up. An interrupted call is simply repeated.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(SystemError("write", url, errno));
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  });
  if (!response) return Fail(response.error());
  // The status is judged only after Do returns, so callers must not rely on what was written
  // before this function succeeds.
  if (!response->Ok()) return Fail(StatusError(url, *response));
  return {};
}

Status DownloadFile(const std::string& url, const std::string& path, const FetchLimits& limits) {
  // The body goes to a new file beside the target, which replaces the target
  // only when the download is complete: a failure loses nothing.
  std::string temp = filepath::Join({filepath::Dir(path), "." + filepath::Base(path) + ".XXXXXX"});
  // Fills in the X characters of temp in place. Being in the target's directory keeps the later
  // rename within one file system.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  // For failures while fd is still open. After close the paths below unlink by themselves, since
  // fd must not be closed twice.
  auto discard = [&](Error error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(std::move(error));
  };
  struct stat existing;
  // mkostemp creates the file with mode 0600, so the final mode is set explicitly: that of an
  // existing target, or else for example 0666 without 022, which is 0644.
  mode_t mode =
      ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~Umask());
  if (auto status = DownloadInto(url, fd, limits); !status) return discard(status.error());
  if (::fchmod(fd, mode) != 0) return discard(SystemError("chmod", path, errno));
  // Checked before the rename, because close can report a write error that was delayed.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(SystemError("close", path, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(SystemError("rename", temp + " " + path, err));
  }
  return {};
}

std::string ConvertGitSSHRemoteToHTTPS(std::string_view address) {
  std::string out(address);
  if (auto colon = out.find(':'); colon != std::string::npos) out[colon] = '/';
  if (auto at = out.find("git@"); at != std::string::npos) out.replace(at, 4, "https://");
  return out;
}

const GitHubSettings& DefaultGitHubSettings() {
  std::lock_guard lock(SettingsMutex());
  return SettingsStorage();
}

void SetDefaultGitHubSettings(GitHubSettings settings) {
  std::lock_guard lock(SettingsMutex());
  SettingsStorage() = std::move(settings);
}

Result<std::string> GetGitHubZipURL(std::string_view repo_url, const GitHubSettings& settings,
                                    std::chrono::milliseconds timeout) {
  std::string url(repo_url);
  if (url.starts_with("git@")) url = ConvertGitSSHRemoteToHTTPS(url);
  if (!url.starts_with("https://")) return Fail("Invalid GitHub URL. Please use https://");
  std::string expected = "'https://" + settings.host + "/<owner>/<repo>'";
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(url).substr(8);
  // Splits at each slash and keeps empty pieces, so "github.com//r" yields an empty owner, which
  // is refused below.
  while (true) {
    auto slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() < 3) {
    return Fail("Invalid GitHub URL: Could not extract owner and repo, expecting " + expected);
  }
  std::string owner = parts[1];
  std::string repo = parts[2];
  if (owner.empty())
    return Fail("Invalid GitHub URL: owner cannot be empty. Expecting " + expected);
  if (repo.empty()) return Fail("Invalid GitHub URL: repo cannot be empty. Expecting " + expected);
  if (repo.ends_with(".git")) repo.resize(repo.size() - 4);

  // Owner and repository are outside input: they are escaped so that they
  // stay one path segment each.
  http::Request request;
  request.url = settings.api_base + "/repos/" + http::EscapePathSegment(owner) + "/" +
                http::EscapePathSegment(repo) + "/zipball/master";
  // follow_redirects is not set here: the code below depends on seeing the 301 and 302 themselves.
  request.timeout = timeout;
  request.max_body = std::size_t{1} << 20;  // a short status answer
  request.headers = {{"User-Agent", std::string(kUserAgent)},
                     {"Accept", "application/vnd.github+json"}};
  auto response = http::Do(request);
  if (response && response->status == 301) {
    // The repository moved: ask once more where it went.
    request.url =
        response->redirect_url.empty() ? response->Header("Location") : response->redirect_url;
    // Asked once only; a second 301 fails the check for 302 below.
    response = http::Do(request);
  }
  if (!response) return WrapFail(response.error(), "Error getting zip url");
  if (response->status != 302) {
    return Failf("Error getting zip url. Response: {}.", response->status_line);
  }
  return response->Header("Location");
}

}  // namespace zevo::util
