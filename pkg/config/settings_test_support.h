// Test support for the settings packages: running a write under a file size
// limit so that it fails the way a full disk or quota makes it fail.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace zevo::config::test_support {

// Runs `body` in a child process that may write no file larger than `limit`
// bytes and returns the text `body` returned, passed back through a pipe
// (empty when the pipe or the child could not be made).
inline std::string ReportFromSizeLimitedChild(rlim_t limit,
                                              const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      limit, limit
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string report = body();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  if (pid > 0) {
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  }
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return report;
}

}  // namespace zevo::config::test_support
