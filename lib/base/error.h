// The error value every fallible operation returns, and the Go-style text
// helpers that user-facing messages are written with.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace zevo {

// What kind of failure an error is, for callers that must act on it. The
// set is closed: a caller asks `error.Is(ErrorKind::kCancelled)`, never the
// text. An error may be of several kinds (a transport failure that timed out
// is kTransport and kTimedOut); the kinds of every level of the chain count.
enum class ErrorKind : std::uint8_t {
  kCancelled,             // the caller asked the operation to stop
  kInterrupted,           // the user pressed Ctrl-C at a prompt
  kEndOfInput,            // the input ended before what was asked of it (Ctrl-D)
  kNotATerminal,          // a question needs a terminal and the input is none
  kTimedOut,              // a bound on time ran out
  kTransport,             // failed below HTTP: no answer, connection, TLS
  kConnect,               // no connection: refused, unresolved, reset
  kTls,                   // the TLS handshake failed (not the certificate)
  kUntrustedCertificate,  // the peer's certificate could not be verified
  kNotFound,              // what was looked up is not there (a cluster's 404 is IsNotFound())
  kHelpRequested,         // "--help"/"-h" was given: show the help, succeed
  kExitCode,              // a command ran and ended with a non-zero exit code
  kSkipDir,               // a walk callback asks to skip the directory
  kSystem,                // a system call failed
};

// Detail keys with a fixed meaning.
inline constexpr std::string_view kExitCodeDetail = "exit_code";  // kExitCode: the code
inline constexpr std::string_view kErrnoDetail = "errno";         // kSystem: the errno value

// An error: a message plus the cause it wraps, its kinds, and details. Cluster
// errors also carry the HTTP status and the API reason ("NotFound",
// "Conflict", ...), found anywhere in the chain. Copying is cheap: causes are
// shared.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : message_(std::move(message)) { Mark(kind); }

  // A cluster or HTTP error with status code and API reason.
  static Error Api(int status, std::string reason, std::string message);

  // This error wrapped with a context message: What() gives "context: cause".
  Error Wrap(std::string context) const;

  // The message of this level only.
  const std::string& Message() const { return message_; }
  // The whole chain joined with ": ", outermost first.
  std::string What() const;
  // The innermost cause: what a person is shown.
  const Error& Innermost() const;
  const Error* Cause() const { return cause_.get(); }

  // Adds a kind to this level.
  Error& Mark(ErrorKind kind);
  // Whether any level of the chain is of `kind`.
  bool Is(ErrorKind kind) const;

  // HTTP status and API reason from the first level of the chain that has one;
  // 0 and "" when none does.
  int Status() const;
  const std::string& Reason() const;
  bool IsNotFound() const { return Status() == 404 || Reason() == "NotFound"; }
  bool IsAlreadyExists() const { return Reason() == "AlreadyExists"; }
  bool IsConflict() const { return Status() == 409 && Reason() == "Conflict"; }
  bool IsForbidden() const { return Status() == 403 || Reason() == "Forbidden"; }
  bool IsUnauthorized() const { return Status() == 401 || Reason() == "Unauthorized"; }

  // Data for callers that need more than text, from the first level of the
  // chain that has `key`: numbers stay numbers. Null/nullopt when no level
  // has the key or it holds the other type.
  Error& SetDetail(std::string key, std::string value);
  Error& SetDetail(std::string key, std::int64_t value);
  const std::string* TextDetail(std::string_view key) const;
  std::optional<std::int64_t> NumberDetail(std::string_view key) const;

 private:
  const std::variant<std::string, std::int64_t>* FindDetail(std::string_view key) const;

  std::string message_;
  std::shared_ptr<const Error> cause_;
  int status_ = 0;
  std::string reason_;
  std::uint32_t kinds_ = 0;
  std::map<std::string, std::variant<std::string, std::int64_t>, std::less<>> details_;
};

// The outcome of an operation that yields a T or fails. A result must be
// looked at: dropping one unread is a compile warning.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
// The outcome of an operation that yields nothing or fails.
using Status = Result<void>;

inline Error Wrap(const Error& cause, std::string context) {
  return cause.Wrap(std::move(context));
}

// An error from a fmt format string; outside text goes in the arguments only.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Shorthands for returning failures: `return Fail("no such thing");`
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Errorf(format, std::forward<Args>(args)...));
}
// Wraps the error of a failed result: `if (!r) return WrapFail(r.error(), "reading x");`
inline std::unexpected<Error> WrapFail(const Error& cause, std::string context) {
  return std::unexpected<Error>(cause.Wrap(std::move(context)));
}

namespace gofmt {

// Go's %q of a string: double-quoted with Go escapes (\n, \t, \", \\, \xNN,
// \uNNNN for non-printing runes); valid UTF-8 printable text is kept.
std::string Quote(std::string_view text);

// Go's %v of a list of strings: "[a b c]".
std::string List(const std::vector<std::string>& items);

// Go's %+v of a record: "{Name:value Other:value}" in the given field order.
std::string Record(const std::vector<std::pair<std::string, std::string>>& fields);

// Go's %v of a map[string]string: "map[a:1 b:2]" with keys sorted.
std::string Map(const std::map<std::string, std::string>& items);

// Go's %v of a time.Duration: "4m0s", "1h2m3s", "1.5s", "300ms", "0s".
std::string Duration(std::chrono::milliseconds duration);

}  // namespace gofmt
}  // namespace zevo

// Lets fmt print an Error as its whole text.
template <>
struct fmt::formatter<zevo::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zevo::Error& error, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(error.What(), ctx);
  }
};
