/*
 * Turns messages into marked, coloured lines and runs the progress line of a step. One-shot
 * messages go through detail::Emit, which drops them in JSON mode, escapes them and picks the
 * stream. Status drives a fidget spinner on a terminal and prints plain lines elsewhere; Start
 * ends the previous step first, and an empty status_ means that no step is running. The output
 * streams are looked up at each use, so a redirection takes effect at once, though a Status keeps
 * the writer it was built with.
 */
#include "pkg/log/log.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "lib/base/terminal_text.h"
#include "lib/cli/command.h"
#include "lib/klog/klog.h"
#include "lib/term/confirm.h"
#include "lib/term/term.h"

namespace zevo::log {
namespace {

// Null stands for the process's own stream, which is resolved when the stream is asked for.
std::atomic<std::FILE*> g_out{nullptr};
std::atomic<std::FILE*> g_err{nullptr};
// Serialises suffix recomputation between statuses.
std::mutex g_status_mu;

constexpr std::string_view kSuccessMark = "✓";
constexpr std::string_view kWarningMark = "⚠";
constexpr std::string_view kErrorMark = "✗";
constexpr std::string_view kProgressMark = "•";

void Put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

bool IsJSON() {
  const cli::Flag* flag = cli::CommandLine().Lookup("o");
  return flag != nullptr && flag->Changed() &&
         flag->value->String().find("json") != std::string::npos;
}

bool IsDebug() {
  const cli::Flag* flag = cli::CommandLine().Lookup("v");
  return flag != nullptr && flag->value->String().find('0') == std::string::npos;
}

bool IsTerminal(std::FILE* writer) { return term::IsTerminal(writer); }

std::FILE* GetStdout() {
  std::FILE* out = g_out.load();
  return out != nullptr ? out : stdout;
}

std::FILE* GetStderr() {
  std::FILE* err = g_err.load();
  return err != nullptr ? err : stderr;
}

zevo::Status StdoutWriter::Write(std::string_view data) {
  std::FILE* out = GetStdout();
  // fwrite may only fill the buffer and report success, so the flush is checked too. It stands
  // first in the condition and so runs even after a short write.
  const bool whole = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  if (std::fflush(out) != 0 || !whole) return Fail("unable to write to standard output");
  return {};
}

void SetStreamsForTesting(std::FILE* out, std::FILE* err) {
  g_out = out;
  g_err = err;
  // The spinner writes its carriage return through a pointer of its own; without this line a
  // captured test would still send it to the real standard output.
  fidget::SetStdoutForTesting(out);
}

namespace detail {

// The longest message the printers show; a longer one is cut.
constexpr std::size_t kMaxShownMessage = 16384;

void Emit(Kind kind, std::string_view raw, bool println) {
  if (IsJSON()) return;
  // Messages carry text from servers (error messages, names): their control
  // characters are shown escaped and a huge one is cut, so that no answer
  // can rewrite the terminal or forge a line.
  const std::string escaped = EscapeTerminalText(raw, kMaxShownMessage);
  const std::string_view text = escaped;
  using term::Attr;
  using term::Colorize;
  std::string line;
  // Standard output is the default; only warnings and errors switch to standard error below.
  std::FILE* stream = GetStdout();
  switch (kind) {
    case Kind::kSuccess:
      line = " " + Colorize(Attr::kGreen, kSuccessMark) + "  " + std::string(text) + "\n";
      break;
    case Kind::kWarning:
      line = " " + Colorize(Attr::kYellow, kWarningMark) + "  " + std::string(text) + "\n";
      stream = GetStderr();
      break;
    case Kind::kError:
      line = " " + Colorize(Attr::kRed, kErrorMark) + "  " + std::string(text) + "\n";
      stream = GetStderr();
      break;
    case Kind::kProgress:
      line = "  " + std::string(text) + "\n";
      break;
    case Kind::kInfo:
      // The print form colours the newline too; the format form does not.
      line = println ? Colorize(Attr::kBold, std::string(text) + "\n")
                     : Colorize(Attr::kBold, text) + "\n";
      break;
    case Kind::kItalic:
      line = println ? Colorize(Attr::kItalic, std::string(text) + "\n")
                     : Colorize(Attr::kItalic, text) + "\n";
      break;
    case Kind::kExperimental:
      line = Colorize(Attr::kYellow, std::string(text) + "\n") + "\n";
      break;
  }
  Put(stream, line);
}

void EmitDescribe(std::string_view title, std::string_view text) {
  if (IsJSON()) return;
  Put(GetStdout(),
      term::Colorize(term::Attr::kBold, title) + EscapeTerminalText(text, kMaxShownMessage) + "\n");
}

}  // namespace detail

Status::Status(std::FILE* writer) : spinner_(writer), writer_(writer) {}

void Status::UpdateStatus() {
  // The lock is shared by all Status objects, so two of them never rebuild their suffixes at the
  // same time.
  std::lock_guard lock(g_status_mu);
  if (!warning_status_.empty()) {
    // A step "Build" with the warning "slow" gives "  Build [⚠ slow]", with mark and warning in
    // yellow.
    spinner_.SetSuffix(fmt::format("  {} [{} {}]", status_,
                                   term::Colorize(term::Attr::kYellow, kWarningMark),
                                   term::Colorize(term::Attr::kYellow, warning_status_)));
  } else {
    spinner_.SetSuffix("  " + status_);
  }
}

void Status::WarningStatus(std::string warning) {
  warning_status_ = std::move(warning);
  // In machine-readable mode nothing but documents may reach the streams, not
  // even the carriage return of a suffix change.
  if (!IsJSON()) UpdateStatus();
}

void Status::Start(std::string text, bool debug) {
  // Has to come before the fields are overwritten, since End prints the old text and relies on the
  // old is_term_.
  End(true);
  is_term_ = IsTerminal(writer_);
  status_ = std::move(text);
  if (IsJSON()) return;
  // The plain form ends its line at once, so there is nothing to animate and the spinner thread is
  // not started.
  if (!is_term_ || debug) {
    Put(writer_, fmt::format(" {}  {}  ...\n", kProgressMark, status_));
    return;
  }
  spinner_.SetPrefix(" ");
  spinner_.SetSuffix("  " + status_);
  // Started last, so the first frame already shows the new text.
  spinner_.Start();
}

void Status::End(bool success) {
  if (status_.empty()) return;
  if (is_term_) {
    // No frame follows the posted signal, so the thread cannot draw over the result line. In debug
    // mode no thread runs; the signal then stays pending until a later Start of the spinner drops
    // it.
    spinner_.Stop();
    if (!IsJSON()) Put(writer_, "\r");
  }
  if (!IsJSON()) {
    if (success) {
      // Without the warning the suffix gets shorter, which makes the spinner blank the line;
      // otherwise the warning's tail could remain beside the success text.
      warning_status_.clear();
      UpdateStatus();
      Put(writer_, fmt::format(" {}  {} [{}]\n", term::Colorize(term::Attr::kGreen, kSuccessMark),
                               status_, spinner_.TimeSpent()));
    } else if (!warning_status_.empty()) {
      Put(writer_, fmt::format(" {}  {} [{}] [{}]\n", term::Colorize(term::Attr::kRed, kErrorMark),
                               status_, spinner_.TimeSpent(), warning_status_));
    } else {
      Put(writer_, fmt::format(" {}  {} [{}]\n", term::Colorize(term::Attr::kRed, kErrorMark),
                               status_, spinner_.TimeSpent()));
    }
  }
  // Marks the status as idle, so a repeated End, or the one inside the next Start, prints nothing.
  status_.clear();
}

std::unique_ptr<Status> Spinner(std::string text) {
  auto s = std::make_unique<Status>(GetStdout());
  s->Start(std::move(text), IsDebug());
  return s;
}

std::unique_ptr<Status> SpinnerNoSpin(std::string text) {
  auto s = std::make_unique<Status>(GetStdout());
  // Passing true for `debug` selects the plain line even on a terminal.
  s->Start(std::move(text), true);
  return s;
}

std::unique_ptr<Status> NewStatus(std::FILE* writer) { return std::make_unique<Status>(writer); }

bool Proceed(const std::string& question) { return Proceed(question, stdin, stdout, stderr); }

bool Proceed(const std::string& question, std::FILE* in, std::FILE* out, std::FILE* /*err*/) {
  // The false is the answer taken for empty input.
  auto answer = term::Confirm(question, false, in, out);
  if (!answer) {
    HandleError(answer.error());
    return false;
  }
  return *answer;
}

void HandleError(const zevo::Status& status) {
  if (!status) HandleError(status.error());
}

void HandleError(const zevo::Error& error) {
  if (error.Is(ErrorKind::kInterrupted)) {
    // _Exit runs no destructors or exit handlers and need not flush buffered output, so both the
    // C++ and the C streams are flushed by hand first.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(1);
  }
  klog::Infof(4, "Encountered an error processing prompt: {}", error.What());
}

}  // namespace zevo::log
