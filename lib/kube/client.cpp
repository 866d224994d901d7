#include "lib/kube/client.h"

#include <curl/curl.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <thread>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/http/curl.h"
#include "lib/http/status.h"
#include "lib/klog/klog.h"
#include "lib/kube/impl.h"
#include "lib/kube/internal.h"
#include "lib/kube/redact.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::kube {

std::string EscapeFieldSelectorValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == ',' || c == '=') out += '\\';
    out += c;
  }
  return out;
}

ListOptions SelectName(std::string_view name) {
  ListOptions options;
  options.field_selector = "metadata.name=" + EscapeFieldSelectorValue(name);
  return options;
}

ListOptions SelectLabels(std::string selector) {
  ListOptions options;
  options.label_selector = std::move(selector);
  return options;
}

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

bool Is2xx(int status) { return status >= 200 && status < 300; }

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

}  // namespace

// ---- paths and options -----------------------------------------------------

std::string ResourcePath::Path() const {
  std::string out = group.empty() ? "/api/" + internal::Escape(version, false)
                                  : "/apis/" + internal::Escape(group, false) + "/" +
                                        internal::Escape(version, false);
  if (!ns.empty()) out += "/namespaces/" + internal::Escape(ns, false);
  if (!resource.empty()) out += "/" + internal::Escape(resource, false);
  if (!name.empty()) out += "/" + internal::Escape(name, false);
  if (!subresource.empty()) out += "/" + internal::Escape(subresource, false);
  return out;
}

ResourcePath ResourcePath::WithName(std::string object_name) const {
  ResourcePath p = *this;
  p.name = std::move(object_name);
  return p;
}

ResourcePath ResourcePath::Sub(std::string sub) const {
  ResourcePath p = *this;
  p.subresource = std::move(sub);
  return p;
}

Query ListQuery(const ListOptions& o) {
  Query q;
  if (!o.label_selector.empty()) q.emplace_back("labelSelector", o.label_selector);
  if (!o.field_selector.empty()) q.emplace_back("fieldSelector", o.field_selector);
  if (!o.resource_version.empty()) q.emplace_back("resourceVersion", o.resource_version);
  if (o.timeout_seconds) q.emplace_back("timeoutSeconds", std::to_string(*o.timeout_seconds));
  if (o.limit) q.emplace_back("limit", std::to_string(*o.limit));
  if (!o.continue_token.empty()) q.emplace_back("continue", o.continue_token);
  if (o.allow_watch_bookmarks) q.emplace_back("allowWatchBookmarks", "true");
  return q;
}

Query LogOptions::ToQuery() const {
  Query q;
  if (!container.empty()) q.emplace_back("container", container);
  if (follow) q.emplace_back("follow", "true");
  if (previous) q.emplace_back("previous", "true");
  if (timestamps) q.emplace_back("timestamps", "true");
  if (tail_lines) q.emplace_back("tailLines", std::to_string(*tail_lines));
  if (since_seconds) q.emplace_back("sinceSeconds", std::to_string(*since_seconds));
  if (limit_bytes) q.emplace_back("limitBytes", std::to_string(*limit_bytes));
  return q;
}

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

// ---- shared state -----------------------------------------------------------

Client::Impl::~Impl() {
  if (share != nullptr) curl_share_cleanup(share);
}

void Client::Impl::AddSecret(const std::string& secret) {
  if (secret.size() < 4) return;
  std::lock_guard lock(secrets_mutex);
  for (const auto& s : secrets) {
    if (s == secret) return;
  }
  secrets.push_back(secret);
  // Longest first, so that a secret containing another is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string Client::Impl::Mask(std::string text) const {
  std::lock_guard lock(secrets_mutex);
  return internal::Mask(std::move(text), secrets);
}

Result<Credentials> Client::Impl::GetCredentials(bool refresh) {
  Credentials creds;
  creds.cert_pem = cert_pem;
  creds.key_pem = key_pem;
  if (config.exec) {
    std::lock_guard lock(cred_mutex);
    bool expired = plugin_expiry && std::chrono::system_clock::now() >= *plugin_expiry;
    if (refresh || expired || !plugin_creds) {
      auto got = RunExecPlugin(*config.exec, config);
      if (!got) return std::unexpected(got.error());
      Credentials fresh;
      if (!got->token.empty()) {
        AddSecret(got->token);
        fresh.authorization = "Bearer " + got->token;
      }
      if (!got->key_pem.empty()) {
        AddSecret(got->key_pem);
        fresh.cert_pem = got->cert_pem;
        fresh.key_pem = got->key_pem;
      }
      plugin_creds = fresh;
      plugin_expiry = got->expiry;
    }
    if (!plugin_creds->authorization.empty()) creds.authorization = plugin_creds->authorization;
    if (!plugin_creds->key_pem.empty()) {
      creds.cert_pem = plugin_creds->cert_pem;
      creds.key_pem = plugin_creds->key_pem;
    }
    if (!creds.authorization.empty() || !creds.key_pem.empty()) return creds;
  }
  if (config.auth_provider) {
    if (config.auth_provider->name != "oidc") {
      return Failf("no Auth Provider found for name {}", gofmt::Quote(config.auth_provider->name));
    }
    auto it = config.auth_provider->config.find("id-token");
    if (it == config.auth_provider->config.end() || it->second.empty()) {
      return Fail("oidc auth provider: the kubeconfig holds no id-token; log in again");
    }
    AddSecret(it->second);
    creds.authorization = "Bearer " + it->second;
    return creds;
  }
  if (!config.bearer_token_file.empty()) {
    auto token = fsutil::ReadFile(config.bearer_token_file);
    if (token) {
      std::string t = *token;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
      if (!t.empty()) {
        AddSecret(t);
        creds.authorization = "Bearer " + t;
        return creds;
      }
    } else if (config.bearer_token.empty()) {
      return WrapFail(token.error(), "reading the token file");
    }
  }
  if (!config.bearer_token.empty()) {
    creds.authorization = "Bearer " + config.bearer_token;
    return creds;
  }
  if (!config.username.empty() || !config.password.empty()) {
    std::string basic = Base64Encode(config.username + ":" + config.password);
    AddSecret(basic);
    creds.authorization = "Basic " + basic;
  }
  return creds;
}

// ---- one exchange over curl ---------------------------------------------------

namespace {

struct Exchange {
  const Request* request = nullptr;
  std::stop_token stop;
  // Receives the body of a 2xx answer as it arrives; false aborts. Without it
  // the body is collected.
  std::function<bool(std::string_view)> on_body;
  // Called once the status and headers of the answer are in.
  std::function<void(int status)> on_headers;
  bool streaming = false;  // no whole-request bound
};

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

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Client::Impl*>(user)->share_mutexes[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<Client::Impl*>(user)->share_mutexes[data].unlock();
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

// ---- the client ---------------------------------------------------------------

Result<Client> Client::New(RestConfig config) {
  http::GlobalInit();
  auto impl = std::make_shared<Impl>();
  std::string host = config.host;
  if (host.empty()) return Fail("invalid configuration: no server address given");
  if (host.find("://") == std::string::npos) host = "https://" + host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  auto scheme_end = host.find("://");
  impl->scheme = host.substr(0, scheme_end);
  if (impl->scheme != "https" && impl->scheme != "http") {
    return Failf("invalid server address {}: the scheme must be http or https",
                 gofmt::Quote(config.host));
  }
  std::string rest = host.substr(scheme_end + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  impl->path_prefix = slash == std::string::npos ? "" : rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return Failf("invalid server address {}", gofmt::Quote(config.host));
  }
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos)
      return Failf("invalid server address {}", gofmt::Quote(config.host));
    impl->hostname = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      impl->port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    impl->hostname = authority.substr(0, colon);
    if (colon != std::string::npos) impl->port = authority.substr(colon + 1);
  }
  if (impl->port.empty()) impl->port = impl->scheme == "https" ? "443" : "80";
  impl->host = host;

  auto pems = internal::ReadTlsPems(config.tls);
  if (!pems) return std::unexpected(pems.error());
  impl->ca_pem = std::move(pems->ca);
  impl->cert_pem = std::move(pems->cert);
  impl->key_pem = std::move(pems->key);
  if (impl->cert_pem.empty() != impl->key_pem.empty()) {
    return Fail(
        "invalid configuration: a client certificate needs its key, and a key its certificate");
  }
  impl->AddSecret(config.bearer_token);
  impl->AddSecret(config.password);
  impl->AddSecret(impl->key_pem);
  if (!config.username.empty() || !config.password.empty()) {
    impl->AddSecret(Base64Encode(config.username + ":" + config.password));
  }
  // Credentials inside proxy addresses.
  for (const std::string& proxy :
       {config.proxy_url, std::string(std::getenv("HTTPS_PROXY") ? std::getenv("HTTPS_PROXY") : ""),
        std::string(std::getenv("https_proxy") ? std::getenv("https_proxy") : ""),
        std::string(std::getenv("HTTP_PROXY") ? std::getenv("HTTP_PROXY") : ""),
        std::string(std::getenv("http_proxy") ? std::getenv("http_proxy") : "")}) {
    auto scheme_end = proxy.find("://");
    std::string authority = proxy.substr(scheme_end == std::string::npos ? 0 : scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    if (auto at = authority.rfind('@'); at != std::string::npos) {
      std::string userinfo = authority.substr(0, at);
      impl->AddSecret(userinfo);
      impl->AddSecret(Base64Encode(userinfo));
      if (auto colon = userinfo.find(':'); colon != std::string::npos)
        impl->AddSecret(userinfo.substr(colon + 1));
    }
  }
  if (config.auth_provider) {
    for (const auto& [k, v] : config.auth_provider->config) {
      if (k.find("token") != std::string::npos || k.find("secret") != std::string::npos)
        impl->AddSecret(v);
    }
  }

  impl->share = curl_share_init();
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  impl->config = std::move(config);
  return Client(std::move(impl));
}

const RestConfig& Client::Config() const { return impl_->config; }
const std::string& Client::Host() const { return impl_->host; }

Result<Response> Client::Do(const Request& request, std::stop_token stop) const {
  Exchange ex;
  ex.request = &request;
  ex.stop = stop;
  return detail::Perform(*impl_, ex);
}

Result<std::string> Client::GetRaw(std::string_view path, std::stop_token stop) const {
  Request req;
  req.path = std::string(path);
  req.accept = "application/json, */*";
  req.max_body = kMaxDiscoveryBody;
  auto response = Do(req, stop);
  if (!response) return std::unexpected(response.error());
  return std::move(response->body);
}

namespace {

Result<json> ParseBody(const Response& response) {
  if (response.body.empty()) return json::object();
  json parsed = json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) return Fail("the server answered with a body that is not JSON");
  return parsed;
}

Result<json> JsonCall(const Client& client, std::string method, const ResourcePath& path,
                      Query query, std::optional<std::string> body,
                      std::string content_type = "application/json") {
  Request req;
  req.method = std::move(method);
  req.path = path.Path();
  req.query = std::move(query);
  req.body = std::move(body);
  req.content_type = std::move(content_type);
  auto response = client.Do(req);
  if (!response) return std::unexpected(response.error());
  return ParseBody(*response);
}

json DeleteBody(const DeleteOptions& o) {
  json body = {{"kind", "DeleteOptions"}, {"apiVersion", "v1"}};
  if (!o.propagation_policy.empty()) body["propagationPolicy"] = o.propagation_policy;
  if (o.grace_period_seconds) body["gracePeriodSeconds"] = *o.grace_period_seconds;
  if (!o.precondition_uid.empty()) body["preconditions"]["uid"] = o.precondition_uid;
  if (!o.precondition_resource_version.empty())
    body["preconditions"]["resourceVersion"] = o.precondition_resource_version;
  if (o.dry_run) body["dryRun"] = json::array({"All"});
  return body;
}

// How an object is named in an error about it: its kind and name.
std::string ObjectName(const ResourcePath& path, const json& object) {
  std::string kind = object.contains("kind") && object["kind"].is_string()
                         ? object["kind"].get<std::string>()
                         : path.resource;
  std::string name = path.name;
  if (object.contains("metadata") && object["metadata"].is_object()) {
    const auto& metadata = object["metadata"];
    if (metadata.contains("name") && metadata["name"].is_string()) {
      name = metadata["name"].get<std::string>();
    } else if (metadata.contains("generateName") && metadata["generateName"].is_string()) {
      name = metadata["generateName"].get<std::string>();
    }
  }
  return kind + " " + gofmt::Quote(name);
}

}  // namespace

Result<json> Client::Get(const ResourcePath& path, const Query& query) const {
  return JsonCall(*this, "GET", path, query, std::nullopt);
}

Result<json> Client::List(const ResourcePath& path, const ListOptions& options) const {
  ResourcePath collection = path;
  collection.name.clear();
  return JsonCall(*this, "GET", collection, ListQuery(options), std::nullopt);
}

Result<json> Client::Create(const ResourcePath& path, const json& object) const {
  ResourcePath collection = path;
  if (collection.subresource.empty()) collection.name.clear();
  auto body = yamljson::Dump(object, ObjectName(path, object));
  if (!body) return std::unexpected(body.error());
  return JsonCall(*this, "POST", collection, {}, std::move(*body));
}

Result<json> Client::Update(const ResourcePath& path, const json& object) const {
  ResourcePath target = path;
  if (target.name.empty() && object.contains("metadata") && object["metadata"].contains("name") &&
      object["metadata"]["name"].is_string()) {
    target.name = object["metadata"]["name"].get<std::string>();
  }
  if (target.name.empty()) return Fail("an update needs the name of the object");
  auto body = yamljson::Dump(object, ObjectName(target, object));
  if (!body) return std::unexpected(body.error());
  return JsonCall(*this, "PUT", target, {}, std::move(*body));
}

Result<json> Client::Patch(const ResourcePath& path, PatchType type, std::string_view patch) const {
  if (path.name.empty()) return Fail("a patch needs the name of the object");
  const char* content_type = "application/json-patch+json";
  Query query;
  switch (type) {
    case PatchType::kJson:
      content_type = "application/json-patch+json";
      break;
    case PatchType::kMerge:
      content_type = "application/merge-patch+json";
      break;
    case PatchType::kStrategicMerge:
      content_type = "application/strategic-merge-patch+json";
      break;
    case PatchType::kApply:
      content_type = "application/apply-patch+yaml";
      query.emplace_back("fieldManager", Config().user_agent);
      break;
  }
  return JsonCall(*this, "PATCH", path, std::move(query), std::string(patch), content_type);
}

Result<json> Client::Delete(const ResourcePath& path, const DeleteOptions& options) const {
  if (path.name.empty()) return Fail("a delete needs the name of the object; use DeleteCollection");
  return JsonCall(*this, "DELETE", path, {}, DeleteBody(options).dump());
}

Status Client::DeleteCollection(const ResourcePath& path, const ListOptions& list,
                                const DeleteOptions& options) const {
  ResourcePath collection = path;
  collection.name.clear();
  auto result = JsonCall(*this, "DELETE", collection, ListQuery(list), DeleteBody(options).dump());
  if (!result) return std::unexpected(result.error());
  return {};
}

// ---- streams --------------------------------------------------------------------

Status Client::Stream(const Request& request, stream::Writer& sink, std::stop_token stop) const {
  Exchange ex;
  ex.request = &request;
  ex.stop = stop;
  ex.streaming = true;
  std::optional<Error> sink_error;
  ex.on_body = [&](std::string_view data) {
    auto s = sink.Write(data);
    if (!s) {
      sink_error = s.error();
      return false;
    }
    return true;
  };
  auto response = detail::Perform(*impl_, ex);
  if (sink_error) return std::unexpected(*sink_error);
  if (!response) {
    if (response.error().Is(ErrorKind::kCancelled)) return {};
    return std::unexpected(response.error());
  }
  return {};
}

Status Client::StreamLogs(const ResourcePath& path, const Query& query, stream::Writer& sink,
                          std::stop_token stop) const {
  ResourcePath log_path = path;
  if (log_path.subresource.empty()) log_path.subresource = "log";
  Request req;
  req.path = log_path.Path();
  req.query = query;
  req.accept = "*/*";
  return Stream(req, sink, stop);
}

// ---- watches --------------------------------------------------------------------

struct Watcher::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<WatchEvent> events;
  bool opened = false;  // the server accepted the watch
  bool done = false;    // the reading thread has finished
  std::optional<Error> error;
  std::stop_source stop_source;
  std::string partial;  // bytes of an incomplete line
  std::jthread thread;
};

Watcher::Watcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&& other) noexcept {
  if (this != &other) {
    Stop();
    if (state_ && state_->thread.joinable()) state_->thread.join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Watcher::~Watcher() {
  if (!state_) return;
  Stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::optional<WatchEvent> Watcher::Next(std::chrono::steady_clock::time_point deadline) {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  auto ready = [&] { return !state_->events.empty() || state_->done; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    state_->cv.wait(lock, ready);
  } else if (!state_->cv.wait_until(lock, deadline, ready)) {
    return std::nullopt;
  }
  if (state_->events.empty()) return std::nullopt;
  WatchEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

bool Watcher::Ended() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done && state_->events.empty();
}

std::optional<Error> Watcher::EndError() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

void Watcher::Stop() {
  if (state_) state_->stop_source.request_stop();
}

Result<Watcher> Client::Watch(const ResourcePath& path, const ListOptions& options,
                              std::stop_token stop) const {
  auto state = std::make_shared<Watcher::State>();
  ResourcePath collection = path;
  Query query = ListQuery(options);
  if (!collection.name.empty()) {
    // A watch of one object is a watch of the collection with a name selector.
    bool has_field = false;
    for (auto& [k, v] : query) {
      if (k == "fieldSelector") {
        v += ",metadata.name=" + collection.name;
        has_field = true;
      }
    }
    if (!has_field) query.emplace_back("fieldSelector", "metadata.name=" + collection.name);
    collection.name.clear();
  }
  query.emplace_back("watch", "true");
  auto request = std::make_shared<Request>();
  request->path = collection.Path();
  request->query = std::move(query);
  auto impl = impl_;

  state->thread = std::jthread([state, request, impl, stop](std::stop_token) {
    std::stop_callback outer(stop, [state] { state->stop_source.request_stop(); });
    Exchange ex;
    ex.request = request.get();
    ex.stop = state->stop_source.get_token();
    ex.streaming = true;
    ex.on_headers = [&](int status) {
      if (Is2xx(status)) {
        std::lock_guard lock(state->mutex);
        state->opened = true;
        state->cv.notify_all();
      }
    };
    std::optional<Error> decode_error;
    const std::size_t max_event =
        impl->config.max_body > 0 ? impl->config.max_body : kMaxObjectBody;
    ex.on_body = [&](std::string_view data) {
      std::lock_guard lock(state->mutex);
      state->partial.append(data);
      size_t start = 0;
      size_t nl;
      while ((nl = state->partial.find('\n', start)) != std::string::npos) {
        std::string_view line(state->partial.data() + start, nl - start);
        start = nl + 1;
        if (line.find_first_not_of(" \r\t") == std::string_view::npos) continue;
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("type")) {
          decode_error = Error("unable to decode an event from the watch stream");
          return false;
        }
        WatchEvent event;
        event.type = parsed["type"].is_string() ? parsed["type"].get<std::string>() : "";
        event.object = parsed.contains("object") ? std::move(parsed["object"]) : json(nullptr);
        state->events.push_back(std::move(event));
      }
      state->partial.erase(0, start);
      state->cv.notify_all();
      if (state->partial.size() > max_event) {
        decode_error = Error(fmt::format("an event of the watch of {} is larger than the cap of {}",
                                         request->path, http::SizeText(max_event)));
        return false;
      }
      return true;
    };
    auto response = detail::Perform(*impl, ex);
    std::lock_guard lock(state->mutex);
    if (decode_error) {
      state->error = decode_error;
    } else if (!response && !response.error().Is(ErrorKind::kCancelled)) {
      state->error = response.error();
    }
    if (state->opened) klog::Infof(6, "Watch of {} ended", request->path);
    state->done = true;
    state->cv.notify_all();
  });

  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return state->opened || state->done; });
  if (!state->opened && state->error) {
    Error error = *state->error;
    lock.unlock();
    state->thread.join();
    return std::unexpected(error);
  }
  lock.unlock();
  return Watcher(state);
}

// ---- terminal sizes and ports -----------------------------------------------------

void TerminalSizeQueue::Push(TerminalSize size) {
  std::lock_guard lock(mutex_);
  sizes_.push_back(size);
  cv_.notify_all();
}

void TerminalSizeQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

std::optional<TerminalSize> TerminalSizeQueue::Next(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, stop, [&] { return !sizes_.empty() || closed_; });
  if (sizes_.empty()) return std::nullopt;
  TerminalSize size = sizes_.front();
  sizes_.erase(sizes_.begin());
  return size;
}

Result<PortPair> ParsePortPair(std::string_view text) {
  auto parse = [](std::string_view part, bool allow_zero) -> std::optional<uint16_t> {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || p != part.data() + part.size() || value > 65535) return std::nullopt;
    if (value == 0 && !allow_zero) return std::nullopt;
    return uint16_t(value);
  };
  auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    auto port = parse(text, false);
    if (!port) return Failf("invalid port {}", gofmt::Quote(text));
    return PortPair{*port, *port};
  }
  std::string_view local = text.substr(0, colon);
  std::string_view remote = text.substr(colon + 1);
  auto remote_port = parse(remote, false);
  if (!remote_port) return Failf("invalid remote port in {}", gofmt::Quote(text));
  if (local.empty()) return PortPair{0, *remote_port};
  auto local_port = parse(local, true);
  if (!local_port) return Failf("invalid local port in {}", gofmt::Quote(text));
  return PortPair{*local_port, *remote_port};
}

}  // namespace zevo::kube
