// Errors shared by the client's waits.
#include "pkg/hvclient/internal.h"

namespace zevo::hvclient::internal {

Error CancelledError(std::string message) {
  Error error(std::move(message));
  error.SetDetail("cancelled", "true");
  return error;
}

Error TimeoutError(std::string message) {
  Error error(std::move(message));
  error.SetDetail("timeout", "true");
  return error;
}

bool IsCancelled(const Error& error) {
  for (const Error* at = &error; at != nullptr; at = at->Cause()) {
    if (at->Detail("cancelled") != nullptr) return true;
  }
  return false;
}

bool IsTimeout(const Error& error) {
  for (const Error* at = &error; at != nullptr; at = at->Cause()) {
    if (at->Detail("timeout") != nullptr) return true;
  }
  return false;
}

}  // namespace zevo::hvclient::internal

namespace zevo::hvclient {

bool IsWaitCancelled(const Error& error) { return internal::IsCancelled(error); }
bool IsWaitTimeout(const Error& error) { return internal::IsTimeout(error); }

}  // namespace zevo::hvclient
