// The API error of a failed answer: from its Status document, or from the
// status code and body when it carries none.
#include <string>
#include <string_view>

#include "lib/httpstatus/status.h"
#include "lib/kube/client.h"
#include "lib/kube/impl.h"

namespace zevo::kube {

namespace {

// The reason of an error answer that carries no Status document.
std::string ReasonForStatus(int status) {
  std::string_view reason = http::StatusReason(status);
  if (!reason.empty()) return std::string(reason);
  return status >= 500 ? "InternalError" : "Unknown";
}

std::string DefaultMessage(int status) {
  switch (status) {
    case 400:
      return "the server rejected our request for an unknown reason";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "the server could not find the requested resource";
    case 405:
      return "the server does not allow this method on the requested resource";
    case 409:
      return "the server reported a conflict";
    case 410:
      return "the server has asked for the client to provide credentials";
    case 422:
      return "the server rejected our request due to an error in our request";
    case 429:
      return "the server has received too many requests and has asked us to try again later";
    case 503:
      return "the server is currently unable to handle the request";
    case 504:
      return "the server was unable to return a response in the time allotted";
    default:
      return fmt::format(
          "the server responded with the status code {} but did not return more information",
          status);
  }
}

}  // namespace

Error StatusError(const json& status, int http_status) {
  int code = http_status;
  std::string reason;
  std::string message;
  if (status.is_object()) {
    if (status.contains("code") && status["code"].is_number_integer())
      code = status["code"].get<int>();
    if (status.contains("reason") && status["reason"].is_string())
      reason = status["reason"].get<std::string>();
    if (status.contains("message") && status["message"].is_string())
      message = status["message"].get<std::string>();
  }
  if (reason.empty() && code != 0) reason = ReasonForStatus(code);
  if (message.empty()) message = code != 0 ? DefaultMessage(code) : "unknown error";
  return Error::Api(code, reason, message);
}

Error ResponseError(int status, const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_object() && (parsed.value("kind", "") == "Status" || parsed.contains("reason"))) {
    return StatusError(parsed, status);
  }
  std::string message = DefaultMessage(status);
  std::string text = body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (!text.empty() && text.size() <= 1024 && status != 404) {
    message =
        status >= 500
            ? fmt::format("an error on the server ({}) has prevented the request from succeeding",
                          gofmt::Quote(text))
            : text;
  }
  return Error::Api(status, ReasonForStatus(status), message);
}

}  // namespace zevo::kube
