/*
 * Builds the login library's error texts. InternalError joins a message with its cause and turns
 * the two into an Error, which is how the kubeconfig write failure is made; the hint about
 * projects is plain text.
 */
#include "pkg/hv/lib/errors/errors.h"

namespace zevo::hv::lib::errors {

// Returns the object itself so that calls can be chained; a second call replaces the earlier
// cause.
InternalError& InternalError::WithCause(Error cause) {
  cause_ = std::move(cause);
  return *this;
}

std::string InternalError::Text() const {
  if (!cause_) return message_;
  std::string cause = cause_->What();
  return cause.empty() ? message_ : message_ + "; caused by: " + cause;
}

Error InternalError::ToError() const {
  Error error(Text());
  // An errno number in the cause is copied over and marks the result as a system error.
  if (auto err = cause_ ? cause_->NumberDetail(kErrnoDetail) : std::nullopt) {
    error.Mark(ErrorKind::kSystem).SetDetail(std::string(kErrnoDetail), *err);
  }
  return error;
}

Error ErrKubeConfigNotWriteable(const std::string& file, const Error& cause) {
  return InternalError(
             fmt::format("KUBECONFIG is set to a file that cannot be created or modified: {}",
                         file))
      .WithCause(cause)
      .ToError();
}

std::string NoProjectsExistMessage(bool can_request, std::string_view command_name) {
  if (!can_request) {
    return "You don't have any projects. Contact your system administrator to request a "
           "project.\n";
  }
  return fmt::format(
      "You don't have any projects. You can try to create a new project, by running\n\n"
      "    {} new-project <projectname>\n\n",
      command_name);
}

}  // namespace zevo::hv::lib::errors
