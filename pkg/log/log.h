// User-facing console output: marked success, warning and error lines, bold,
// italic and plain information, and progress lines (Status). Every printer is
// silent in machine-readable mode (-o json); colours are written only when
// standard output is a terminal and TERM is not "dumb".
//
//   log::Successf("Created URL {}", name);      // " ✓  Created URL x"   (stdout)
//   log::Warning("no devfile found");           // " ⚠  no devfile found" (stderr)
//   auto s = log::Spinner("Checking component");
//   ...; s->End(true);                          // " ✓  Checking component [2s]"
//
// The f-variants take fmt format strings: outside text goes in the arguments.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/log/fidget/spinner.h"

namespace zevo::log {

// Machine-readable mode: the process-wide flag "o" exists, was given, and holds "json".
bool IsJSON();
// The process-wide flag "v" exists and its text holds no "0" (levels 1 to 9).
bool IsDebug();
// Whether the stream is an operating-system file attached to a terminal.
bool IsTerminal(std::FILE* writer);

// The streams every printer writes to.
std::FILE* GetStdout();
std::FILE* GetStderr();
// Redirects the printers (nullptr restores the standard streams).
void SetStreamsForTesting(std::FILE* out, std::FILE* err);

// GetStdout() as a stream, flushed after each write so that a prompt is on
// screen before its answer is read and the text keeps its order with the
// printers' lines.
class StdoutWriter : public stream::Writer {
 public:
  zevo::Status Write(std::string_view data) override;
};

namespace detail {
enum class Kind { kSuccess, kWarning, kError, kProgress, kInfo, kItalic, kExperimental };
// Writes one finished text (without its trailing newline) in the form of `kind`.
void Emit(Kind kind, std::string_view text, bool println);
void EmitDescribe(std::string_view title, std::string_view text);
template <class... Args>
std::string JoinValues(const Args&... values) {
  std::string out;
  bool first = true;
  ((out += first ? "" : " ", first = false, out += fmt::format("{}", values)), ...);
  (void)first;
  return out;
}
}  // namespace detail

// Values are joined by blanks and ended with a newline; the f-forms format.
template <class... Args>
void Success(const Args&... values) {
  detail::Emit(detail::Kind::kSuccess, detail::JoinValues(values...), true);
}
template <class... Args>
void Successf(fmt::format_string<Args...> format, Args&&... args) {
  detail::Emit(detail::Kind::kSuccess, fmt::format(format, std::forward<Args>(args)...), false);
}
template <class... Args>
void Warning(const Args&... values) {
  detail::Emit(detail::Kind::kWarning, detail::JoinValues(values...), true);
}
template <class... Args>
void Warningf(fmt::format_string<Args...> format, Args&&... args) {
  detail::Emit(detail::Kind::kWarning, fmt::format(format, std::forward<Args>(args)...), false);
}
template <class... Args>
void Error(const Args&... values) {
  detail::Emit(detail::Kind::kError, detail::JoinValues(values...), true);
}
template <class... Args>
void Errorf(fmt::format_string<Args...> format, Args&&... args) {
  detail::Emit(detail::Kind::kError, fmt::format(format, std::forward<Args>(args)...), false);
}
template <class... Args>
void Progressf(fmt::format_string<Args...> format, Args&&... args) {
  detail::Emit(detail::Kind::kProgress, fmt::format(format, std::forward<Args>(args)...), false);
}
template <class... Args>
void Info(const Args&... values) {
  detail::Emit(detail::Kind::kInfo, detail::JoinValues(values...), true);
}
template <class... Args>
void Infof(fmt::format_string<Args...> format, Args&&... args) {
  detail::Emit(detail::Kind::kInfo, fmt::format(format, std::forward<Args>(args)...), false);
}
template <class... Args>
void Italic(const Args&... values) {
  detail::Emit(detail::Kind::kItalic, detail::JoinValues(values...), true);
}
template <class... Args>
void Italicf(fmt::format_string<Args...> format, Args&&... args) {
  detail::Emit(detail::Kind::kItalic, fmt::format(format, std::forward<Args>(args)...), false);
}
// The title in bold, then the formatted text and a newline.
template <class... Args>
void Describef(std::string_view title, fmt::format_string<Args...> format, Args&&... args) {
  detail::EmitDescribe(title, fmt::format(format, std::forward<Args>(args)...));
}
// The values in yellow, then an empty line.
template <class... Args>
void Experimental(const Args&... values) {
  detail::Emit(detail::Kind::kExperimental, detail::JoinValues(values...), true);
}

// One progress line: " •  text  ..." when not animated, a spinner on a
// terminal, and " ✓  text [2s]" or " ✗  text [2s]" at the end.
class Status {
 public:
  // A status on `writer`, not started (NewStatus).
  explicit Status(std::FILE* writer);
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // Ends a running step as a success, then starts `text`; `debug` never animates.
  void Start(std::string text, bool debug);
  // Ends the running step with its mark and elapsed time; nothing when idle.
  void End(bool success);
  // Shows a warning beside the running step (empty clears it).
  void WarningStatus(std::string warning);

 private:
  void UpdateStatus();

  fidget::Spinner spinner_;
  std::string status_;
  std::string warning_status_;
  std::FILE* writer_;
  bool is_term_ = false;
};

// Owns a started status (or none) and ends it as failed on every way out
// that has not ended it as a success: `StatusGuard s(Spinner("x")); ...;
// s.End(true);`.
class StatusGuard {
 public:
  explicit StatusGuard(std::unique_ptr<Status> status = nullptr) : status_(std::move(status)) {}
  StatusGuard(const StatusGuard&) = delete;
  StatusGuard& operator=(const StatusGuard&) = delete;
  ~StatusGuard() { End(false); }
  void End(bool success) {
    if (status_) status_->End(success);
    status_.reset();
  }

 private:
  std::unique_ptr<Status> status_;
};

// A started status on standard output, animated unless -v asks for debug output.
std::unique_ptr<Status> Spinner(std::string text);
template <class... Args>
std::unique_ptr<Status> Spinnerf(fmt::format_string<Args...> format, Args&&... args) {
  return Spinner(fmt::format(format, std::forward<Args>(args)...));
}
// A started status on standard output that never animates.
std::unique_ptr<Status> SpinnerNoSpin(std::string text);
// A status on `writer`, not started.
std::unique_ptr<Status> NewStatus(std::FILE* writer);

// The confirmation prompt: asks `question` with a "(y/N)" hint on the terminal
// (or on the given streams) and gives true for "y"/"yes" in any case, false
// for "n"/"no" and an empty answer, and asks again after any other answer. A
// prompt error goes to HandleError and gives false. Ctrl-C ends the process
// with status 1, so call it from the main thread only.
bool Proceed(const std::string& question);
bool Proceed(const std::string& question, std::FILE* in, std::FILE* out, std::FILE* err);

// A prompt's error: none does nothing; Ctrl-C ends the process with status 1
// and prints nothing; anything else is traced at level 4 ("Encountered an
// error processing prompt: ...") and the caller goes on with the empty answer.
void HandleError(const zevo::Status& status);
void HandleError(const zevo::Error& error);

}  // namespace zevo::log
