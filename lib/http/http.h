// A small blocking HTTP(S) client over libcurl: one request, its status line,
// headers and body. Only http and https are spoken, redirects are followed
// only when asked, and every request can be bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/status.h"

namespace zevo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How the server's certificate is checked and which client certificate is
// shown. Empty authorities: the system's trusted roots.
struct Tls {
  bool insecure = false;   // no verification at all; only when a caller says so
  std::string ca_pem{};    // trusted authorities (PEM)
  std::string cert_pem{};  // client certificate and key (PEM), both or neither
  std::string key_pem{};
};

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
  Tls tls{};
  // Basic credentials (user name, password) sent to the host of `url` only,
  // never along a redirect.
  std::optional<std::pair<std::string, std::string>> basic_auth{};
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

// Why an exchange failed below HTTP, from the network and TLS stacks: the
// X.509 verification result for certificates, the first record the server
// sent for a peer that does not speak TLS. The errors are also marked with
// the matching ErrorKind (kTransport, kConnect, kTls, kUntrustedCertificate,
// kTimedOut).
enum class Failure {
  kNone,                // not a transport failure (or not one of this library)
  kNetwork,             // refused, unreachable, unknown host, connection lost
  kTimeout,             // ran out of time
  kHostnameMismatch,    // the certificate does not name the host
  kUnknownAuthority,    // the chain ends at no trusted authority
  kInvalidCertificate,  // expired, not yet valid, unusable or malformed
  kNotTls,              // the server's first record is not a TLS record
  kTls,                 // any other TLS handshake failure
  kOther,
};
Failure FailureOf(const Error& error);
// Whether the failure is one of the three certificate kinds.
bool IsCertificateFailure(Failure failure);

// Percent-encodes a text for use as one path segment of a URL.
std::string EscapePathSegment(std::string_view segment);

}  // namespace zevo::http
