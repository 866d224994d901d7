// Exec, attach and port forwarding over WebSocket streams.
//
// Every stream runs on an io_context driven by the calling thread; standard
// input (a blocking reader) and terminal sizes are read on helper threads that
// hand their data over through asio::post. Messages carry a channel byte
// followed by data: 0 stdin, 1 stdout, 2 stderr, 3 status, 4 resize; with
// v5.channel.k8s.io the message {255, 0} closes stdin on the remote side.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "lib/kube/impl.h"
#include "lib/kube/internal.h"

namespace zevo::kube {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr char kStdin = 0;
constexpr char kStdout = 1;
constexpr char kStderr = 2;
constexpr char kStatus = 3;
constexpr char kResize = 4;
// Declared unsigned because 255 does not fit a signed char; WriteLoop casts it back to char when
// it builds the two-byte close message.
constexpr unsigned char kClose = 255;
// 1,048,576 bytes, a soft limit: the stdin thread tests it before it reads, so the queue can pass
// it by one message of at most 32,768 bytes, and resize messages are queued without testing it.
constexpr size_t kMaxQueued = 1 << 20;

// ---- connecting ----------------------------------------------------------------

struct Conn {
  std::shared_ptr<ssl::context> ctx;  // outlives the TLS stream below
  // DialOnce fills plain for http and tls for https, never both; the callers test plain first and
  // otherwise use tls.
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  std::string protocol;
  // Closes the TCP socket at once, with no WebSocket close frame and no TLS shutdown. Pending
  // reads and writes then complete with an error, which is how the coroutines on this connection
  // are made to end. Call it on the io thread, since the streams have no locking. Errors are
  // dropped, so closing twice does no harm.
  void Close() {
    boost::system::error_code ec;
    if (plain) beast::get_lowest_layer(*plain).socket().close(ec);
    if (tls) beast::get_lowest_layer(*tls).socket().close(ec);
  }
};

bool IsIpAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Must run before a stream is made from ctx, because OpenSSL copies the verify mode and the client
// certificate into the SSL object when that object is created.
Status ConfigureTls(ssl::context& ctx, const Client::Impl& impl, const Credentials& creds) {
  boost::system::error_code ec;
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  if (impl.config.tls.insecure) {
    ctx.set_verify_mode(ssl::verify_none);
  } else {
    ctx.set_verify_mode(ssl::verify_peer);
    // A configured authority is used in place of the system's store, not in addition to it.
    if (!impl.ca_pem.empty()) {
      ctx.add_certificate_authority(asio::buffer(impl.ca_pem), ec);
      if (ec) return Failf("unable to load the certificate authority: {}", ec.message());
    } else {
      ctx.set_default_verify_paths(ec);
    }
  }
  // The client certificate needs both halves; with only one of them present the connection goes on
  // without a client certificate. The certificate is loaded first so that OpenSSL can check the
  // key against it when the key is loaded.
  if (!creds.cert_pem.empty() && !creds.key_pem.empty()) {
    ctx.use_certificate_chain(asio::buffer(creds.cert_pem), ec);
    if (ec) return Failf("unable to load the client certificate: {}", ec.message());
    ctx.use_private_key(asio::buffer(creds.key_pem), ssl::context::pem, ec);
    if (ec) return Fail("unable to load the client key");
  }
  return {};
}

// Turns a network failure into an Error that starts as kTransport and is marked with one narrower
// kind: untrusted certificate, other TLS failure, timeout, or connect for the rest. The text
// passes through Mask before it is stored.
Error NetError(const boost::system::error_code& ec, const std::string& url,
               const Client::Impl& impl) {
  Error error(ErrorKind::kTransport,
              impl.Mask(fmt::format("GET {}: {}", gofmt::Quote(url), ec.message())));
  if (ec.category() == asio::error::get_ssl_category()) {
    // An OpenSSL error value packs the library and the reason into one number, so the reason has
    // to be extracted before it can be compared.
    error.Mark(ERR_GET_REASON(ec.value()) == SSL_R_CERTIFICATE_VERIFY_FAILED
                   ? ErrorKind::kUntrustedCertificate
                   : ErrorKind::kTls);
  } else if (ec == beast::error::timeout) {
    error.Mark(ErrorKind::kTimedOut);
  } else {
    error.Mark(ErrorKind::kConnect);
  }
  return error;
}

// Test error before using conn: a refused upgrade still leaves its stream in conn.
struct Dialed {
  Conn conn;
  std::optional<Error> error{};
};

template <class Ws>
asio::awaitable<std::optional<Error>> Upgrade(Ws& ws, Client::Impl& impl,
                                              const std::string& host_header,
                                              const std::string& target, const std::string& url,
                                              const std::vector<std::string>& protocols,
                                              const Credentials& creds, std::string& protocol,
                                              int& status) {
  std::string offered;
  // Joins the protocols in order of preference, for example "v5.channel.k8s.io,v4.channel.k8s.io";
  // the server picks one of them.
  for (const auto& p : protocols) offered += (offered.empty() ? "" : ",") + p;
  // The decorator runs while async_handshake builds its request, and it refers to locals and
  // parameters of this coroutine. They live until the handshake has been awaited, but the option
  // stays set on ws afterwards, so a second handshake must not be started on the same stream.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(http::field::user_agent, impl.config.user_agent);
    req.set(http::field::sec_websocket_protocol, offered);
    if (!creds.authorization.empty()) req.set(http::field::authorization, creds.authorization);
  }));
  websocket::response_type response;
  boost::system::error_code ec;
  co_await ws.async_handshake(response, host_header, target,
                              asio::redirect_error(asio::use_awaitable, ec));
  // Stored before ec is examined, because Dial needs the status of a refused upgrade to recognise
  // a 401.
  status = int(response.result_int());
  if (ec) {
    if (status != 0 && status != 101) {
      Error api = ResponseError(status, response.body());
      co_return Error::Api(api.Status(), api.Reason(),
                           impl.Mask("unable to upgrade connection: " + api.Message()));
    }
    co_return NetError(ec, url, impl);
  }
  // Empty when the server named no protocol; RunStreams rejects that case, while Handle does not
  // look at the value.
  protocol = std::string(response[http::field::sec_websocket_protocol]);
  co_return std::nullopt;
}

struct ProxyTarget {
  std::string host;
  std::string port;
  std::string authorization;  // Proxy-Authorization value, or empty
};

Result<ProxyTarget> ParseProxy(const std::string& url) {
  auto scheme_end = url.find("://");
  std::string scheme = url.substr(0, scheme_end);
  if (scheme != "http")
    return Failf("unsupported proxy scheme {} for streams", gofmt::Quote(scheme));
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  ProxyTarget target;
  // The last @ is the separator, so a password that contains an @ stays whole.
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    target.authorization = "Basic " + Base64Encode(userinfo);
  }
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return Fail("invalid proxy address");
    target.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      target.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    target.host = authority.substr(0, colon);
    if (colon != std::string::npos) target.port = authority.substr(colon + 1);
  }
  if (target.port.empty()) target.port = "80";
  if (target.host.empty()) return Fail("invalid proxy address");
  return target;
}

// Opens the TCP connection to the server, through an HTTP proxy's CONNECT
// when one applies.
asio::awaitable<std::optional<Error>> ConnectTcp(beast::tcp_stream& stream, Client::Impl& impl,
                                                 const std::string& url) {
  // The resolver has to run on the same io_context as the coroutine that awaits it.
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  tcp::resolver resolver(executor);
  std::string proxy_url =
      internal::ProxyFor(impl.config.proxy_url, impl.scheme, impl.hostname, impl.port);
  if (proxy_url.empty()) {
    // Resolving can return several endpoints; async_connect tries them in turn until one accepts.
    auto endpoints = co_await resolver.async_resolve(impl.hostname, impl.port,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
      co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return NetError(ec, url, impl);
    co_return std::nullopt;
  }
  auto proxy = ParseProxy(proxy_url);
  // A proxy URL that cannot be used ends the dial; there is no fallback to a direct connection.
  if (!proxy) co_return proxy.error();
  auto endpoints = co_await resolver.async_resolve(proxy->host, proxy->port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return NetError(ec, url, impl).Wrap("connecting to the proxy");
  // An IPv6 host needs brackets to keep its colons apart from the port: "::1" and "6443" become
  // "[::1]:6443".
  std::string authority =
      (impl.hostname.find(':') != std::string::npos ? "[" + impl.hostname + "]" : impl.hostname) +
      ":" + impl.port;
  // 11 is Beast's notation for HTTP/1.1. The target of a CONNECT is the bare authority, not a
  // path.
  http::request<http::empty_body> connect{http::verb::connect, authority, 11};
  connect.set(http::field::host, authority);
  connect.set(http::field::user_agent, impl.config.user_agent);
  if (!proxy->authorization.empty())
    connect.set(http::field::proxy_authorization, proxy->authorization);
  co_await http::async_write(stream, connect, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return NetError(ec, url, impl).Wrap("connecting to the proxy");
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  // Without this the parser could wait for a body announced by the headers, although after a
  // successful CONNECT the following bytes belong to the tunnel.
  parser.skip(true);  // a CONNECT answer has no body
  co_await http::async_read_header(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return NetError(ec, url, impl).Wrap("connecting to the proxy");
  // From here on a successful stream behaves like a direct connection to the server, so the caller
  // runs TLS or the upgrade over it unchanged.
  if (parser.get().result_int() != 200) {
    co_return Error(fmt::format("the proxy refused to connect to {}: {} {}", authority,
                                parser.get().result_int(), std::string(parser.get().reason())));
  }
  co_return std::nullopt;
}

// One attempt: TCP, then TLS for https, then the WebSocket upgrade, each step awaited before the
// next. status stays at the caller's value, 0, when the attempt fails before the upgrade, so Dial
// does not mistake such a failure for a 401.
asio::awaitable<Dialed> DialOnce(Client::Impl& impl, const std::string& target,
                                 const std::vector<std::string>& protocols,
                                 const Credentials& creds, int& status) {
  auto executor = co_await asio::this_coro::executor;
  Dialed out;
  // target must begin with path_prefix, as Target() builds it; a shorter target would make substr
  // throw.
  std::string url = impl.host + target.substr(impl.path_prefix.size());
  boost::system::error_code ec;
  // server_name replaces the host name for SNI and for the certificate check only. The connection
  // and the Host header still use impl.hostname.
  std::string name =
      impl.config.tls.server_name.empty() ? impl.hostname : impl.config.tls.server_name;
  std::string host_header =
      (impl.hostname.find(':') != std::string::npos ? "[" + impl.hostname + "]" : impl.hostname) +
      ":" + impl.port;
  auto handshake_timeout = impl.config.connect_timeout;
  if (impl.scheme == "https") {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    if (auto s = ConfigureTls(*ctx, impl, creds); !s) {
      out.error = s.error();
      co_return out;
    }
    auto ws = std::make_unique<TlsWs>(executor, *ctx);
    out.conn.ctx = ctx;
    SSL* native = ws->next_layer().native_handle();
    // SNI carries DNS names and not address literals, so it is left out when the name is an IP
    // address.
    if (!IsIpAddress(name)) SSL_set_tlsext_host_name(native, name.c_str());
    // verify_peer alone checks the chain, which would accept a certificate issued to another host
    // by the same authority. These parameters add the check of the name, and must be set before
    // the TLS handshake.
    if (!impl.config.tls.insecure) {
      X509_VERIFY_PARAM* param = SSL_get0_param(native);
      if (IsIpAddress(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
      } else {
        // A wildcard must fill a whole label: "*.example.com" can match, "f*.example.com" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
      }
    }
    // One deadline is shared by the TCP connection, the proxy exchange and the TLS handshake,
    // because expires_after sets a point in time and not a limit for each operation. The upgrade
    // gets a fresh one below.
    beast::get_lowest_layer(*ws).expires_after(handshake_timeout);
    out.error = co_await ConnectTcp(beast::get_lowest_layer(*ws), impl, url);
    if (out.error) co_return out;
    co_await ws->next_layer().async_handshake(ssl::stream_base::client,
                                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      out.error = NetError(ec, url, impl);
      co_return out;
    }
    beast::get_lowest_layer(*ws).expires_after(handshake_timeout);
    out.error = co_await Upgrade(*ws, impl, host_header, target, url, protocols, creds,
                                 out.conn.protocol, status);
    // The deadline would otherwise stay in force and cut off a session that runs longer than the
    // connect timeout.
    beast::get_lowest_layer(*ws).expires_never();
    out.conn.tls = std::move(ws);
  } else {
    auto ws = std::make_unique<PlainWs>(executor);
    beast::get_lowest_layer(*ws).expires_after(handshake_timeout);
    out.error = co_await ConnectTcp(beast::get_lowest_layer(*ws), impl, url);
    if (out.error) co_return out;
    out.error = co_await Upgrade(*ws, impl, host_header, target, url, protocols, creds,
                                 out.conn.protocol, status);
    beast::get_lowest_layer(*ws).expires_never();
    out.conn.plain = std::move(ws);
  }
  co_return out;
}

// Connects and upgrades, refreshing plugin credentials once on a 401.
asio::awaitable<Dialed> Dial(Client::Impl& impl, const std::string& target,
                             const std::vector<std::string>& protocols) {
  auto start = std::chrono::steady_clock::now();
  std::string url = impl.host + target.substr(impl.path_prefix.size());
  Dialed dialed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The first attempt passes false and the second true, which asks for refreshed credentials.
    auto creds = impl.GetCredentials(attempt > 0);
    if (!creds) {
      dialed.error = Error(impl.Mask(creds.error().What()));
      co_return dialed;
    }
    int status = 0;
    dialed = co_await DialOnce(impl, target, protocols, *creds, status);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    klog::Infof(6, "{}",
                impl.Mask(fmt::format("GET {} {} in {} milliseconds (upgrade, protocol {})", url,
                                      status, ms, gofmt::Quote(dialed.conn.protocol))));
    // Retries only if the credentials can be refreshed; sending the same ones again would bring
    // the same answer. A second 401 leaves the loop with its error in dialed.
    if (status == 401 && attempt == 0 && impl.CanRefresh()) continue;
    break;
  }
  co_return dialed;
}

// Builds the request target with the pairs in their given order and repeated keys kept, which Exec
// relies on for its command words: two pairs a=1 and b=2 give "?a=1&b=2", and an empty query adds
// no question mark.
std::string Target(const Client::Impl& impl, const ResourcePath& path, const Query& query) {
  std::string q;
  for (const auto& [k, v] : query) {
    q += q.empty() ? "?" : "&";
    q += internal::Escape(k, true) + "=" + internal::Escape(v, true);
  }
  return impl.path_prefix + path.Path() + q;
}

// ---- exec and attach ------------------------------------------------------------

// What the stdin and resize threads hand to the io thread.
struct Feed {
  // Guards the fields below while the helper threads run. The io thread must not hold it across a
  // co_await, or a helper thread would block for as long as the network operation takes.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> messages;  // whole messages, channel byte first
  // Bytes in messages, channel bytes included. Each push adds the size and each pop subtracts it;
  // if the two drift apart, the stdin thread stalls or the limit stops working.
  size_t queued = 0;
  bool input_done = false;  // stdin reached its end (or failed)
  std::optional<Error> input_error;
  bool finished = false;  // the session is over: stop feeding
};

struct Session {
  // The references point at locals of RunStreams, which outlive the coroutines. Apart from feed,
  // whose mutex guards it, the state here belongs to the io thread and has no lock.
  asio::io_context& ioc;
  Conn& conn;
  const ExecStreams& streams;
  Feed& feed;
  // Used as a signal and not as a clock: WriteLoop waits on it with no real expiry, and cancelling
  // it means "look at the queue again".
  asio::steady_timer wake;
  asio::steady_timer finish;  // the bound on the command once its input is done
  bool v5 = false;
  bool done = false;
  bool close_sent = false;
  std::optional<std::string> status_json{};
  std::optional<Error> error{};
};

template <class Ws>
asio::awaitable<void> ReadLoop(Ws& ws, Session& s) {
  beast::flat_buffer buffer;
  while (true) {
    boost::system::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Ordinary ends, such as a close frame or our own Close(), are not reported. Neither is a
      // failure that follows an earlier error or the command's status, since those tell more about
      // the outcome.
      if (ec != websocket::error::closed && ec != asio::error::operation_aborted &&
          ec != asio::error::eof && !s.error && !s.status_json) {
        s.error = Error("error while reading the stream: " + ec.message());
      }
      break;
    }
    // flat_buffer keeps the message in one contiguous block, which makes this view possible. The
    // view is valid until consume() below.
    std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (!data.empty()) {
      char channel = data.front();
      std::string_view payload = data.substr(1);
      if (channel == kStdout && s.streams.out != nullptr && !payload.empty()) {
        if (auto w = s.streams.out->Write(payload); !w && !s.error) s.error = w.error();
      } else if (channel == kStderr && s.streams.err != nullptr && !payload.empty()) {
        if (auto w = s.streams.err->Write(payload); !w && !s.error) s.error = w.error();
      } else if (channel == kStatus) {
        // A status split over several messages is joined here and parsed once, after the session
        // has ended.
        s.status_json = s.status_json.value_or("") + std::string(payload);
      }
    }
    buffer.consume(buffer.size());
  }
  // Set before the timers are cancelled, so that WriteLoop sees it when it resumes and leaves its
  // loop. Cancelling finish matters too: a pending timer would keep ioc.run() from returning.
  s.done = true;
  s.wake.cancel();
  s.finish.cancel();
  {
    std::lock_guard lock(s.feed.mutex);
    // Changed under the mutex so that the stdin thread cannot test the flag, miss the notification
    // and then go to sleep.
    s.feed.finished = true;
  }
  s.feed.cv.notify_all();
}

// "200ms", "1m30s": a duration as a person reads it.
std::string DurationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 != 0) return fmt::format("{}ms", ms);
  auto secs = ms / 1000;
  if (secs < 60) return fmt::format("{}s", secs);
  if (secs % 60 == 0) return fmt::format("{}m", secs / 60);
  return fmt::format("{}m{}s", secs / 60, secs % 60);
}

// Once the input is done, the command has a bounded time to end: a server
// that cannot close the remote stdin (v4) leaves a command that reads to its
// end of input waiting forever.
void ArmFinishBound(Session& s) {
  const auto bound = s.streams.finish_after_input;
  // Zero or a negative value means no limit.
  if (bound.count() <= 0) return;
  s.finish.expires_after(bound);
  s.finish.async_wait([&s, bound](boost::system::error_code ec) {
    // ec is set when ReadLoop cancels the timer. The test of done covers a timer that had already
    // expired, with its handler queued, when the session ended.
    if (ec || s.done) return;
    if (!s.error) {
      // Recorded before Close(), so that the read error caused by closing does not take the place
      // of the timeout.
      s.error = Errorf(
          "timed out after {} waiting for the command in the container to end once its input was "
          "sent{}",
          DurationText(bound), s.v5 ? "" : " (the server cannot close its input)");
      s.error->Mark(ErrorKind::kTimedOut);
    }
    s.conn.Close();
  });
}

template <class Ws>
asio::awaitable<void> WriteLoop(Ws& ws, Session& s) {
  while (!s.done) {
    std::optional<std::string> message;
    bool send_close = false;
    {
      std::lock_guard lock(s.feed.mutex);
      if (!s.feed.messages.empty()) {
        message = std::move(s.feed.messages.front());
        s.feed.messages.pop_front();
        s.feed.queued -= message->size();
      } else if (s.feed.input_done && !s.close_sent) {
        send_close = true;
      }
    }
    if (message) {
      // The pop made room, and the stdin thread may be waiting for it.
      s.feed.cv.notify_all();
      boost::system::error_code ec;
      co_await ws.async_write(asio::buffer(*message),
                              asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      continue;
    }
    if (send_close) {
      // Set for v4 as well, where nothing is sent; otherwise the loop would come back here without
      // end instead of going to sleep.
      s.close_sent = true;
      ArmFinishBound(s);
      if (s.v5) {
        // Closing stdin lets the remote command see the end of its input.
        const char close_stdin[2] = {char(kClose), kStdin};
        boost::system::error_code ec;
        co_await ws.async_write(asio::buffer(close_stdin, 2),
                                asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      continue;
    }
    // No wake-up is lost between the look at the queue and this wait. Producers push first and
    // then post the cancel, and a posted handler cannot run until this coroutine has suspended. A
    // cancel that arrives during a write has no effect, but the queue is read again after the
    // write.
    s.wake.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await s.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Maps the JSON of the status channel to a result. A Failure with reason NonZeroExitCode and a
// cause {"reason":"ExitCode","message":"3"} becomes a kExitCode error, "command terminated with
// exit code 3", with the number 3 as its detail.
Status StatusResult(const std::string& text) {
  // The false argument turns off exceptions: bad JSON yields a discarded value, which is not an
  // object and fails the next test.
  json status = json::parse(text, nullptr, false);
  if (!status.is_object()) return Failf("error reading the command's status: {}", text);
  if (status.value("status", "") == "Success") return {};
  if (status.value("reason", "") == "NonZeroExitCode" && status.contains("details") &&
      status["details"].contains("causes") && status["details"]["causes"].is_array()) {
    for (const auto& cause : status["details"]["causes"]) {
      if (cause.value("reason", "") == "ExitCode") {
        std::string code = cause.value("message", "");
        Error error(ErrorKind::kExitCode,
                    fmt::format("command terminated with exit code {}", code));
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
        // A code that does not start with a number, or is out of range, still gives the kExitCode
        // error, but without the numeric detail.
        if (ec == std::errc()) {
          error.SetDetail(std::string(kExitCodeDetail), value);
        }
        return std::unexpected(error);
      }
    }
    return Fail(status.value("message", "command terminated with a non-zero exit code"));
  }
  return std::unexpected(StatusError(status));
}

// The channel byte 4 followed by JSON text; an 80 by 24 terminal sends Width 80 and Height 24.
std::string ResizeMessage(TerminalSize size) {
  return std::string(1, kResize) + json{{"Width", size.width}, {"Height", size.height}}.dump();
}

// Runs in two phases on one io_context: first the dial alone, then the session with its two
// coroutines and up to two helper threads. The locals are shared by reference, so both threads
// must have ended before this function returns.
Status RunStreams(Client::Impl& impl, const std::string& target, const ExecStreams& streams,
                  std::stop_token stop) {
  asio::io_context ioc;
  Dialed dialed;
  bool dial_done = false;
  const std::vector<std::string> protocols = {"v5.channel.k8s.io", "v4.channel.k8s.io"};
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        dialed = co_await Dial(impl, target, protocols);
        dial_done = true;
      },
      asio::detached);
  {
    // The callback runs on the thread that requests the stop, so it posts its work to the io
    // thread. Its inner scope unregisters it before the second phase installs a different one.
    std::stop_callback on_stop(stop, [&] { asio::post(ioc, [&] { ioc.stop(); }); });
    ioc.run();
  }
  // run() also returns when it is stopped; this flag tells a finished dial from an interrupted
  // one.
  if (!dial_done) return Fail("exec cancelled");
  if (dialed.error) return std::unexpected(*dialed.error);
  // After run() has run out of work the context counts as stopped, and the next run() would return
  // at once without this call.
  ioc.restart();
  Conn& conn = dialed.conn;
  if (conn.protocol != "v5.channel.k8s.io" && conn.protocol != "v4.channel.k8s.io") {
    conn.Close();
    return Failf("the server chose the unsupported stream protocol {}",
                 gofmt::Quote(conn.protocol));
  }
  // Beast sends text messages by default, and those must be valid UTF-8; input bytes and the
  // channel byte 255 need not be.
  if (conn.plain) conn.plain->binary(true);
  if (conn.tls) conn.tls->binary(true);

  Feed feed;
  Session session{ioc, conn, streams, feed, asio::steady_timer(ioc), asio::steady_timer(ioc)};
  session.v5 = conn.protocol == "v5.channel.k8s.io";
  // asio::post does not run the handler inside the call, so the helper threads may use this while
  // they hold feed.mutex.
  auto wake = [&] { asio::post(ioc, [&] { session.wake.cancel(); }); };
  // Without a source of sizes there is no resize thread, so the initial size is queued here;
  // otherwise that thread queues it. Either way it is sent once.
  if (streams.initial_size && streams.resize == nullptr) {
    std::lock_guard lock(feed.mutex);
    feed.messages.push_back(ResizeMessage(*streams.initial_size));
    feed.queued += feed.messages.back().size();
  }
  if (streams.in == nullptr) {
    feed.input_done = true;
    // Without stdin there is nothing to close.
    session.close_sent = true;
  }

  std::jthread input;
  if (streams.in != nullptr) {
    input = std::jthread([&] {
      std::string buffer(32 * 1024, '\0');
      while (true) {
        {
          std::unique_lock lock(feed.mutex);
          // Stops reading stdin while the network is behind, so a large input does not pile up in
          // memory. finished is part of the condition, or the thread would sleep on after the
          // session had ended.
          feed.cv.wait(lock, [&] { return feed.queued < kMaxQueued || feed.finished; });
          if (feed.finished) return;
        }
        // Reads without the lock, because it can block for a long time and the io thread needs the
        // mutex to send. The first byte of the buffer is left free, so a message with its channel
        // byte is at most 32 KiB.
        auto n = streams.in->Read(std::span<char>(buffer.data() + 1, buffer.size() - 1));
        std::lock_guard lock(feed.mutex);
        // The session may have ended during the read; what was read is then dropped.
        if (feed.finished) return;
        // Zero bytes is the end of the input. A failed read also ends it, so the remote side still
        // gets its close message, and the error is kept for the final result.
        if (!n || *n == 0) {
          if (!n) feed.input_error = n.error();
          feed.input_done = true;
          wake();
          return;
        }
        // Fills the string with the stdin channel byte and then overwrites everything after the
        // first position: 5 bytes read give a 6-byte message.
        std::string message(1 + *n, kStdin);
        std::memcpy(message.data() + 1, buffer.data() + 1, *n);
        // Counted before the move, since a moved-from string no longer has a dependable size.
        feed.queued += message.size();
        feed.messages.push_back(std::move(message));
        wake();
      }
    });
  }
  std::jthread resizer;
  if (streams.resize != nullptr) {
    resizer = std::jthread([&](std::stop_token resize_stop) {
      if (streams.initial_size) {
        std::lock_guard lock(feed.mutex);
        feed.messages.push_back(ResizeMessage(*streams.initial_size));
        feed.queued += feed.messages.back().size();
        wake();
      }
      while (auto size = streams.resize->Next(resize_stop)) {
        std::lock_guard lock(feed.mutex);
        if (feed.finished) return;
        feed.messages.push_back(ResizeMessage(*size));
        feed.queued += feed.messages.back().size();
        wake();
      }
    });
  }

  if (conn.plain) {
    // Both coroutines run on the thread that calls ioc.run(), so they share session without a lock
    // and switch only at a co_await.
    asio::co_spawn(ioc, ReadLoop(*conn.plain, session), asio::detached);
    asio::co_spawn(ioc, WriteLoop(*conn.plain, session), asio::detached);
  } else {
    asio::co_spawn(ioc, ReadLoop(*conn.tls, session), asio::detached);
    asio::co_spawn(ioc, WriteLoop(*conn.tls, session), asio::detached);
  }
  bool stopped = false;
  {
    std::stop_callback on_stop(stop, [&] {
      asio::post(ioc, [&] {
        // Noted separately because closing the connection looks like an ordinary end to ReadLoop,
        // which records no error for it.
        stopped = true;
        conn.Close();
      });
    });
    ioc.run();
  }
  {
    std::lock_guard lock(feed.mutex);
    // Repeated here so that the helper threads are released before the joins however run() came to
    // return.
    feed.finished = true;
  }
  feed.cv.notify_all();
  resizer.request_stop();
  // Both threads use feed and ioc by reference, so they are joined while those still exist. The
  // stdin thread notices the end only between two reads.
  if (resizer.joinable()) resizer.join();
  if (input.joinable()) input.join();

  // The order sets which outcome wins: cancellation, then a stream or output error, then the
  // command's own status, and last a failure to read the input. The threads have been joined, so
  // input_error can be read without the mutex.
  if (stopped) return Fail("exec cancelled");
  if (session.error) return std::unexpected(*session.error);
  if (session.status_json) return StatusResult(*session.status_json);
  if (feed.input_error) return WrapFail(*feed.input_error, "reading standard input");
  return {};
}

}  // namespace

Status Client::Exec(const ResourcePath& pod, const ExecOptions& options, const ExecStreams& streams,
                    std::stop_token stop) const {
  if (options.command.empty())
    return Fail("you must specify at least one command for the container");
  ResourcePath path = pod;
  path.subresource = "exec";
  Query query;
  // The command travels as a repeated parameter, one for each word and in order, so no shell
  // quoting is involved: "ls" and "-l" become two command entries.
  for (const auto& word : options.command) query.emplace_back("command", word);
  if (!options.container.empty()) query.emplace_back("container", options.container);
  if (streams.in != nullptr) query.emplace_back("stdin", "true");
  if (streams.out != nullptr) query.emplace_back("stdout", "true");
  // A terminal merges both outputs into one stream, so a separate stderr is not requested along
  // with a tty.
  if (streams.err != nullptr && !options.tty) query.emplace_back("stderr", "true");
  if (options.tty) query.emplace_back("tty", "true");
  return RunStreams(*impl_, Target(*impl_, path, query), streams, stop);
}

Status Client::Attach(const ResourcePath& pod, const std::string& container, bool tty,
                      const ExecStreams& streams, std::stop_token stop) const {
  ResourcePath path = pod;
  path.subresource = "attach";
  Query query;
  if (!container.empty()) query.emplace_back("container", container);
  if (streams.in != nullptr) query.emplace_back("stdin", "true");
  if (streams.out != nullptr) query.emplace_back("stdout", "true");
  // Follows the same rule as Exec: with a tty, stderr arrives as part of stdout.
  if (streams.err != nullptr && !tty) query.emplace_back("stderr", "true");
  if (tty) query.emplace_back("tty", "true");
  return RunStreams(*impl_, Target(*impl_, path, query), streams, stop);
}

// ---- port forwarding -------------------------------------------------------------

namespace {

struct Forwarder {
  Client::Impl& impl;
  asio::io_context& ioc;
  const ResourcePath& pod;
  const PortForwardOptions& options;
  // Owned through pointers, so the reference held by Accept stays valid when the vector grows.
  // StopAll closes the acceptors but leaves them in place for the same reason.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors{};
  // Weak, so that the list does not keep a finished connection's socket open; the coroutines
  // serving it are the owners.
  std::vector<std::weak_ptr<tcp::socket>> sockets{};
  // Points into the coroutine frames of Handle, which adds its entry after the dial and must
  // remove it before the frame goes away.
  std::vector<Conn*> conns{};
  std::optional<Error> fatal{};
  bool stopping = false;

  // A null writer means no output. A failed write is ignored, so losing the message output does
  // not end the forwarding.
  void Say(stream::Writer* w, const std::string& text) {
    if (w != nullptr) (void)w->Write(text);
  }

  // Ends the forwarding by closing what the coroutines wait on; each of them then gets an error
  // and finishes. Their handlers run later from the io_context and not inside close(), so the
  // lists do not change during these loops. A second call does no harm.
  void StopAll() {
    stopping = true;
    boost::system::error_code ec;
    for (auto& a : acceptors) a->close(ec);
    for (auto& weak : sockets) {
      if (auto s = weak.lock()) s->close(ec);
    }
    for (Conn* c : conns) c->Close();
  }

  template <class Ws>
  asio::awaitable<void> Pump(Ws& ws, std::shared_ptr<tcp::socket> socket, PortPair pair) {
    ws.binary(true);
    bool finished = false;
    // Server to local: channel 0 data, channel 1 errors; the first message of
    // each channel names the port.
    auto from_server = [&]() -> asio::awaitable<void> {
      beast::flat_buffer buffer;
      bool seen_data_port = false;
      bool seen_error_port = false;
      std::string error_text;
      while (true) {
        boost::system::error_code ec;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (!data.empty()) {
          char channel = data.front();
          std::string_view payload = data.substr(1);
          if (channel == 0) {
            if (!seen_data_port) {
              seen_data_port = true;
              // Drops the two-byte port number and passes on what follows: a first message of
              // channel byte, two port bytes and "hi" writes "hi". A message with the port alone
              // writes nothing, and min() keeps a shorter one from cutting too much.
              payload.remove_prefix(std::min<size_t>(2, payload.size()));
            }
            if (!payload.empty()) {
              // payload is a view into buffer, so the message may be consumed only after this
              // write has completed.
              co_await asio::async_write(*socket, asio::buffer(payload.data(), payload.size()),
                                         asio::redirect_error(asio::use_awaitable, ec));
              if (ec) {
                buffer.consume(buffer.size());
                break;
              }
            }
          } else if (channel == 1) {
            if (!seen_error_port) {
              seen_error_port = true;
              payload.remove_prefix(std::min<size_t>(2, payload.size()));
            }
            error_text += std::string(payload);
          }
        }
        buffer.consume(buffer.size());
      }
      if (!error_text.empty()) {
        Say(options.err, fmt::format("an error occurred forwarding {} -> {}: {}\n", pair.local,
                                     pair.remote, error_text));
      }
      // Set before the socket is closed: the close wakes to_server, which must see that the server
      // side has ended and skip its closing handshake.
      finished = true;
      boost::system::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_send, ignored);
      socket->close(ignored);
    };
    auto to_server = [&]() -> asio::awaitable<void> {
      std::string buffer(32 * 1024, '\0');
      while (!finished) {
        boost::system::error_code ec;
        size_t n =
            co_await socket->async_read_some(asio::buffer(buffer.data() + 1, buffer.size() - 1),
                                             asio::redirect_error(asio::use_awaitable, ec));
        if (ec || finished) break;
        // Channel 0 is the data channel. The read left this byte free, so channel and data go out
        // as one message of n + 1 bytes without a copy.
        buffer[0] = 0;
        co_await ws.async_write(asio::buffer(buffer.data(), n + 1),
                                asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      // The local side ended first. The closing handshake makes the read in from_server end too,
      // and that completes the session.
      if (!finished) {
        boost::system::error_code ec;
        co_await ws.async_close(websocket::close_code::normal,
                                asio::redirect_error(asio::use_awaitable, ec));
      }
    };
    // Both directions run side by side; the session ends when the server side does.
    auto executor = co_await asio::this_coro::executor;
    bool writer_done = false;
    asio::steady_timer writer_wait(executor, asio::steady_timer::time_point::max());
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          co_await to_server();
          writer_done = true;
          writer_wait.cancel();
        },
        asio::detached);
    co_await from_server();
    // to_server may still be in a read or a write that uses this frame, so its end is awaited. The
    // flag covers the case where it finished earlier, when the cancel would have found no one
    // waiting.
    if (!writer_done) {
      boost::system::error_code ec;
      co_await writer_wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Serves one accepted connection from dial to end. Holding the socket by shared_ptr keeps it
  // open while StopAll can still reach it through the weak list.
  asio::awaitable<void> Handle(std::shared_ptr<tcp::socket> socket, PortPair pair) {
    Say(options.out, fmt::format("Handling connection for {}\n", pair.local));
    ResourcePath path = pod;
    path.subresource = "portforward";
    std::string target = Target(impl, path, {{"ports", std::to_string(pair.remote)}});
    static const std::vector<std::string> kProtocols = {"portforward.k8s.io", "v4.channel.k8s.io"};
    Dialed dialed = co_await Dial(impl, target, kProtocols);
    if (dialed.error) {
      Say(options.err, fmt::format("an error occurred forwarding {} -> {}: {}\n", pair.local,
                                   pair.remote, dialed.error->What()));
      boost::system::error_code ec;
      socket->close(ec);
      // The pod cannot be reached any more: the forwarding ends.
      if (!fatal) {
        fatal = *dialed.error;
        StopAll();
      }
      co_return;
    }
    // StopAll may have run during the dial, when this connection was not yet in conns, so it has
    // to be closed here.
    if (stopping) {
      dialed.conn.Close();
      co_return;
    }
    conns.push_back(&dialed.conn);
    if (dialed.conn.plain) {
      co_await Pump(*dialed.conn.plain, socket, pair);
    } else {
      co_await Pump(*dialed.conn.tls, socket, pair);
    }
    std::erase(conns, &dialed.conn);
  }

  asio::awaitable<void> Accept(tcp::acceptor& acceptor, PortPair pair) {
    while (!stopping) {
      auto socket = std::make_shared<tcp::socket>(ioc);
      boost::system::error_code ec;
      co_await acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
      // Closing the acceptor in StopAll lands here and ends the loop.
      if (ec) break;
      // Clears out finished connections on each accept, so the list does not grow with the total
      // number served.
      std::erase_if(sockets, [](const auto& w) { return w.expired(); });
      sockets.push_back(socket);
      // Started on its own and not awaited, so a slow or long connection does not hold up the next
      // accept.
      asio::co_spawn(ioc, Handle(socket, pair), asio::detached);
    }
  }
};

}  // namespace

Status Client::PortForward(const ResourcePath& pod, const PortForwardOptions& options,
                           std::stop_token stop) const {
  if (options.ports.empty()) return Fail("at least one port must be given");
  asio::io_context ioc;
  Forwarder forwarder{*impl_, ioc, pod, options};
  std::vector<PortPair> bound;
  std::vector<std::string> addresses;
  if (options.address == "localhost") {
    // Both loopback addresses are tried, because a client may resolve localhost to either one.
    addresses = {"127.0.0.1", "::1"};
  } else {
    addresses = {options.address};
  }
  for (const auto& pair : options.ports) {
    uint16_t port = pair.local;
    bool any = false;
    std::string last_error;
    for (const auto& address : addresses) {
      boost::system::error_code ec;
      auto ip = asio::ip::make_address(address, ec);
      if (ec) return Failf("invalid address {}", gofmt::Quote(address));
      auto acceptor = std::make_unique<tcp::acceptor>(ioc);
      tcp::endpoint endpoint(ip, port);
      acceptor->open(endpoint.protocol(), ec);
      if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
      // Keeps the IPv6 listener from claiming the IPv4 side of the port as well, so that the two
      // can listen on the same number.
      if (!ec && ip.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
      if (!ec) acceptor->bind(endpoint, ec);
      if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
      // One address may fail, for example on a host without IPv6; the pair fails only if no
      // address could be bound.
      if (ec) {
        last_error = ec.message();
        continue;
      }
      port = acceptor->local_endpoint().port();
      forwarder.Say(options.out,
                    fmt::format("Forwarding from {}:{} -> {}\n",
                                ip.is_v6() ? "[" + address + "]" : address, port, pair.remote));
      forwarder.acceptors.push_back(std::move(acceptor));
      any = true;
    }
    if (!any) return Failf("unable to listen on port {}: {}", pair.local, last_error);
    // Holds the actual port and not the requested one; the matching below and on_ready depend on
    // that.
    bound.push_back({port, pair.remote});
  }
  // index walks the flat acceptor list once while the port numbers split it by pair. With
  // listeners 8080, 8080, 9090 and pairs 8080 and 9090, the first pair takes the first two and the
  // second pair the last.
  size_t index = 0;
  for (size_t i = 0; i < bound.size(); ++i) {
    // Each pair has one or two acceptors, in order.
    while (index < forwarder.acceptors.size() &&
           forwarder.acceptors[index]->local_endpoint().port() == bound[i].local) {
      asio::co_spawn(ioc, forwarder.Accept(*forwarder.acceptors[index], bound[i]), asio::detached);
      ++index;
    }
  }
  // The listeners are already open, so a client that connects from this callback waits in the
  // backlog until run() starts accepting.
  if (options.on_ready) options.on_ready(bound);
  {
    // The stop request can come from another thread, while StopAll touches sockets that belong to
    // the io thread, hence the post.
    std::stop_callback on_stop(stop, [&] { asio::post(ioc, [&] { forwarder.StopAll(); }); });
    if (stop.stop_requested()) asio::post(ioc, [&] { forwarder.StopAll(); });
    // Returns once the acceptors are closed and the running connections have finished, so no
    // coroutine still refers to forwarder afterwards.
    ioc.run();
  }
  // A requested stop with no earlier dial failure leaves fatal empty and counts as success.
  if (forwarder.fatal) return WrapFail(*forwarder.fatal, "lost connection to pod");
  return {};
}

}  // namespace zevo::kube
