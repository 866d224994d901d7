// A small blocking HTTP(S) client over libcurl: one request, its status line,
// headers and body. Only http and https are spoken, redirects are followed
// only when asked and only so many times, every request is bounded in time
// and every answer in size.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/httpstatus/status.h"

namespace zevo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How long a peer may keep us waiting. Every client of the program (cluster,
// Docker engine, downloads, update check) starts from these.
struct Bounds {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // From the last byte of the request to the first of the answer.
  std::chrono::milliseconds answer = std::chrono::seconds(30);
  // The longest time without a byte once the answer has begun.
  std::chrono::milliseconds silence = std::chrono::seconds(30);
  // A whole exchange that is not a stream.
  std::chrono::milliseconds total = std::chrono::seconds(60);
};
// The process's bounds: the values above unless SetDefaultBounds changed them.
Bounds DefaultBounds();
void SetDefaultBounds(const Bounds& bounds);
// `bounds` with the answer, silence and total bounds raised to at least
// `at_least` (a user's longer time-out setting never shortens them).
Bounds RaiseBounds(Bounds bounds, std::chrono::milliseconds at_least);

// The most redirects a request follows (also the bound of a caller's own
// redirect loop).
inline constexpr long kMaxRedirects = 10;
// The largest answer a request keeps by default.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{64} << 20;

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
  // Bound for the whole exchange, body included; zero: DefaultBounds().total.
  std::chrono::milliseconds timeout{0};
  // Bound for connecting; zero: DefaultBounds().connect.
  std::chrono::milliseconds connect_timeout{0};
  // Bounds on the wait for the answer and on silence; zero: the defaults.
  std::chrono::milliseconds answer_timeout{0};
  std::chrono::milliseconds silence_timeout{0};
  // The largest body taken (kept, or handed to a sink); past it the request
  // fails with an error naming the URL and the cap. Zero: kDefaultMaxBody.
  std::size_t max_body = 0;
  bool follow_redirects = false;
  long max_redirects = kMaxRedirects;
  // With follow_redirects: only redirects to the origin (scheme, host and
  // port) of `url` are followed; one elsewhere is an error.
  bool same_origin_redirects = false;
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
// ran out of time also of kind ErrorKind::kTimedOut (the text says which
// bound). An answer past the size cap is an error naming the cap.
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

// "64 MiB", "512 KiB", "100 B": a size cap as messages name it.
std::string SizeText(std::size_t bytes);

// Percent-encodes a text for use as one path segment of a URL.
std::string EscapePathSegment(std::string_view segment);

}  // namespace zevo::http
