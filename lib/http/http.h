// A small blocking HTTP(S) client over libcurl: one request, its status line,
// headers and body. Only http and https are spoken, redirects are followed
// only when asked, and every request can be bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/status.h"

namespace zevo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Bound for the whole exchange, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // Bound for connecting; zero means libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  bool follow_redirects = false;
  long max_redirects = 10;
};

struct Response {
  int status = 0;
  // "404 Not Found": the code and the reason phrase (the standard phrase
  // when the server sent none).
  std::string status_line;
  Headers headers;  // of the last response when redirects were followed
  std::string body;
  std::string effective_url;
  // Where a redirect that was not followed points, made absolute.
  std::string redirect_url;

  // The first value of a header (case-insensitive name); "" when absent.
  std::string Header(std::string_view name) const;
  bool Ok() const { return status >= 200 && status < 300; }
};

// Receives the body in pieces; an error aborts the transfer and is returned.
using BodySink = std::function<Status(std::string_view chunk)>;

// Performs the request. Any answer is a Response, whatever its status;
// transport failures are errors of kind ErrorKind::kTransport, and those that
// ran out of time also of kind ErrorKind::kTimedOut.
Result<Response> Do(const Request& request);
// The same, streaming the body to `sink` instead of keeping it.
Result<Response> Do(const Request& request, const BodySink& sink);

// Percent-encodes a text for use as one path segment of a URL.
std::string EscapePathSegment(std::string_view segment);

}  // namespace zevo::http
