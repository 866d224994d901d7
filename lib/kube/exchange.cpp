// One exchange over curl: where the request goes, the connection and its
// TLS trust, the request and its log lines, the bounds, and the answer or the
// failure below HTTP.
#include "lib/kube/exchange.h"

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/http/curl.h"
#include "lib/http/http.h"
#include "lib/klog/klog.h"
#include "lib/kube/impl.h"
#include "lib/kube/internal.h"
#include "lib/kube/redact.h"

namespace zevo::kube {

using detail::Exchange;
using detail::Is2xx;

namespace {

constexpr size_t kMaxLoggedBody = 10240;

std::string Truncate(std::string_view body) {
  if (body.size() <= kMaxLoggedBody) return std::string(body);
  return fmt::format("{} [truncated {} chars]", body.substr(0, kMaxLoggedBody),
                     body.size() - kMaxLoggedBody);
}

// Bodies of these resources hold credentials or secret data and are never logged.
bool SecretBearing(std::string_view path) {
  // Service instances carry the user's provisioning parameters (passwords).
  return path.find("/secrets") != std::string_view::npos ||
         path.find("/serviceinstances") != std::string_view::npos ||
         path.find("/oauthaccesstokens") != std::string_view::npos ||
         path.find("/tokenreviews") != std::string_view::npos ||
         path.find("/serviceaccounts/") != std::string_view::npos;
}

std::string QueryString(const Query& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    out += out.empty() ? "?" : "&";
    out += internal::Escape(k, true);
    out += "=";
    out += internal::Escape(v, true);
  }
  return out;
}

struct Transfer {
  const Exchange* exchange = nullptr;
  const http::EasyHandle* easy = nullptr;
  Response response;
  bool headers_done = false;
  bool sink_failed = false;
  std::size_t max_body = kMaxObjectBody;
  bool too_large = false;
};

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  http::HeaderLine line = http::ParseHeaderLine(std::string_view(data, n));
  switch (line.kind) {
    case http::HeaderLine::Kind::kStatus:
      t->response.headers.clear();
      t->headers_done = false;
      break;
    case http::HeaderLine::Kind::kEnd: {
      int code = t->easy->ResponseCode();
      t->response.status = code;
      // An interim answer (100 Continue) is followed by the real one.
      if (code >= 200 || code == 101) {
        t->headers_done = true;
        if (t->exchange->on_headers) t->exchange->on_headers(code);
      }
      break;
    }
    case http::HeaderLine::Kind::kField:
      t->response.headers.emplace_back(std::string(line.name), std::string(line.value));
      break;
    case http::HeaderLine::Kind::kOther:
      break;
  }
  return n;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->response.status == 0) t->response.status = t->easy->ResponseCode();
  if (t->exchange->on_body && Is2xx(t->response.status)) {
    if (!t->exchange->on_body(std::string_view(data, n))) {
      t->sink_failed = true;
      return 0;
    }
    return n;
  }
  if (n > t->max_body - t->response.body.size()) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, n);
  return n;
}

// A failure below HTTP, with its kinds; the client's secrets are masked in the text.
Error TransportError(CURLcode code, const std::string& detail, const std::string& method,
                     const std::string& url, const Client::Impl& impl) {
  Error error(ErrorKind::kTransport,
              impl.Mask(fmt::format("{} {}: {}", method, gofmt::Quote(url), detail)));
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      error.Mark(ErrorKind::kUntrustedCertificate);
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      error.Mark(ErrorKind::kTls);
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      error.Mark(ErrorKind::kConnect);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      error.Mark(ErrorKind::kTimedOut);
      break;
    default:
      break;
  }
  error.SetDetail("curl_code", std::int64_t{code});
  return error;
}

curl_blob Blob(const std::string& data) {
  return curl_blob{const_cast<char*>(data.data()), data.size(), CURL_BLOB_COPY};
}

}  // namespace

std::string Client::URL(std::string_view path, const Query& query) const {
  return impl_->host + std::string(path) + QueryString(query);
}

namespace {

// Where a request goes: its URL as logged, and as put on the wire (which
// differs when the server is named by tls-server-name).
struct Target {
  std::string url;
  std::string wire_url;
  std::string connect_to;  // "name:port:host:port" for CURLOPT_CONNECT_TO, or empty
};

Target TargetOf(const Client::Impl& impl, const Request& req) {
  Target target;
  target.url = impl.host + req.path + QueryString(req.query);
  target.wire_url = target.url;
  if (!impl.config.tls.server_name.empty() && impl.scheme == "https") {
    // Verify and name the server by tls-server-name while connecting to the real host.
    std::string real_host =
        impl.hostname.find(':') != std::string::npos ? "[" + impl.hostname + "]" : impl.hostname;
    target.wire_url = impl.scheme + "://" + impl.config.tls.server_name + ":" + impl.port +
                      impl.path_prefix + req.path + QueryString(req.query);
    target.connect_to =
        impl.config.tls.server_name + ":" + impl.port + ":" + real_host + ":" + impl.port;
  }
  return target;
}

// The connection: address, bounds, proxy, TLS trust and client certificate.
void SetConnection(http::EasyHandle& easy, Client::Impl& impl, const Exchange&,
                   const Credentials& creds, const Target& target) {
  easy.Set(CURLOPT_URL, target.wire_url.c_str());
  easy.Set(CURLOPT_NOSIGNAL, 1L);
  easy.Set(CURLOPT_FOLLOWLOCATION, 0L);
  easy.Set(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  easy.Set(CURLOPT_SHARE, impl.share);
  easy.Set(CURLOPT_USERAGENT, impl.config.user_agent.c_str());
  easy.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  easy.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  easy.Set(CURLOPT_CONNECTTIMEOUT_MS, long(impl.config.connect_timeout.count()));
  if (!target.connect_to.empty()) easy.SetList(CURLOPT_CONNECT_TO, {target.connect_to});
  // The proxy is chosen here, by the same rules as for streams; an empty
  // value keeps curl from consulting the environment itself. HTTPS goes
  // through a CONNECT tunnel, plain HTTP as absolute-form requests.
  std::string proxy =
      internal::ProxyFor(impl.config.proxy_url, impl.scheme, impl.hostname, impl.port);
  easy.Set(CURLOPT_PROXY, proxy.c_str());

  // TLS trust: the given authorities, else the system's. Blobs are copied.
  if (impl.config.tls.insecure) {
    easy.Set(CURLOPT_SSL_VERIFYPEER, 0L);
    easy.Set(CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    easy.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!impl.ca_pem.empty()) {
      curl_blob ca = Blob(impl.ca_pem);
      easy.Set(CURLOPT_CAINFO_BLOB, &ca);
    }
  }
  if (!creds.cert_pem.empty() && !creds.key_pem.empty()) {
    curl_blob cert = Blob(creds.cert_pem);
    curl_blob key = Blob(creds.key_pem);
    easy.Set(CURLOPT_SSLCERT_BLOB, &cert);
    easy.Set(CURLOPT_SSLCERTTYPE, "PEM");
    easy.Set(CURLOPT_SSLKEY_BLOB, &key);
    easy.Set(CURLOPT_SSLKEYTYPE, "PEM");
  }
}

// The request itself: headers, method and body. Returns the header lines
// sent besides Authorization, for the log.
std::vector<std::string> SetRequest(http::EasyHandle& easy, const Request& req,
                                    const Credentials& creds) {
  std::vector<std::string> header_lines;
  if (!req.accept.empty()) header_lines.push_back("Accept: " + req.accept);
  if (req.body) header_lines.push_back("Content-Type: " + req.content_type);
  header_lines.push_back("Expect:");
  for (const auto& line : header_lines) easy.AddHeader(line);
  if (!creds.authorization.empty()) easy.AddHeader("Authorization: " + creds.authorization);

  if (req.method == "GET") {
    easy.Set(CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    easy.Set(CURLOPT_NOBODY, 1L);
  } else {
    easy.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    easy.Set(CURLOPT_POSTFIELDS, req.body->data());
    easy.Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    easy.Set(CURLOPT_POSTFIELDS, "");
    easy.Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
  }
  return header_lines;
}

void LogRequest(const Client::Impl& impl, const Request& req, const Credentials& creds,
                const std::vector<std::string>& header_lines) {
  if (klog::V(7)) {
    std::string lines = "Request Headers:";
    for (const auto& line : header_lines) {
      if (line != "Expect:") lines += "\n    " + line;
    }
    if (!creds.authorization.empty()) {
      auto space = creds.authorization.find(' ');
      lines += "\n    Authorization: " + creds.authorization.substr(0, space) + " <masked>";
    }
    lines += "\n    User-Agent: " + impl.config.user_agent;
    klog::Infof(7, "{}", impl.Mask(lines));
  }
  if (req.body && klog::V(8)) {
    klog::Infof(8, "Request Body: {}",
                SecretBearing(req.path) ? std::string("[not logged]")
                                        : impl.Mask(Truncate(RedactedBody(*req.body))));
  }
}

void LogResponse(const Client::Impl& impl, const Request& req, const std::string& url,
                 const Response& response, long long ms) {
  klog::Infof(6, "{} {} {} in {} milliseconds", req.method, impl.Mask(url), response.status, ms);
  if (klog::V(9)) {
    std::string lines = "Response Headers:";
    for (const auto& [k, v] : response.headers) lines += "\n    " + k + ": " + v;
    klog::Infof(9, "{}", impl.Mask(lines));
  }
  if (!response.body.empty() && klog::V(8)) {
    klog::Infof(8, "Response Body: {}",
                SecretBearing(req.path) ? std::string("[not logged]")
                                        : impl.Mask(Truncate(RedactedBody(response.body))));
  }
}

// One exchange with the given credentials: set up, perform (ended at once
// by the exchange's stop token), and the outcome as a response or an error.
Result<Response> PerformOnce(Client::Impl& impl, const Exchange& ex, const Credentials& creds,
                             bool log) {
  const Request& req = *ex.request;
  Target target = TargetOf(impl, req);
  http::EasyHandle easy;
  if (!easy) return Fail("unable to create an HTTP handle: " + http::NoHandleReason());
  Transfer t;
  t.exchange = &ex;
  t.easy = &easy;
  easy.Set(CURLOPT_HEADERFUNCTION, HeaderCallback);
  easy.Set(CURLOPT_HEADERDATA, &t);
  easy.Set(CURLOPT_WRITEFUNCTION, WriteCallback);
  easy.Set(CURLOPT_WRITEDATA, &t);
  t.max_body = req.max_body > 0           ? req.max_body
               : impl.config.max_body > 0 ? impl.config.max_body
                                          : kMaxObjectBody;
  SetConnection(easy, impl, ex, creds, target);
  // Bounds: the start of every request; the silence and the whole of one
  // that is not a stream; a stream's whole only when its request asks.
  http::Watchdog watchdog;
  watchdog.answer = impl.config.answer_timeout;
  if (!ex.streaming) watchdog.silence = impl.config.silence_timeout;
  if (!ex.streaming || req.timeout) watchdog.total = req.timeout.value_or(impl.config.timeout);
  watchdog.Install(easy);
  std::vector<std::string> header_lines = SetRequest(easy, req, creds);
  if (log) LogRequest(impl, req, creds, header_lines);

  auto start = std::chrono::steady_clock::now();
  http::PerformResult result = http::Perform(easy, ex.stop);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();

  if (result.stopped) {
    if (log) {
      klog::Infof(6, "{} {} stopped after {} milliseconds", req.method, impl.Mask(target.url), ms);
    }
    return std::unexpected(Error(ErrorKind::kCancelled, "request cancelled"));
  }
  if (t.sink_failed) {
    return Response{t.response.status, "", t.response.headers};
  }
  if (t.too_large) {
    return Failf("{} {}: the answer is larger than the cap of {}", req.method,
                 gofmt::Quote(impl.Mask(target.url)), http::SizeText(t.max_body));
  }
  if (result.code != CURLE_OK) {
    const bool bound = watchdog.Tripped() != http::Watchdog::Bound::kNone;
    Error error = TransportError(bound ? CURLE_OPERATION_TIMEDOUT : result.code,
                                 bound ? watchdog.Describe() : easy.ErrorText(result.code),
                                 req.method, target.url, impl);
    if (log) klog::Infof(6, "{} {}  in {} milliseconds", req.method, impl.Mask(target.url), ms);
    return std::unexpected(std::move(error));
  }
  if (log) LogResponse(impl, req, target.url, t.response, ms);
  return std::move(t.response);
}

}  // namespace

namespace detail {

// One exchange with credential refresh on an authorization failure.
Result<Response> Perform(Client::Impl& impl, const Exchange& ex) {
  auto creds = impl.GetCredentials(false);
  if (!creds) return std::unexpected(Error(impl.Mask(creds.error().What())));
  auto response = PerformOnce(impl, ex, *creds, true);
  if (response && response->status == 401 && impl.CanRefresh()) {
    creds = impl.GetCredentials(true);
    if (!creds) return std::unexpected(Error(impl.Mask(creds.error().What())));
    response = PerformOnce(impl, ex, *creds, true);
  }
  if (!response) return response;
  if (!Is2xx(response->status)) {
    Error error = ResponseError(response->status, response->body);
    return std::unexpected(Error::Api(error.Status(), error.Reason(), impl.Mask(error.Message())));
  }
  return response;
}

}  // namespace detail

}  // namespace zevo::kube
