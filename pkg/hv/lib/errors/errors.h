// The login library's own error record and two of its message texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::hv::lib::errors {

// A message with an optional cause. Its text is the message, followed by
// "; caused by: " and the cause's text when the cause has one.
class InternalError {
 public:
  explicit InternalError(std::string message) : message_(std::move(message)) {}
  InternalError& WithCause(Error cause);
  std::string Text() const;
  // As an error value: the text as its message, the cause's API status kept.
  Error ToError() const;

 private:
  std::string message_;
  std::optional<Error> cause_;
};

// "KUBECONFIG is set to a file that cannot be created or modified: FILE",
// caused by the write error.
Error ErrKubeConfigNotWriteable(const std::string& file, const Error& cause);

// The hint for a user without projects: ask an administrator, or, when the
// user may request projects, "<command> new-project <projectname>".
std::string NoProjectsExistMessage(bool can_request, std::string_view command_name);

}  // namespace zevo::hv::lib::errors
