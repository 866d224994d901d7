/*
 * Asks a yes/no question and repeats it until the answer is understood or the input ends, fails or
 * is interrupted. Confirm installs a SIGINT handler for its own duration; the handler only sets a
 * flag, which ReadLine checks before each byte. Input is read straight from the descriptor, while
 * output goes through stdio and is flushed after each piece.
 */
#include "lib/term/confirm.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <string>

#include "lib/term/prompt.h"

namespace zevo::term {
namespace {

constexpr std::string_view kInterrupt = "interrupt";

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

// Catches SIGINT while a question waits, so that Ctrl-C ends the read instead
// of the process; the previous handler comes back afterwards.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handler goes in, so an interrupt left from an earlier question does not
    // end this one.
    g_interrupted = false;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    sigaction(SIGINT, &sa, &old_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

enum class ReadResult { kLine, kEnd, kInterrupted, kError };

// Reads one line from the descriptor without stdio buffering, so that an
// interrupt is seen at once.
ReadResult ReadLine(int fd, std::string& line) {
  line.clear();
  while (true) {
    if (g_interrupted) return ReadResult::kInterrupted;
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      // Back to the flag check: SIGINT ends the read there, while other signals just resume it.
      if (errno == EINTR) continue;
      return ReadResult::kError;
    }
    // A last line without a line end still counts as an answer; only an empty rest is the end of
    // input.
    if (n == 0) return line.empty() ? ReadResult::kEnd : ReadResult::kLine;
    // Ctrl-C arrives as this byte when the terminal does not turn it into a signal.
    if (c == '\x03') return ReadResult::kInterrupted;
    if (c == '\n') return ReadResult::kLine;
    if (c != '\r') line += c;
  }
}

void Write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  // The question has to be visible before the read blocks.
  std::fflush(out);
}

}  // namespace

Error InterruptError() { return Error(ErrorKind::kInterrupted, std::string(kInterrupt)); }

Result<bool> Confirm(std::string_view question, bool default_answer, std::FILE* in,
                     std::FILE* out) {
  // Set up before the prompt appears and undone on each return path.
  InterruptGuard guard;
  int fd = fileno(in);
  if (fd < 0) return Fail("the input of the prompt is no file");
  std::string prompt = "? " + std::string(question) + (default_answer ? " (Y/n) " : " (y/N) ");
  while (true) {
    Write(out, prompt);
    std::string line;
    switch (ReadLine(fd, line)) {
      case ReadResult::kInterrupted:
        Write(out, "\n");
        return std::unexpected(InterruptError());
      case ReadResult::kEnd:
        return std::unexpected(EndOfInputError());
      case ReadResult::kError:
        return Fail("reading the answer failed");
      case ReadResult::kLine:
        break;
    }
    std::string answer = line;
    auto first = answer.find_first_not_of(" \t");
    auto last = answer.find_last_not_of(" \t");
    answer = first == std::string::npos ? "" : answer.substr(first, last - first + 1);
    std::string lower = answer;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.empty()) return default_answer;
    if (lower == "y" || lower == "yes") return true;
    if (lower == "n" || lower == "no") return false;
    // Quotes the trimmed answer in the case the user typed, not the lowered copy.
    Write(out, gofmt::Quote(answer) + " is not a valid answer, please try again.\n");
  }
}

}  // namespace zevo::term
