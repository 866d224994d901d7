/*
 * Answers questions about a terminal through isatty and ioctl, and wraps text in colour escapes
 * according to one process-wide decision held in an atomic.
 */
#include "lib/term/term.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace zevo::term {
namespace {

// -1 undecided, 0 off, 1 on.
std::atomic<int> g_colors{-1};

}  // namespace

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

bool IsTerminal(std::FILE* stream) {
  if (stream == nullptr) return false;
  // fileno gives -1 for a stream without a descriptor, which the other overload turns into false.
  return IsTerminal(fileno(stream));
}

int Width(int fd, int fallback) {
  winsize ws{};
  if (!IsTerminal(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return fallback;
  return ws.ws_col;
}

bool ColorsEnabled() {
  int state = g_colors.load();
  if (state < 0) {
    const char* term = std::getenv("TERM");
    bool on = IsTerminal(STDOUT_FILENO) && !(term != nullptr && std::string_view(term) == "dumb");
    int expected = -1;
    // Stores only while the state is still -1, so a SetColorsEnabled call made meanwhile wins, and
    // the reload returns its value.
    g_colors.compare_exchange_strong(expected, on ? 1 : 0);
    state = g_colors.load();
  }
  return state == 1;
}

void SetColorsEnabled(bool enabled) { g_colors = enabled ? 1 : 0; }

std::string Colorize(Attr attr, std::string_view text) {
  if (!ColorsEnabled()) return std::string(text);
  std::string out = "\x1b[";
  out += std::to_string(static_cast<int>(attr));
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace zevo::term
