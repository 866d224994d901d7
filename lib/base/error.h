// The error value every fallible operation returns, and the Go-style text
// helpers that user-facing messages are written with.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zevo {

// An error: a message plus the cause it wraps. Cluster errors also carry the
// HTTP status and the API reason ("NotFound", "Conflict", ...), found anywhere
// in the chain. Copying is cheap: causes are shared.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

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

  // HTTP status and API reason from the first level of the chain that has one;
  // 0 and "" when none does.
  int Status() const;
  const std::string& Reason() const;
  bool IsNotFound() const { return Status() == 404 || Reason() == "NotFound"; }
  bool IsAlreadyExists() const { return Reason() == "AlreadyExists"; }
  bool IsConflict() const { return Status() == 409 && Reason() == "Conflict"; }
  bool IsForbidden() const { return Status() == 403 || Reason() == "Forbidden"; }
  bool IsUnauthorized() const { return Status() == 401 || Reason() == "Unauthorized"; }

  // Extra machine-readable detail, for callers that need more than text.
  Error& SetDetail(std::string key, std::string value);
  const std::string* Detail(std::string_view key) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int status_ = 0;
  std::string reason_;
  std::map<std::string, std::string, std::less<>> details_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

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
