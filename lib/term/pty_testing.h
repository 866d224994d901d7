// Test support: runs a piece of code in a child process whose terminal is a
// pseudo-terminal, types keys once a marker is on screen, and returns what
// the child reported together with everything it drew.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace zevo::term::ptytest {

struct PtyRun {
  std::string report;  // what `child` returned, then " echo:1" or " echo:0"
  std::string screen;  // the child's terminal output
};

// `child` runs in the child with the pseudo-terminal as standard input and
// output; its text is the report, followed by whether the terminal's echo
// was back on afterwards. `keys` are typed once `marker` appears; the wait is
// bounded (20 s).
inline PtyRun RunInPty(const std::function<std::string()>& child, const std::string& keys,
                       const std::string& marker) {
  PtyRun run;
  int report_pipe[2];
  if (pipe(report_pipe) != 0) return run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close(report_pipe[0]);
    std::string report = child();
    struct termios state {};
    tcgetattr(0, &state);
    report += (state.c_lflag & ECHO) ? " echo:1" : " echo:0";
    (void)!write(report_pipe[1], report.data(), report.size());
    _exit(0);
  }
  close(report_pipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool typed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!typed && run.screen.find(marker) != std::string::npos) {
      typed = write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    struct pollfd fds[2] = {{master, POLLIN, 0}, {report_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    char buf[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.screen.append(buf, static_cast<size_t>(n));
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n;
      while ((n = read(report_pipe[0], buf, sizeof buf)) > 0) run.report.append(buf, n);
      break;
    }
  }
  close(report_pipe[0]);
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return run;
}

}  // namespace zevo::term::ptytest
