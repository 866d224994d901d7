/*
 * Turns a Request into one or more libcurl exchanges and gives back a Response, or an Error that
 * carries a Failure number. Both Do overloads enter the internal Perform, which makes a single
 * PerformOne call or, for same-origin redirects, loops over it under one deadline. PerformOne
 * configures a fresh handle whose callbacks fill a Transfer and a TlsObservation, and reads both
 * after the transfer to choose the outcome. The TLS callbacks find their observation through a
 * thread-local pointer set just around the transfer. Default time bounds are shared by the process
 * under a mutex.
 */
#include "lib/http/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "lib/base/strings.h"
#include "lib/http/curl.h"
#include "lib/neturl/neturl.h"

namespace zevo::http {
namespace {

constexpr std::string_view kFailureDetail = "http_failure";

// What the TLS stack saw during one handshake. The callbacks run inside the
// transfer on the calling thread, so a thread-local pointer finds the
// exchange they belong to.
struct TlsObservation {
  std::string host;              // the name or address the certificate must carry
  int verify_error = X509_V_OK;  // first X.509 verification failure
  bool first_record_seen = false;
  bool not_tls = false;  // the first record had no TLS content type
};
thread_local TlsObservation* g_observation = nullptr;

// The TLS library's functions the callbacks below call, taken from the one
// libcurl loaded: the context and store they are handed belong to it, not to
// the TLS code the program links for its own uses (WebSockets, keys).
struct CurlTls {
  decltype(&SSL_CTX_set_msg_callback) set_msg_callback;
  decltype(&SSL_CTX_get_verify_mode) get_verify_mode;
  decltype(&SSL_CTX_get0_param) get0_param;
  decltype(&SSL_CTX_set_verify) set_verify;
  decltype(&X509_VERIFY_PARAM_set1_ip_asc) set1_ip_asc;
  decltype(&X509_VERIFY_PARAM_set1_host) set1_host;
  decltype(&X509_STORE_CTX_get_error) store_error;
  decltype(&X509_verify_cert_error_string) error_string;

  // The table is used all or nothing: one missing symbol leaves a null slot, and OnSslContext then
  // installs no callbacks.
  bool Complete() const {
    return set_msg_callback && get_verify_mode && get0_param && set_verify && set1_ip_asc &&
           set1_host && store_error && error_string;
  }
};

const CurlTls& Tls() {
  // A function-local static, so the lookups run once even when several threads make their first
  // request together.
  static const CurlTls tls = [] {
    auto get = [](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(CurlSymbol(name));
    };
    CurlTls t{};
    get(t.set_msg_callback, "SSL_CTX_set_msg_callback");
    get(t.get_verify_mode, "SSL_CTX_get_verify_mode");
    get(t.get0_param, "SSL_CTX_get0_param");
    get(t.set_verify, "SSL_CTX_set_verify");
    get(t.set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
    get(t.set1_host, "X509_VERIFY_PARAM_set1_host");
    get(t.store_error, "X509_STORE_CTX_get_error");
    get(t.error_string, "X509_verify_cert_error_string");
    return t;
  }();
  return tls;
}

// Observes without deciding: the verdict passes through unchanged. Just the first error is kept,
// since later calls for the same chain may report follow-on errors that would hide the cause.
int OnVerify(int preverify_ok, X509_STORE_CTX* store) {
  if (!preverify_ok && g_observation != nullptr && g_observation->verify_error == X509_V_OK) {
    g_observation->verify_error = Tls().store_error(store);
  }
  return preverify_ok;
}

// Looks at the header of the first record received and ignores what is sent. A server that replies
// in plain text with "HTTP/1.1 ..." gives the first byte 'H', which is 72 and outside 20 to 24, so
// not_tls is set; a TLS handshake record has 22.
void OnTlsMessage(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void*) {
  if (write_p != 0 || content_type != SSL3_RT_HEADER || len < 1 || g_observation == nullptr ||
      g_observation->first_record_seen) {
    return;
  }
  g_observation->first_record_seen = true;
  unsigned char type = static_cast<const unsigned char*>(buf)[0];
  // change_cipher_spec, alert, handshake, application_data, heartbeat
  g_observation->not_tls = type < 20 || type > 24;
}

// curl calls this with the context it has prepared, before the handshake, so changes made here
// apply to that connection.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* observation = static_cast<TlsObservation*>(user);
  const CurlTls& tls = Tls();
  // Without them curl's own checks still hold; failures are only named less
  // precisely.
  if (!tls.Complete()) return CURLE_OK;
  tls.set_msg_callback(ctx, OnTlsMessage);
  // With peer verification turned off, the context keeps curl's settings, and neither a host check
  // nor OnVerify is added.
  if (tls.get_verify_mode(ctx) & SSL_VERIFY_PEER) {
    // The host check runs inside the chain verification, so that a
    // certificate for another name is reported as such by the stack.
    X509_VERIFY_PARAM* param = tls.get0_param(ctx);
    if (tls.set1_ip_asc(param, observation->host.c_str()) != 1) {
      tls.set1_host(param, observation->host.c_str(), 0);
    }
    tls.set_verify(ctx, SSL_VERIFY_PEER, OnVerify);
  }
  return CURLE_OK;
}

Failure CertificateFailure(int verify_error) {
  switch (verify_error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Failure::kHostnameMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return Failure::kUnknownAuthority;
    default:
      // Covers the remaining verification errors, an expired certificate for one.
      return Failure::kInvalidCertificate;
  }
}

// The observation is consulted before curl's code because it is more exact: a plain-text reply and
// a rejected certificate can both reach here as general TLS errors.
Failure Classify(CURLcode rc, const TlsObservation& observation) {
  if (observation.not_tls) return Failure::kNotTls;
  if (observation.verify_error != X509_V_OK) return CertificateFailure(observation.verify_error);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return Failure::kNetwork;
    case CURLE_PEER_FAILED_VERIFICATION:
      // The chain verified but curl's own name check refused it.
      return Failure::kHostnameMismatch;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
      return Failure::kTls;
    default:
      return Failure::kOther;
  }
}

// The state OnHeader and OnBody share through curl's user pointer during one exchange. The sink is
// borrowed, and null means that the body is gathered in the response.
struct Transfer {
  Response response;
  const BodySink* sink = nullptr;
  Error sink_error;
  bool sink_failed = false;
  std::size_t max_body = kDefaultMaxBody;
  std::size_t received = 0;
  bool too_large = false;
  // Redirects are followed by the caller: the body of a redirect is not the
  // sink's.
  bool redirect_body_kept = false;
};

// Guards g_bounds. Readers take a copy, so a request in progress keeps the bounds it started with.
std::mutex g_bounds_mutex;
Bounds g_bounds;

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  HeaderLine header = ParseHeaderLine(line);
  if (header.kind == HeaderLine::Kind::kStatus) {
    // A new response (after a redirect or an interim 1xx): start over.
    transfer->response.headers.clear();
    transfer->response.status = header.status;
    // HTTP/2 status lines have no reason, so "HTTP/2 200" gets its phrase from StatusText.
    std::string phrase(header.reason.empty() ? StatusText(header.status) : header.reason);
    transfer->response.status_line =
        std::to_string(header.status) + (phrase.empty() ? "" : " " + phrase);
  } else if (header.kind == HeaderLine::Kind::kField) {
    transfer->response.headers.emplace_back(std::string(header.name), std::string(header.value));
  }
  // Less than the full length would make curl fail the transfer, so lines of no interest are
  // acknowledged too.
  return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  // `received` never exceeds max_body, so the subtraction cannot wrap as a sum might. With a cap
  // of 10 and 8 received, a chunk of 3 is more than the 2 left and is refused whole, before the
  // sink sees it.
  if (chunk.size() > transfer->max_body - transfer->received) {
    transfer->too_large = true;
    return 0;  // aborts the transfer
  }
  transfer->received += chunk.size();
  const int status = transfer->response.status;
  // A redirect's body is put in the response instead. If the loop in Perform moves on, it is
  // dropped with that response; if the 3xx is the final answer, the caller gets it there.
  if (transfer->sink == nullptr ||
      (transfer->redirect_body_kept && status >= 300 && status <= 399)) {
    transfer->response.body.append(chunk);
    return chunk.size();
  }
  if (auto status = (*transfer->sink)(chunk); !status) {
    // curl would report just a write error, so the sink's own error is saved for PerformOne to
    // return.
    transfer->sink_error = status.error();
    transfer->sink_failed = true;
    return 0;  // aborts the transfer
  }
  return chunk.size();
}

// Gives the form used in error messages: "POST" becomes "Post", and an empty method becomes "Get".
std::string MethodName(std::string_view method) {
  return method.empty() ? std::string("Get") : std::string(1, method[0]) + [&] {
    std::string rest(method.substr(1));
    for (char& c : rest) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return rest;
  }();
}

Result<Response> PerformOne(const Request& request, const BodySink* sink,
                            std::chrono::milliseconds total, bool manual_redirects = false) {
  EasyHandle handle;
  if (!handle) return Fail("unable to start an HTTP request: " + NoHandleReason());
  Transfer transfer;
  transfer.sink = sink;
  transfer.redirect_body_kept = manual_redirects;
  // Zero in the request selects the default for this cap, as it does for the time bounds below.
  transfer.max_body = request.max_body > 0 ? request.max_body : kDefaultMaxBody;
  const Bounds defaults = DefaultBounds();
  Watchdog watchdog;
  watchdog.total = total;
  watchdog.answer = request.answer_timeout.count() > 0 ? request.answer_timeout : defaults.answer;
  watchdog.silence =
      request.silence_timeout.count() > 0 ? request.silence_timeout : defaults.silence;

  handle.Set(CURLOPT_URL, request.url.c_str());
  // Both the first URL and redirect targets are held to these two schemes; libcurl itself may
  // support others, such as ftp.
  handle.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  handle.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would affect the whole process and its
  // other threads.
  handle.Set(CURLOPT_NOSIGNAL, 1L);
  handle.Set(CURLOPT_HEADERFUNCTION, OnHeader);
  handle.Set(CURLOPT_HEADERDATA, &transfer);
  handle.Set(CURLOPT_WRITEFUNCTION, OnBody);
  handle.Set(CURLOPT_WRITEDATA, &transfer);
  handle.Set(CURLOPT_ACCEPT_ENCODING, "");
  // Same-origin redirects are left to Perform, because curl would follow a redirect without
  // comparing origins.
  if (request.follow_redirects && !request.same_origin_redirects) {
    handle.Set(CURLOPT_FOLLOWLOCATION, 1L);
    handle.Set(CURLOPT_MAXREDIRS, std::min(request.max_redirects, kMaxRedirects));
  }
  // The watchdog says which bound ran out; curl's own bound is the backstop.
  handle.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count() + 1000));
  auto connect = request.connect_timeout.count() > 0 ? request.connect_timeout : defaults.connect;
  handle.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  watchdog.Install(handle);
  // CURLOPT_NOBODY also tells curl not to wait for a body. Replacing just the method word with
  // HEAD would leave it expecting the announced length.
  if (request.method == "HEAD") {
    handle.Set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    handle.Set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    // curl does not copy this data, so request.body must stay unchanged until the transfer ends.
    // The explicit size lets it contain zero bytes.
    handle.Set(CURLOPT_POSTFIELDS, request.body.data());
    handle.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  for (const auto& [name, value] : request.headers) {
    // curl reads "Name:" as an order to drop the header, so an empty value has to be written as
    // "Name;".
    handle.AddHeader(value.empty() ? name + ";" : name + ": " + value);
  }

  TlsObservation observation;
  if (auto parsed = neturl::Parse(request.url)) observation.host = parsed->Hostname();
  if (request.tls.insecure) {
    handle.Set(CURLOPT_SSL_VERIFYPEER, 0L);
    handle.Set(CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // The copy flag makes curl duplicate the bytes while the option is set, so these blobs need not
  // outlive the calls. The cast fits the struct's non-const field; the data is not modified.
  auto blob = [](const std::string& data) {
    return curl_blob{const_cast<char*>(data.data()), data.size(), CURL_BLOB_COPY};
  };
  curl_blob ca = blob(request.tls.ca_pem);
  if (!request.tls.insecure && !request.tls.ca_pem.empty()) handle.Set(CURLOPT_CAINFO_BLOB, &ca);
  curl_blob cert = blob(request.tls.cert_pem);
  curl_blob key = blob(request.tls.key_pem);
  // The client certificate and its key are set as a pair; one without the other is ignored.
  if (!request.tls.cert_pem.empty() && !request.tls.key_pem.empty()) {
    handle.Set(CURLOPT_SSLCERT_BLOB, &cert);
    handle.Set(CURLOPT_SSLCERTTYPE, "PEM");
    handle.Set(CURLOPT_SSLKEY_BLOB, &key);
    handle.Set(CURLOPT_SSLKEYTYPE, "PEM");
  }
  handle.Set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  handle.Set(CURLOPT_SSL_CTX_DATA, &observation);
  if (request.basic_auth) {
    // curl sends these to the host of the URL only, not along redirects.
    handle.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    handle.Set(CURLOPT_USERNAME, request.basic_auth->first.c_str());
    handle.Set(CURLOPT_PASSWORD, request.basic_auth->second.c_str());
    handle.Set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  }

  // The pointer is valid just for this call, since the observation is a local. Clearing it
  // afterwards keeps a later callback on this thread from reaching a dead object.
  g_observation = &observation;
  // The empty token cannot request a stop, so `code` is meaningful here and the watchdog is what
  // bounds the transfer.
  CURLcode rc = http::Perform(handle, {}).code;
  g_observation = nullptr;
  CURL* h = handle.get();
  // These two come before the check of `rc`, because both abort through OnBody and would otherwise
  // surface as curl's general write error.
  if (transfer.sink_failed) return Fail(transfer.sink_error);
  if (transfer.too_large) {
    return Failf("{} \"{}\": the answer is larger than the cap of {}", MethodName(request.method),
                 request.url, SizeText(transfer.max_body));
  }
  if (rc != CURLE_OK) {
    std::string detail = handle.ErrorText(rc);
    if (watchdog.Tripped() != Watchdog::Bound::kNone) {
      // The watchdog's abort arrives as CURLE_ABORTED_BY_CALLBACK, which Classify would count as
      // kOther. Rewriting it gives the timeout class and the kTimedOut mark below.
      rc = CURLE_OPERATION_TIMEDOUT;
      detail = watchdog.Describe();
    }
    Failure failure = Classify(rc, observation);
    if (failure == Failure::kNotTls) {
      detail = "the server's answer is not a TLS record";
    } else if (IsCertificateFailure(failure) && observation.verify_error != X509_V_OK) {
      detail = std::string("certificate verification failed: ") +
               Tls().error_string(observation.verify_error);
    }
    Error error = Errorf("{} \"{}\": {}", MethodName(request.method), request.url, detail);
    // Failures reported by curl carry this mark, and the narrower ones are added to it. The exact
    // Failure is stored as a number, which FailureOf reads back.
    error.Mark(ErrorKind::kTransport);
    if (rc == CURLE_OPERATION_TIMEDOUT) error.Mark(ErrorKind::kTimedOut);
    if (failure == Failure::kNetwork) error.Mark(ErrorKind::kConnect);
    if (failure == Failure::kTls || failure == Failure::kNotTls) error.Mark(ErrorKind::kTls);
    if (IsCertificateFailure(failure)) error.Mark(ErrorKind::kUntrustedCertificate);
    error.SetDetail(std::string(kFailureDetail), static_cast<std::int64_t>(failure));
    return Fail(std::move(error));
  }
  // curl owns the strings returned for these two queries, so they are copied into the response
  // before the handle goes away.
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    transfer.response.effective_url = effective;
  }
  char* redirect = nullptr;
  // Filled when the answer was a redirect that curl did not follow; the loop in Perform takes its
  // next target from here.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    transfer.response.redirect_url = redirect;
  }
  long code = 0;
  // OnHeader has normally set the status already. Where curl's own value differs, it wins, and the
  // status line is rebuilt to agree with it.
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0 &&
      code != transfer.response.status) {
    transfer.response.status = static_cast<int>(code);
    std::string phrase(StatusText(static_cast<int>(code)));
    transfer.response.status_line = std::to_string(code) + (phrase.empty() ? "" : " " + phrase);
  }
  // A member of a local is not moved implicitly on return, so without std::move the whole body
  // would be copied.
  return std::move(transfer.response);
}

// A URL that does not parse gives an empty origin, which the redirect loop refuses.
std::string OriginOf(const std::string& url) {
  auto parsed = neturl::Parse(url);
  return parsed ? parsed->Origin() : "";
}

Result<Response> Perform(const Request& request, const BodySink* sink) {
  const auto total = request.timeout.count() > 0 ? request.timeout : DefaultBounds().total;
  if (!request.follow_redirects || !request.same_origin_redirects) {
    return PerformOne(request, sink, total);
  }
  // Redirects followed here, one exchange at a time, so that each target's
  // origin is checked before anything is sent to it; the bound in time holds
  // for the whole chain.
  const auto deadline = std::chrono::steady_clock::now() + total;
  const std::string origin = OriginOf(request.url);
  Request step = request;
  // Makes each PerformOne call a single exchange, so that the redirect comes back here to be
  // checked.
  step.follow_redirects = false;
  const long limit = std::min(request.max_redirects, kMaxRedirects);
  for (long followed = 0;; ++followed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Zero would mean "no bound" to the watchdog, so a chain that has used up its time gets 1 ms
    // and fails with a timeout.
    if (left.count() <= 0) left = std::chrono::milliseconds(1);
    Result<Response> response = PerformOne(step, sink, left, true);
    if (!response) return response;
    // A 3xx without a target, such as 304, is a final answer and not a step in the chain.
    if (response->status < 300 || response->status > 399 || response->redirect_url.empty()) {
      return response;
    }
    // With a limit of 2, the third exchange still runs, and the chain fails if that one redirects
    // too. A limit of 0 fails on the first redirect.
    if (followed >= limit) {
      return Failf("{} \"{}\": stopped after {} redirects", MethodName(request.method), request.url,
                   limit);
    }
    // The test for an empty origin is needed because two URLs that fail to parse would otherwise
    // compare as equal.
    if (OriginOf(response->redirect_url) != origin || origin.empty()) {
      return Failf("{} \"{}\": redirected to another origin, {}; only {} is followed",
                   MethodName(request.method), request.url, response->redirect_url, origin);
    }
    // Just the URL changes: the next exchange repeats the method, headers, body and credentials.
    step.url = response->redirect_url;
  }
}

}  // namespace

Bounds DefaultBounds() {
  std::lock_guard lock(g_bounds_mutex);
  return g_bounds;
}

void SetDefaultBounds(const Bounds& bounds) {
  std::lock_guard lock(g_bounds_mutex);
  g_bounds = bounds;
}

// The connect bound is left as it is. With at_least at 60s, an answer bound of 30s becomes 60s and
// one of 90s stays.
Bounds RaiseBounds(Bounds bounds, std::chrono::milliseconds at_least) {
  bounds.answer = std::max(bounds.answer, at_least);
  bounds.silence = std::max(bounds.silence, at_least);
  bounds.total = std::max(bounds.total, at_least);
  return bounds;
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 1048576 gives "1
// MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 B".
std::string SizeText(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 30) && bytes % (std::size_t{1} << 30) == 0) {
    return fmt::format("{} GiB", bytes >> 30);
  }
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
    return fmt::format("{} MiB", bytes >> 20);
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} B", bytes);
}

// Names compare without regard to case and the first match wins. An absent header and one with an
// empty value both give "".
std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return "";
}

Result<Response> Do(const Request& request) { return Perform(request, nullptr); }

// The sink is passed on by address, so it needs to live just until this call returns.
Result<Response> Do(const Request& request, const BodySink& sink) {
  return Perform(request, &sink);
}

Failure FailureOf(const Error& error) {
  auto value = error.NumberDetail(kFailureDetail);
  // The number is checked before the cast. Values above kOther read as kNone, so kOther has to
  // stay the highest enumerator.
  if (!value || *value < 0 || *value > static_cast<std::int64_t>(Failure::kOther)) {
    return Failure::kNone;
  }
  return static_cast<Failure>(*value);
}

bool IsCertificateFailure(Failure failure) {
  return failure == Failure::kHostnameMismatch || failure == Failure::kUnknownAuthority ||
         failure == Failure::kInvalidCertificate;
}

// Works byte by byte, so "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9". The loop variable is unsigned
// so that the shift of 0xC3 gives 12, a valid index into kHex.
std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // "." and ".." would climb in the path; as segments they must be escaped.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

}  // namespace zevo::http
