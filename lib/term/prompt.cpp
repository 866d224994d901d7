/*
 * Runs interactive questions on a terminal: a list to choose from, a line of text, and a guard
 * that turns echo off. Select and Input share one loop: Screen draws the question, DecodeKey turns
 * bytes from ReadByte into a key, and the key changes the state or ends the question. RawMode and
 * EchoOff change the terminal for their lifetime and restore it when destroyed. Both also record
 * the old state in the same globals, from which a signal handler restores it if the process is
 * terminated meanwhile.
 */
#include "lib/term/prompt.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>

#include "lib/base/strings.h"
#include "lib/term/confirm.h"

namespace zevo::term {
namespace {

constexpr std::string_view kNotATerminal =
    "the input is not a terminal: interactive questions need one";
constexpr std::string_view kEndOfInput = "end of input before an answer";

// The terminal state to put back when a terminating signal arrives while a
// question holds the terminal in raw mode. Written before the handlers are
// installed, read only by the handler.
struct termios g_saved_state;
// -1 means there is nothing to restore. There is one slot for the whole process, so one holder of
// the terminal at a time is assumed.
std::atomic<int> g_saved_fd{-1};

// SIGINT is absent because raw mode delivers Ctrl-C as a byte.
constexpr int kRestoredSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

// Puts the terminal back, then sends the signal again with its default action, so the process
// still ends by that signal. The signal is blocked while its handler runs and takes effect once
// the handler returns.
void RestoreAndReraise(int sig) {
  int fd = g_saved_fd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_state);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Raw mode for the length of one question: no echo, no line buffering, Ctrl-C
// delivered as a byte rather than a signal. The destructor restores the state,
// and a terminating signal restores it before the process ends.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    // On failure nothing has been recorded or installed, so there is nothing to undo.
    if (tcgetattr(fd, &saved_) != 0) return;
    struct termios raw = saved_;
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    // Without ICRNL the Enter key arrives as a carriage return, which DecodeKey accepts beside the
    // line feed. Without IXON, Ctrl-S and Ctrl-Q arrive as bytes instead of pausing the output.
    raw.c_iflag &= ~(IXON | ICRNL | INLCR);
    // A read waits for one byte, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved_state = saved_;
    g_saved_fd = fd;
    for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
      struct sigaction sa {};
      sa.sa_handler = RestoreAndReraise;
      sigemptyset(&sa.sa_mask);
      sigaction(kRestoredSignals[i], &sa, &old_[i]);
    }
    active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    // The terminal is restored before the descriptor is cleared and the old handlers return, so a
    // signal between these steps still leaves it restored.
    if (g_saved_fd.load() == fd_) {
      tcsetattr(fd_, TCSANOW, &saved_);
      g_saved_fd = -1;
      for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
        sigaction(kRestoredSignals[i], &old_[i], nullptr);
      }
    }
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  struct termios saved_ {};
  struct sigaction old_[std::size(kRestoredSignals)]{};
};

// End of input and read errors both give an empty result, which DecodeKey reports as the end when
// it comes in place of a key's first byte.
std::optional<char> ReadByte(int fd) {
  while (true) {
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

// Continues after partial writes and interruptions; any other failure drops the rest without
// telling the caller.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The columns a line takes on screen: one per character, escape sequences
// (colours) none.
size_t DisplayWidth(std::string_view line) {
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b && i + 1 < line.size() && line[i + 1] == '[') {
      // Skips the "[" and everything up to the final byte of the sequence, so "\x1b[32mok\x1b[0m"
      // has width 2.
      i += 2;
      while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7e)) ++i;
      continue;
    }
    // UTF-8 continuation bytes have the form 10xxxxxx and belong to a character already counted;
    // control bytes take no column.
    if (c >= 0x20 && (c & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Draws a block of lines and replaces it on the next call, so that a question
// redraws in place. A line longer than the terminal is wide wraps onto more
// rows, and all of them are taken back.
class Screen {
 public:
  explicit Screen(int fd) : fd_(fd) {}
  void Draw(const std::vector<std::string>& lines) {
    // Must run before rows_ is reset, since it uses the height of the block drawn last.
    std::string out = Clear();
    const size_t columns = Columns();
    rows_ = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Line ends go between lines only, so the cursor stays on the block's last row, where Clear
      // expects it.
      if (i > 0) out += "\r\n";
      out += lines[i];
      size_t width = DisplayWidth(lines[i]);
      // Rounds up: a line of width 100 on 80 columns takes (100 + 79) / 80 = 2 rows. An empty line
      // still takes one.
      rows_ += columns == 0 || width == 0 ? 1 : (width + columns - 1) / columns;
    }
    WriteAll(fd_, out);
  }
  // Replaces the block with a final line and moves below it.
  void Finish(std::string_view line) {
    std::string out = Clear();
    out += line;
    out += "\r\n";
    // The final line is no longer part of a block, so a later Draw leaves it standing.
    rows_ = 0;
    WriteAll(fd_, out);
  }

 private:
  // The terminal's width; 0 when unknown (nothing wraps then).
  size_t Columns() const {
    struct winsize size {};
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }
  // From the last row, goes up rows_ - 1 times and erases everything below: a block of 3 rows
  // needs 2 steps up, one of 0 or 1 none.
  std::string Clear() const {
    std::string out = "\r";
    for (size_t i = 1; i < rows_; ++i) out += "\x1b[1A";
    out += "\x1b[J";
    return out;
  }
  int fd_;
  size_t rows_ = 0;
};

// Removes the last UTF-8 character of the text.
void PopCharacter(std::string& text) {
  // Drops continuation bytes until a byte that starts a character has gone too; "ü" loses both of
  // its bytes.
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

Result<void> CheckTerminal(const PromptStreams& streams) {
  if (!isatty(streams.in)) return Fail(NotATerminalError());
  return {};
}

std::string RefusedLine(const Error& error) {
  return ">> Sorry, your reply was invalid: " + error.Innermost().Message();
}

}  // namespace

Error NotATerminalError() { return Error(ErrorKind::kNotATerminal, std::string(kNotATerminal)); }
Error EndOfInputError() { return Error(ErrorKind::kEndOfInput, std::string(kEndOfInput)); }

// Takes as many bytes from next as one key needs, so the following call starts at the next key. An
// empty result inside an escape sequence gives kOther, not kEnd.
Key DecodeKey(const std::function<std::optional<char>()>& next) {
  std::optional<char> first = next();
  if (!first) return {KeyKind::kEnd, {}};
  unsigned char c = static_cast<unsigned char>(*first);
  switch (c) {
    case '\r':
    case '\n':
      return {KeyKind::kEnter, {}};
    case 0x03:
      return {KeyKind::kInterrupt, {}};
    // Ctrl-D is an ordinary byte in raw mode, so the end of input has to be recognised here.
    case 0x04:
      return {KeyKind::kEnd, {}};
    case 0x7f:
    case 0x08:
      return {KeyKind::kBackspace, {}};
    case 0x1b: {
      std::optional<char> second = next();
      // Arrow keys come as ESC [ A or ESC O A, depending on the terminal's mode.
      if (!second || (*second != '[' && *second != 'O')) return {KeyKind::kOther, {}};
      std::optional<char> third = next();
      if (!third) return {KeyKind::kOther, {}};
      switch (*third) {
        case 'A':
          return {KeyKind::kUp, {}};
        case 'B':
          return {KeyKind::kDown, {}};
        case 'C':
          return {KeyKind::kRight, {}};
        case 'D':
          return {KeyKind::kLeft, {}};
        default:
          // A longer sequence (e.g. ESC [ 3 ~): read up to its final byte.
          for (char f = *third; f >= '0' && f <= '?';) {
            // Without this the rest of the sequence would be taken as typed text. For ESC [ 3 ~
            // the "3" is a parameter byte, and the "~" read here ends the loop.
            std::optional<char> more = next();
            if (!more) break;
            f = *more;
          }
          return {KeyKind::kOther, {}};
      }
    }
    default:
      break;
  }
  if (c < 0x20) return {KeyKind::kOther, {}};
  std::string text(1, *first);
  // The first byte of a UTF-8 character tells how many follow: 0xC3 one, 0xE2 two, 0xF0 three.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  for (int i = 0; i < extra; ++i) {
    std::optional<char> more = next();
    if (!more) break;
    text += *more;
  }
  return {KeyKind::kText, std::move(text)};
}

// Refuses only the empty string; an answer of blanks passes.
Validator Required() {
  return [](const std::string& answer) -> Status {
    if (answer.empty()) return Fail("Value is required");
    return {};
  };
}

// Keeps two lists: question.options stays whole, while visible holds the options matching the
// filter, and selected is an index into visible. The terminal and the options are checked before
// raw mode starts, so those failures leave the terminal untouched.
Result<std::string> Select(const SelectQuestion& question, PromptStreams streams) {
  if (auto ok = CheckTerminal(streams); !ok) return Fail(ok.error());
  if (question.options.empty()) return Fail("please provide options to select from");
  RawMode raw(streams.in);
  Screen screen(streams.out);
  auto next = [&] { return ReadByte(streams.in); };
  // At least one row, which keeps the page from being empty while options match.
  const int page_size = std::max(1, question.page_size);

  std::string filter;
  std::vector<std::string> visible = question.options;
  int selected = 0;
  auto found = std::find(visible.begin(), visible.end(), question.default_option);
  // A default that is not among the options leaves the first one selected.
  if (!question.default_option.empty() && found != visible.end()) {
    selected = static_cast<int>(found - visible.begin());
  }
  std::string refused;

  while (true) {
    int count = static_cast<int>(visible.size());
    // Keeps the selection near the middle of the page without running past either end. With 10
    // options, a page of 4 and selection 5, top is 5 - 2 = 3 and options 3 to 6 are shown;
    // selection 9 gives 7, cut to 6.
    int top = count <= page_size ? 0 : std::clamp(selected - page_size / 2, 0, count - page_size);
    std::vector<std::string> page(visible.begin() + top,
                                  visible.begin() + std::min(count, top + page_size));
    std::vector<std::string> lines;
    lines.push_back("? " + question.message + "  " +
                    (filter.empty() ? "[Use arrows to move, type to filter]" : filter));
    for (int i = 0; i < static_cast<int>(page.size()); ++i) {
      lines.push_back((top + i == selected ? "> " : "  ") + page[i]);
    }
    if (page.empty()) lines.push_back("  No matching options");
    if (question.render_hook) {
      // The hook gets the selection's index within the page. When nothing matches, that is index 0
      // with an empty page, which the hook must be able to take.
      std::string extra = question.render_hook(selected - top, page);
      size_t start = 0;
      // Splits the hook's text into separate lines, since Screen counts rows per line. A final
      // line end adds an empty line.
      while (!extra.empty() && start <= extra.size()) {
        size_t end = extra.find('\n', start);
        if (end == std::string::npos) end = extra.size();
        lines.push_back(extra.substr(start, end - start));
        start = end + 1;
        if (end == extra.size()) break;
      }
    }
    if (!refused.empty()) lines.push_back(refused);
    screen.Draw(lines);

    Key key = DecodeKey(next);
    switch (key.kind) {
      case KeyKind::kInterrupt:
        screen.Finish("? " + question.message);
        return Fail(InterruptError());
      case KeyKind::kEnd:
        screen.Finish("? " + question.message);
        return Fail(EndOfInputError());
      case KeyKind::kUp:
        // Adding count before the remainder avoids a negative index: from 0 of 3 options, up goes
        // to (0 + 3 - 1) % 3 = 2.
        if (count > 0) selected = (selected + count - 1) % count;
        break;
      case KeyKind::kDown:
        if (count > 0) selected = (selected + 1) % count;
        break;
      case KeyKind::kText:
      case KeyKind::kBackspace: {
        if (key.kind == KeyKind::kText) {
          filter += key.text;
        } else {
          PopCharacter(filter);
        }
        // Searches all options again after each edit, so deleting a character brings options back.
        // An empty filter matches every one.
        std::string needle = AsciiLower(filter);
        visible.clear();
        for (const std::string& option : question.options) {
          if (AsciiLower(option).find(needle) != std::string::npos) visible.push_back(option);
        }
        // The old index may lie beyond the shortened list.
        selected = 0;
        break;
      }
      case KeyKind::kEnter: {
        // With no match there is nothing to index, so Enter is ignored.
        if (count == 0) break;
        const std::string& answer = visible[selected];
        if (question.validator) {
          if (auto ok = question.validator(answer); !ok) {
            refused = RefusedLine(ok.error());
            break;
          }
        }
        screen.Finish("? " + question.message + " " + answer);
        return answer;
      }
      default:
        break;
    }
  }
}

// The answer is edited only at its end; arrow keys have no effect. Whatever was typed stays
// visible when the question is interrupted.
Result<std::string> Input(const InputQuestion& question, PromptStreams streams) {
  if (auto ok = CheckTerminal(streams); !ok) return Fail(ok.error());
  RawMode raw(streams.in);
  Screen screen(streams.out);
  auto next = [&] { return ReadByte(streams.in); };
  std::string head = "? " + question.message + " ";
  if (!question.default_answer.empty()) head += "(" + question.default_answer + ") ";
  std::string typed;
  std::string refused;
  while (true) {
    std::vector<std::string> lines;
    // The refusal goes above the question, so the cursor stays behind the typed text.
    if (!refused.empty()) lines.push_back(refused);
    lines.push_back(head + typed);
    screen.Draw(lines);
    Key key = DecodeKey(next);
    switch (key.kind) {
      case KeyKind::kInterrupt:
        screen.Finish(head + typed);
        return Fail(InterruptError());
      case KeyKind::kEnd:
        screen.Finish(head + typed);
        return Fail(EndOfInputError());
      case KeyKind::kText:
        typed += key.text;
        break;
      case KeyKind::kBackspace:
        PopCharacter(typed);
        break;
      case KeyKind::kEnter: {
        // The default stands in only when nothing was typed, and it goes through the validator
        // like any other answer.
        std::string answer = typed.empty() ? question.default_answer : typed;
        if (question.validator) {
          if (auto ok = question.validator(answer); !ok) {
            refused = RefusedLine(ok.error());
            // The next attempt starts empty, so Enter alone then offers the default again.
            typed.clear();
            break;
          }
        }
        screen.Finish("? " + question.message + " " + answer);
        return answer;
      }
      default:
        break;
    }
  }
}

// Includes SIGINT, unlike the list for raw mode: EchoOff leaves ISIG as it is, so Ctrl-C can still
// arrive as a signal.
constexpr int kEchoRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct EchoOff::State {
  struct termios saved {};
  struct sigaction old[std::size(kEchoRestoredSignals)]{};
};

EchoOff::EchoOff(int fd) : fd_(fd) {
  auto* state = new State;
  // Fails when the descriptor is no terminal; the object then changes nothing and its destructor
  // returns at once.
  if (tcgetattr(fd, &state->saved) != 0) {
    delete state;
    return;
  }
  state_ = state;
  saved_ok_ = true;
  // Recorded before the handlers are installed, because they read it as soon as a signal arrives.
  g_saved_state = state->saved;
  g_saved_fd = fd;
  for (size_t i = 0; i < std::size(kEchoRestoredSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = RestoreAndReraise;
    sigemptyset(&sa.sa_mask);
    sigaction(kEchoRestoredSignals[i], &sa, &state->old[i]);
  }
  struct termios quiet = state->saved;
  // Only the echo goes; line buffering and the terminal's own line editing stay as they were.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  (void)tcsetattr(fd, TCSANOW, &quiet);  // without echo off the answer still reads
}

EchoOff::~EchoOff() {
  if (state_ == nullptr) return;
  // Echo returns while the handlers are still in place, so a signal during the clean-up does not
  // leave the terminal silent.
  tcsetattr(fd_, TCSANOW, &state_->saved);
  if (g_saved_fd.load() == fd_) g_saved_fd = -1;
  for (size_t i = 0; i < std::size(kEchoRestoredSignals); ++i) {
    sigaction(kEchoRestoredSignals[i], &state_->old[i], nullptr);
  }
  delete state_;
}

}  // namespace zevo::term
