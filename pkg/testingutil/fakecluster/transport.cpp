// Sockets, TLS, HTTP framing and WebSocket upgrades of the fake API server.
// One thread per connection; every blocking call is released by Stop(),
// which shuts the sockets down.
#include <utility>  // before asio: Boost 1.74 uses std::exchange without it

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "pkg/testingutil/fakecluster/misbehaviour.h"
#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Accepts loopback connections and carries each one, on its own thread, from raw bytes to a
// handler and back. Start prepares the work directory, certificates, listeners, store observer and
// kubeconfig before the accept threads run. AcceptLoop hands a descriptor to ServeSocket, which
// adds TLS if asked and lets Session read requests until one ends the connection. Session turns a
// request into a plain, chunked or WebSocket answer; HandleUpgrade vets the WebSocket ones and
// returns the function that runs them. conn_mu_ guards the connection list, which Stop uses to
// unblock and join the threads.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are copied through as they stand: "%zz" and a trailing "%4" stay unchanged.
// "%2F" gives 2 * 16 + 15 = 47, a slash. A plus sign becomes a space when the caller asks for it,
// as for query strings but not for paths.
std::string PercentDecode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (plus_is_space && in[i] == '+') {
      out.push_back(' ');
      continue;
    }
    out.push_back(in[i]);
  }
  return out;
}

template <class Body>
Request ToRequest(const http::request<Body>& req) {
  Request out;
  out.method = std::string(req.method_string());
  std::string target(req.target());
  auto q = target.find('?');
  out.path = PercentDecode(target.substr(0, q), false);
  if (q != std::string::npos) {
    out.query = target.substr(q + 1);
    std::size_t start = 0;
    while (start <= out.query.size()) {
      std::size_t amp = out.query.find('&', start);
      std::string_view pair = std::string_view(out.query).substr(
          start, amp == std::string::npos ? std::string::npos : amp - start);
      // The query is split before anything is decoded, so an encoded separator stays inside its
      // value: "x=a%26b&y" gives x = "a&b" and y = "". Empty pairs, as in "a=1&&b=2", are skipped.
      if (!pair.empty()) {
        auto eq = pair.find('=');
        std::string key = PercentDecode(pair.substr(0, eq), true);
        std::string value =
            eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1), true);
        out.params.emplace(std::move(key), std::move(value));
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  for (const auto& field : req) {
    std::string name(field.name_string());
    // Names are stored in lower case, so their spelling on the wire does not matter later. A
    // header sent twice keeps its last value. tolower needs the unsigned char, as a negative char
    // is undefined there.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.headers[name] = std::string(field.value());
  }
  return out;
}

// Looks without blocking and without taking data from the connection, since the byte is just
// peeked at. A hang-up, a half-close or an error counts as closed; a failed or idle poll counts as
// open.
bool FdPeerClosed(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  if (p.revents & POLLIN) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0;
  }
  return false;
}

template <class Stream>
class StreamSink : public ChunkSink {
 public:
  StreamSink(Stream& stream, int fd) : stream_(stream), fd_(fd) {}
  bool Write(std::string_view data) override {
    // A chunk of length zero marks the end of a chunked body, so empty data must not be sent as
    // one.
    if (data.empty()) return true;
    beast::error_code ec;
    net::write(stream_, http::make_chunk(net::const_buffer(data.data(), data.size())), ec);
    return !ec;
  }
  bool PeerClosed() override { return FdPeerClosed(fd_); }

 private:
  Stream& stream_;
  int fd_;
};

// Gives handlers one WebSocket in two styles: blocking Read, Write and Close calls, or Splice,
// which takes over until the forwarding ends. It borrows the stream, which stays on Session's
// stack while the handler runs.
template <class Stream>
class WsImpl : public WsConn {
 public:
  explicit WsImpl(websocket::stream<Stream&>& ws) : ws_(ws) {}
  bool Read(std::string& message) override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return false;
    message = beast::buffers_to_string(buffer.data());
    return true;
  }
  bool Write(std::string_view message) override {
    beast::error_code ec;
    ws_.binary(true);
    ws_.write(net::const_buffer(message.data(), message.size()), ec);
    return !ec;
  }
  void Close() override {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

  // Runs on the connection's own io_context, on this thread: one reader of
  // the WebSocket, one reader per socket and one writer draining the queue
  // of outgoing messages, so that no two operations of a kind overlap.
  void Splice(const std::vector<std::pair<unsigned char, int>>& sockets,
              const std::function<std::string(std::string_view)>& other) override {
    auto executor = ws_.get_executor();
    auto& ioc = static_cast<net::io_context&>(net::query(executor, net::execution::context));
    struct Backend {
      unsigned char channel;
      std::unique_ptr<tcp::socket> socket;
    };
    std::vector<Backend> backends;
    for (const auto& [channel, fd] : sockets) {
      auto socket = std::make_unique<tcp::socket>(ioc);
      beast::error_code ec;
      // From here the asio socket owns the descriptor and closes it; a descriptor it refuses is
      // closed by hand and its channel is left out. Either way the caller gives up its
      // descriptors.
      socket->assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      backends.push_back({channel, std::move(socket)});
    }
    bool done = false;
    bool writing = false;
    // Outgoing messages in order; an empty optional closes the connection
    // once everything before it has gone out.
    std::deque<std::optional<std::string>> outbox;
    // Ends the forwarding once: closing the service sockets makes their pending reads fail, which
    // lets those coroutines return and run() come to an end. Later calls do nothing.
    auto finish = [&] {
      if (done) return;
      done = true;
      beast::error_code ec;
      for (auto& backend : backends) backend.socket->close(ec);
    };
    auto writer = [&]() -> net::awaitable<void> {
      writing = true;
      while (!outbox.empty() && !done) {
        std::optional<std::string> message = std::move(outbox.front());
        outbox.pop_front();
        beast::error_code ec;
        if (!message) {
          co_await ws_.async_close(websocket::close_code::normal,
                                   net::redirect_error(net::use_awaitable, ec));
          finish();
          break;
        }
        ws_.binary(true);
        co_await ws_.async_write(net::buffer(*message),
                                 net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
      }
      writing = false;
    };
    auto send = [&](std::optional<std::string> message) {
      outbox.push_back(std::move(message));
      if (!writing) net::co_spawn(ioc, writer(), net::detached);
    };
    auto from_socket = [&](Backend& backend) -> net::awaitable<void> {
      std::string buffer(32 * 1024, '\0');
      while (!done) {
        beast::error_code ec;
        std::size_t n = co_await backend.socket->async_read_some(
            net::buffer(buffer), net::redirect_error(net::use_awaitable, ec));
        if (ec || done) break;
        // A message is one channel byte followed by data: "abc" read for channel 2 goes out as the
        // four bytes 2, 'a', 'b', 'c'.
        std::string message(1, static_cast<char>(backend.channel));
        message.append(buffer, 0, n);
        send(std::move(message));
      }
      // The service ended the connection: so does the forwarding's stream.
      if (!done) send(std::nullopt);
    };
    auto from_peer = [&]() -> net::awaitable<void> {
      beast::flat_buffer buffer;
      while (!done) {
        beast::error_code ec;
        co_await ws_.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
        std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (message.empty()) continue;
        const auto channel = static_cast<unsigned char>(message[0]);
        auto backend = std::find_if(backends.begin(), backends.end(),
                                    [&](const Backend& b) { return b.channel == channel; });
        // A channel without a service socket is left to `other`, which gets the whole message with
        // its channel byte; an empty answer means nothing is sent back.
        if (backend == backends.end()) {
          std::string answer = other(message);
          if (!answer.empty()) send(std::move(answer));
          continue;
        }
        if (message.size() == 1) continue;
        // The next message is not read until this write is done, so a slow service holds back the
        // peer, across all channels, instead of filling memory.
        co_await net::async_write(*backend->socket,
                                  net::buffer(message.data() + 1, message.size() - 1),
                                  net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
      }
      finish();
    };
    // The coroutines hold references to `backends` and to lambdas on this stack frame. That works
    // because run() returns after the last of them has finished, and because `backends` no longer
    // grows.
    for (auto& backend : backends) net::co_spawn(ioc, from_socket(backend), net::detached);
    net::co_spawn(ioc, from_peer(), net::detached);
    ioc.restart();
    ioc.run();
  }

 private:
  websocket::stream<Stream&>& ws_;
};

}  // namespace

// The history limit comes from the member because the parameter has already been moved from.
// Sockets, files and threads wait for Start.
Server::Server(Options options) : options_(std::move(options)), store_(options_.event_history) {
  tokens_ = options_.tokens;
  if (!options_.ingresses_networking_v1) registry_.Remove("networking.k8s.io", "v1", "ingresses");
  if (!options_.ingresses_extensions_v1beta1)
    registry_.Remove("extensions", "v1beta1", "ingresses");
}

// Stop joins the connection threads first, since their TLS streams use the context freed here. The
// pointer is cast back to its real type for the delete, which does nothing on null.
Server::~Server() {
  Stop();
  delete static_cast<ssl::context*>(ssl_ctx_);
}

// The listeners come before the kubeconfig, which contains the bound port, and the accept threads
// come last. Clients that connect in between wait in the listen backlog.
Status Server::Start() {
  std::error_code fs_error;
  if (options_.work_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fakecluster-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
      return Failf("unable to make a temporary directory: {}", std::strerror(errno));
    work_dir_ = buf.data();
    // Marks the directory for removal in Stop; one named in the options is left on disk.
    owns_work_dir_ = true;
  } else {
    work_dir_ = options_.work_dir;
    std::filesystem::create_directories(work_dir_, fs_error);
    if (fs_error) return Failf("unable to create {}: {}", work_dir_.string(), fs_error.message());
  }
  // Sandboxes rely on a work directory whose path holds no symbolic link.
  work_dir_ = std::filesystem::canonical(work_dir_, fs_error);
  if (fs_error) return Failf("unable to resolve the work directory: {}", fs_error.message());
  if (options_.tls) {
    ServerCertificate kind = ServerCertificate::kSignedByCa;
    if (options_.certificate == Certificate::kWrongHost) kind = ServerCertificate::kWrongHost;
    if (options_.certificate == Certificate::kSelfSigned) kind = ServerCertificate::kSelfSigned;
    auto certs = GenerateCertificates(kind);
    if (!certs) return WrapFail(certs.error(), "unable to generate certificates");
    certs_ = std::move(*certs);
    ca_path_ = work_dir_ / "ca.crt";
    std::ofstream(ca_path_) << certs_.ca_pem;
    std::ofstream(work_dir_ / "server.crt") << certs_.cert_pem;
    {
      std::ofstream key(work_dir_ / "server.key");
      key << certs_.key_pem;
    }
    std::filesystem::permissions(
        work_dir_ / "server.key",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, fs_error);
    auto* ctx = new ssl::context(ssl::context::tls_server);
    // Stored before the certificate is loaded, so the destructor frees the context even when
    // loading fails.
    ssl_ctx_ = ctx;
    boost::system::error_code ec;
    ctx->use_certificate_chain(net::buffer(certs_.cert_pem), ec);
    if (!ec) ctx->use_private_key(net::buffer(certs_.key_pem), ssl::context::pem, ec);
    if (ec) return Failf("unable to load the server certificate: {}", ec.message());
  }

  // Binds to loopback and reports the port through `bound`. Port 0 lets the kernel choose, so the
  // number is read back with getsockname: asking for 0 might yield 40123.
  auto listen_on = [](int port, int& fd, int& bound) -> Status {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failf("socket: {}", std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 128) != 0) {
      // close may change errno, so the value is saved for the message. Setting fd to -1 tells Stop
      // that there is nothing to close.
      int err = errno;
      ::close(fd);
      fd = -1;
      return Failf("unable to listen on 127.0.0.1:{}: {}", port, std::strerror(err));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return {};
  };
  if (auto listening = listen_on(options_.port, listen_fd_, port_); !listening) return listening;
  if (options_.plain_http_port) {
    if (auto listening = listen_on(0, plain_listen_fd_, plain_port_); !listening) return listening;
  }

  // Set before the controllers and namespaces, so the events of creating "default" and the others
  // reach EnqueueEvent as well.
  store_.SetObserver([this](const Event& e) { EnqueueEvent(e); });
  StartControllers();
  EnsureNamespace("default");
  EnsureNamespace(options_.namespace_name);
  for (const auto& ns : options_.namespaces) EnsureNamespace(ns);

  // The kubeconfig, named the way the platform's login names its entries.
  {
    std::lock_guard lock(mu_);
    first_token_ = options_.kubeconfig_token;
    if (first_token_.empty() && !tokens_.empty()) first_token_ = tokens_.begin()->first;
  }
  std::string user = "developer";
  if (auto it = tokens_.find(first_token_); it != tokens_.end()) user = it->second;
  // With port 40123, namespace demo and user developer, this gives cluster "127-0-0-1:40123", user
  // entry "developer/127-0-0-1:40123" and context "demo/127-0-0-1:40123/developer".
  const std::string cluster = fmt::format("127-0-0-1:{}", port_);
  const std::string user_entry = fmt::format("{}/{}", user, cluster);
  const std::string context = fmt::format("{}/{}/{}", options_.namespace_name, cluster, user);
  std::string config = "apiVersion: v1\nkind: Config\nclusters:\n- cluster:\n";
  if (options_.tls) config += fmt::format("    certificate-authority: {}\n", ca_path_.string());
  config += fmt::format("    server: {}\n  name: {}\n", BaseUrl(), cluster);
  config += fmt::format(
      "contexts:\n- context:\n    cluster: {}\n    namespace: {}\n    user: {}\n  name: {}\n",
      cluster, options_.namespace_name, user_entry, context);
  config += fmt::format("current-context: {}\npreferences: {{}}\nusers:\n- name: {}\n  user:\n",
                        context, user_entry);
  if (!first_token_.empty()) {
    config += fmt::format("    token: {}\n", first_token_);
  } else {
    // An empty mapping keeps the user entry valid YAML with no credentials. This string does not
    // pass through fmt, so the braces stand for themselves.
    config += "    {}\n";
  }
  kubeconfig_path_ = work_dir_ / "kubeconfig";
  {
    std::ofstream out(kubeconfig_path_);
    out << config;
    if (!out) return Failf("unable to write {}", kubeconfig_path_.string());
  }
  std::filesystem::permissions(
      kubeconfig_path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      fs_error);
  accept_thread_ = std::thread([this] { AcceptLoop(listen_fd_, options_.tls); });
  if (plain_listen_fd_ >= 0) {
    plain_accept_thread_ = std::thread([this] { AcceptLoop(plain_listen_fd_, false); });
  }
  return {};
}

std::string Server::BaseUrl() const {
  return fmt::format("{}://127.0.0.1:{}", options_.tls ? "https" : "http", port_);
}

std::string Server::PlainUrl() const {
  return plain_port_ == 0 ? "" : fmt::format("http://127.0.0.1:{}", plain_port_);
}

// Runs once; a later call returns at once, even if the first is still at work. The order matters:
// the accept threads end first so that no connection is added, then sockets are shut down and
// waiters woken, then the connection threads are joined. It must not be called from one of those
// threads, which would then join itself.
void Server::Stop() {
  if (stopping_.exchange(true)) return;
  // shutdown makes the blocked accept4 return with an error, which closing the descriptor alone
  // would not do reliably.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (plain_listen_fd_ >= 0) ::shutdown(plain_listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (plain_accept_thread_.joinable()) plain_accept_thread_.join();
  // Closed after the joins, so that no accept thread can use a number the kernel has given to
  // another file.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (plain_listen_fd_ >= 0) ::close(plain_listen_fd_);
  listen_fd_ = -1;
  plain_listen_fd_ = -1;
  {
    std::lock_guard lock(conn_mu_);
    for (auto& c : conns_) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  store_.Notify();
  {
    // Taking mu_ before the notify means a thread that holds it from testing stopping_ to starting
    // its wait cannot miss the wake-up.
    std::lock_guard lock(mu_);
    logs_cv_.notify_all();
  }
  std::vector<ConnThread> conns;
  {
    std::lock_guard lock(conn_mu_);
    // The list is swapped out and joined without the lock, because a finishing ServeSocket needs
    // conn_mu_; joining under it would deadlock.
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
  StopControllers();
  store_.SetObserver(nullptr);
  if (owns_work_dir_ && !work_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(work_dir_, ec);
  }
}

void Server::AcceptLoop(int listen_fd, bool tls) {
  while (!stopping_) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      break;
    }
    std::lock_guard lock(conn_mu_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    // Reap finished connections.
    for (auto it = conns_.begin(); it != conns_.end();) {
      // The flag is set after ServeSocket has returned, so that thread needs conn_mu_ no more and
      // the join under the lock is short.
      if (it->done->load()) {
        it->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // conn_mu_ is held until the entry is in the list, so even a very short connection finds its
    // entry when ServeSocket resets the fd. The flag is shared because entries move within the
    // list as others are erased.
    conns_.push_back(ConnThread{std::thread([this, fd, done, tls] {
                                  ServeSocket(fd, tls);
                                  done->store(true);
                                }),
                                done, fd});
  }
}

// Takes over the descriptor from AcceptLoop. A failed TLS handshake skips the session but still
// goes through the cleanup below.
void Server::ServeSocket(int fd, bool tls) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  socket.set_option(tcp::no_delay(true), ec);
  if (tls) {
    ssl::stream<tcp::socket&> stream(socket, *static_cast<ssl::context*>(ssl_ctx_));
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) {
      Session(stream, fd, true);
      // One close_notify, without waiting for the peer's answer.
      SSL_shutdown(stream.native_handle());
    }
  } else {
    Session(socket, fd, false);
  }
  {
    // The fd leaves the list before the socket is closed. Otherwise the kernel could hand the same
    // number to a new connection, and Stop or this loop would then hit the wrong one.
    std::lock_guard lock(conn_mu_);
    for (auto& c : conns_) {
      if (c.fd == fd) c.fd = -1;
    }
  }
  socket.close(ec);
}

// Serves requests one after another while the connection is kept alive. `buffer` lives outside the
// loop because a read may already take in bytes of the next request. Misbehaviour, upgrades and
// streamed answers end the connection.
template <class Stream>
void Server::Session(Stream& stream, int fd, bool tls) {
  beast::flat_buffer buffer;
  while (!stopping_) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    parser.header_limit(1 << 20);
    beast::error_code ec;
    // The header is read alone, so that a client waiting for "100 Continue" can be answered before
    // its body is read.
    http::read_header(stream, buffer, parser, ec);
    if (ec && !tls && ec != http::error::end_of_stream && ec != net::error::eof &&
        buffer.size() > 0) {
      // Bytes that are no HTTP request (a TLS handshake, say) get the answer
      // a plain HTTP server gives them.
      static const char kBadRequest[] =
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Connection: close\r\n\r\n400 Bad Request";
      beast::error_code ignored;
      net::write(stream, net::buffer(kBadRequest, sizeof kBadRequest - 1), ignored);
      return;
    }
    if (ec) return;
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(stream, net::buffer(kContinue, sizeof kContinue - 1), ec);
      if (ec) return;
    }
    // The same parser goes on with the body; a request without one is already done after its
    // header.
    if (!parser.is_done()) http::read(stream, buffer, parser, ec);
    if (ec) return;
    http::request<http::string_body> req = parser.release();
    Request request = ToRequest(req);
    request.body = req.body();
    request.tls = tls;
    if (auto rule = MisbehaviourFor(request)) {
      fakecluster::Misbehave(stream, fd, *rule, stopping_);
      return;
    }

    if (websocket::is_upgrade(req)) {
      auto outcome = HandleUpgrade(request);
      if (auto* refused = std::get_if<Response>(&outcome)) {
        http::response<http::string_body> res{static_cast<http::status>(refused->status),
                                              req.version()};
        res.set(http::field::content_type, refused->content_type);
        res.keep_alive(false);
        res.body() = refused->body;
        res.prepare_payload();
        http::write(stream, res, ec);
        return;
      }
      auto& [protocol, run] = std::get<1>(outcome);
      websocket::stream<Stream&> ws(stream);
      std::string chosen = protocol;
      // The handshake answer must name the chosen subprotocol, or a client that offered some may
      // fail the connection. The lambda holds its own copy of the name.
      ws.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& res) {
        res.set(http::field::server, "fakecluster");
        if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
      }));
      ws.read_message_max(std::uint64_t{1} << 30);
      ws.auto_fragment(false);
      // The request was already read by the parser, so it is passed in rather than read from the
      // stream.
      ws.accept(req, ec);
      if (ec) return;
      WsImpl<Stream> conn(ws);
      run(conn);
      return;
    }

    Response response = Handle(request);
    if (response.stream) {
      http::response<http::empty_body> res{static_cast<http::status>(response.status),
                                           req.version()};
      res.set(http::field::content_type, response.content_type);
      res.set(http::field::cache_control, "no-cache, private");
      res.chunked(true);
      res.keep_alive(false);
      http::response_serializer<http::empty_body> serializer{res};
      // Just the header goes out here; the handler then sends the body chunk by chunk through the
      // sink, and the final empty chunk tells the client that the body is complete.
      http::write_header(stream, serializer, ec);
      if (ec) return;
      StreamSink<Stream> sink(stream, fd);
      response.stream(sink);
      net::write(stream, http::make_chunk_last(), ec);
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(response.status),
                                          req.version()};
    res.set(http::field::content_type, response.content_type);
    res.set(http::field::cache_control, "no-cache, private");
    for (const auto& [name, value] : response.headers) res.insert(name, value);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(response.body);
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

// Decides on an upgrade without touching the connection: the result is either a Response to send
// or the chosen subprotocol with the function to run after the handshake. Checks go from identity
// to faults, path, pod and parameters, and each exit records its status, so refused requests show
// up in requests_ too.
std::variant<Response, std::pair<std::string, std::function<void(WsConn&)>>> Server::HandleUpgrade(
    Request& request) {
  auto user = Authenticate(request);
  auto record = [&](int status) {
    std::lock_guard lock(mu_);
    requests_.push_back({request.method, request.path, request.query, request.user,
                         request.Header("content-type"), status, "", request.tls});
  };
  if (!user) {
    record(401);
    return StatusResponse(401, "Unauthorized", "Unauthorized");
  }
  request.user = *user;
  if (auto fault = CheckFaults(request)) {
    record(fault->status);
    return *fault;
  }
  auto path = ParsePath(request.path);
  if (!path || path->info->resource != "pods" ||
      (path->subresource != "exec" && path->subresource != "portforward")) {
    record(400);
    return BadRequest("WebSocket upgrades are served for pods/exec and pods/portforward only");
  }
  auto pod = store_.Get("/pods", path->ns, path->name);
  if (!pod) {
    record(404);
    return NotFound(*path->info, path->name);
  }
  std::vector<std::string> offered;
  {
    std::string header = request.Header("sec-websocket-protocol");
    std::size_t start = 0;
    // "a, b" gives "a" and "b"; empty items are dropped, and an empty header offers nothing.
    while (start <= header.size()) {
      std::size_t comma = header.find(',', start);
      std::string item =
          header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      while (!item.empty() && item.front() == ' ') item.erase(item.begin());
      while (!item.empty() && item.back() == ' ') item.pop_back();
      if (!item.empty()) offered.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // The server's order decides, not the client's: with supported {"b", "a"} and offered "a, b" the
  // result is "b". Empty means no match.
  auto pick = [&](const std::vector<std::string>& supported) -> std::string {
    for (const auto& s : supported) {
      if (std::find(offered.begin(), offered.end(), s) != offered.end()) return s;
    }
    return "";
  };
  const std::string phase = Val((*pod)["status"], "phase", "");
  // Placed before the branch, so it holds for exec and port forwarding alike.
  if (phase == "Succeeded" || phase == "Failed") {
    record(400);
    return BadRequest(
        fmt::format("cannot exec into a container in a completed pod; current phase is {}", phase));
  }
  if (path->subresource == "portforward") {
    std::string protocol = pick({"portforward.k8s.io"});
    if (protocol.empty()) {
      record(400);
      return BadRequest(
          "unable to upgrade: no supported WebSocket subprotocol was offered "
          "(portforward.k8s.io)");
    }
    std::vector<int> ports;
    for (const auto& value : request.Params("ports")) {
      std::size_t start = 0;
      while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        std::string item =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int port = 0;
        try {
          std::size_t used = 0;
          port = std::stoi(item, &used);
          // stoi stops at the first character that is no digit, so "80x" uses 2 of 3 characters
          // and becomes 0, which the range check refuses. An empty item, as in "80,", throws and
          // ends the same way; "8080,9090" gives two ports.
          if (used != item.size()) port = 0;
        } catch (const std::exception&) {
          port = 0;
        }
        if (port <= 0 || port > 65535) {
          record(400);
          return BadRequest(fmt::format("unable to parse {} as a port", gofmt::Quote(item)));
        }
        ports.push_back(port);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    if (ports.empty()) {
      record(400);
      return BadRequest("query parameter \"port\" is required");
    }
    record(101);
    const std::string ns = path->ns;
    const std::string pod_name = path->name;
    // The names and ports are captured by value, since the locals are gone when the function runs;
    // `this` stays valid because Stop joins the connection threads.
    return std::make_pair(protocol,
                          std::function<void(WsConn&)>([this, ns, pod_name, ports](WsConn& conn) {
                            ServePortForward(conn, ns, pod_name, ports);
                          }));
  }
  std::string protocol = pick(options_.exec_protocols);
  if (protocol.empty()) {
    record(400);
    std::string supported;
    for (const auto& p : options_.exec_protocols) supported += (supported.empty() ? "" : ", ") + p;
    return BadRequest("unable to upgrade: no supported WebSocket subprotocol was offered (" +
                      supported + ")");
  }
  std::vector<std::string> argv = request.Params("command");
  if (argv.empty()) {
    record(400);
    return BadRequest("you must specify at least 1 command");
  }
  std::vector<std::string> names;
  for (const auto& c : Val((*pod)["spec"], "containers", json::array())) {
    names.push_back(c.value("name", ""));
  }
  std::string container = request.Param("container");
  if (container.empty()) {
    // Without a name, the choice is clear just when spec.containers has one entry; none or several
    // are refused with the list of names.
    if (names.size() != 1) {
      record(400);
      return BadRequest(
          fmt::format("a container name must be specified for pod {}, choose one of: {}",
                      path->name, gofmt::List(names)));
    }
    container = names[0];
  } else if (std::find(names.begin(), names.end(), container) == names.end()) {
    record(400);
    return BadRequest(fmt::format("container {} is not valid for pod {}", container, path->name));
  }
  const bool want_stdin = request.Flag("stdin");
  const bool want_stdout = request.Flag("stdout");
  const bool want_stderr = request.Flag("stderr");
  const bool tty = request.Flag("tty");
  // tty does not count as a stream: asking for it alone is refused.
  if (!want_stdin && !want_stdout && !want_stderr) {
    record(400);
    return BadRequest("you must specify at least 1 of stdin, stdout, stderr");
  }
  record(101);
  const std::string ns = path->ns;
  const std::string pod_name = path->name;
  return std::make_pair(protocol, std::function<void(WsConn&)>([=, this](WsConn& conn) {
                          ServeExec(conn, protocol, ns, pod_name, container, argv, want_stdin,
                                    want_stdout, want_stderr, tty);
                        }));
}

}  // namespace zevo::testingutil::fakecluster
