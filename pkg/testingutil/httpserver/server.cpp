/*
 * Answers HTTP requests from tests with prepared responses. One acceptor thread waits for
 * connections and starts a thread per connection, which reads the request, records it, looks up
 * the handler by path and sends what the handler returns. mu_ guards the handlers, the recorded
 * requests and the list of connection threads. Stop writes once to wake_fd_, which nothing reads,
 * so it stays readable and ends every wait that polls it.
 */
#include "pkg/testingutil/httpserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib/base/strings.h"
#include "lib/httpstatus/status.h"

namespace zevo::testingutil::httpserver {
namespace {

// A status without a standard text still gets a phrase, so 799 would be sent as "799 Status".
std::string_view ReasonPhrase(int status) {
  std::string_view text = http::StatusText(status);
  return text.empty() ? "Status" : text;
}

// Bounds the search for the end of the headers. It is tested before each read, so the data can
// pass it by less than one buffer.
constexpr size_t kMaxRequestBytes = 1 << 20;

// Waits until fd is readable or the server is woken; false when woken.
bool WaitReadable(int fd, int wake_fd) {
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    // The wake descriptor is looked at first, so stopping wins even when data is waiting too.
    if (fds[1].revents != 0) return false;
    // A hang-up or socket error also counts as readable; the caller's next recv then reports it as
    // 0 or -1.
    return fds[0].revents != 0;
  }
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
// into an error return; otherwise SIGPIPE could end the test program.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// SendAll that gives up when the server is woken (a client that stops
// reading cannot hold the server).
bool SendAllOrWake(int fd, int wake_fd, std::string_view data) {
  while (!data.empty()) {
    struct pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) return false;
    // The socket is in blocking mode, so without MSG_DONTWAIT a large piece could block here, out
    // of reach of the wake descriptor. With it, send takes what fits and the loop returns to poll.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Names are compared without regard to case and the first match wins. A missing header and an
// empty one both give "".
std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return "";
}

Server::Server() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into the
  // same struct.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || wake_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    std::perror("test HTTP server");
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses both descriptors. The socket is already listening, so a
  // client that connects before the first accept is queued.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server() { Stop(); }

// The order matters: wake the threads, join the acceptor, join the connections, and only then
// close the descriptors they were polling.
void Server::Stop() {
  // Makes a later call return at once, so the destructor does not join or close again after an
  // explicit Stop.
  if (stopping_.exchange(true)) return;
  // An eventfd takes writes of eight bytes, hence the 64-bit type.
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // Once the acceptor is gone no thread can be added to connections_, so the swap below catches
  // them all.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  // Joined without holding mu_, because Serve needs the lock to record its request and would
  // otherwise deadlock with this loop.
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

// Registering a path again replaces its handler. The lock allows this while the server is running.
void Server::Handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(handler);
}

void Server::Page(const std::string& path, int status, std::string body, std::string content_type) {
  // Captures by value, since the handler runs later on a connection thread, when the arguments are
  // gone.
  Handle(path, [=](const Request&) {
    Response response;
    response.status = status;
    response.body = body;
    response.headers = {{"Content-Type", content_type}};
    return response;
  });
}

void Server::Redirect(const std::string& path, int status, std::string location) {
  Handle(path, [=](const Request&) {
    Response response;
    response.status = status;
    response.headers = {{"Location", location}};
    return response;
  });
}

void Server::OAuthDiscovery() {
  // The port is already known after construction, so the complete document can be built once, at
  // registration.
  Page("/.well-known/oauth-authorization-server", 200,
       R"({"issuer":")" + URL() + R"(","authorization_endpoint":")" + URL("/authorize") +
           R"(","token_endpoint":")" + URL("/token") + R"("})",
       "application/json");
}

void Server::Stall(const std::string& path, std::string body_start) {
  Handle(path, [=](const Request&) {
    Response response;
    // The filler is what the client waits for: with "abc" the answer announces 1027 bytes and
    // sends 3.
    response.body = body_start + std::string(1024, 'x');
    response.stall = true;
    response.stall_after = body_start.size();
    return response;
  });
}

void Server::NeverAnswer(const std::string& path) {
  Handle(path, [](const Request&) {
    Response response;
    response.never_answer = true;
    return response;
  });
}

void Server::Endless(const std::string& path, std::string piece) {
  Handle(path, [=](const Request&) {
    Response response;
    response.body = piece;
    response.endless = true;
    return response;
  });
}

// The interval must be above zero; with zero, Serve sends the body as an ordinary answer with its
// length.
void Server::Trickle(const std::string& path, std::string body, std::chrono::milliseconds every) {
  Handle(path, [=](const Request&) {
    Response response;
    response.body = body;
    response.trickle_every = every;
    return response;
  });
}

std::string Server::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns a copy made under the lock, so the caller can go through it while more requests arrive.
std::vector<Request> Server::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void Server::AcceptLoop() {
  while (WaitReadable(listen_fd_, wake_fd_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, for example when the client has already gone, costs only that connection.
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Finished threads stay in the list until Stop joins them.
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Owns fd and closes it on each way out. Waits go through WaitReadable where possible, so that
// Stop can end them.
void Server::Serve(int fd) {
  std::string data;
  size_t header_end = std::string::npos;
  char buffer[8192];
  while (header_end == std::string::npos && data.size() < kMaxRequestBytes) {
    if (!WaitReadable(fd, wake_fd_)) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    // Searches everything received so far, so a blank line split between two reads is still found.
    header_end = data.find("\r\n\r\n");
  }
  // An incomplete request is dropped without an answer and does not show up in Requests().
  if (header_end == std::string::npos) {
    ::close(fd);
    return;
  }
  Request request;
  std::string_view head(data.data(), header_end);
  size_t line_end = head.find("\r\n");
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4, "/a?b=1", and the path is "/a".
  std::string_view first = head.substr(0, line_end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  request.method = std::string(first.substr(0, sp1));
  request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  // head stops before the blank line, so a request without headers has no line end in it and the
  // loop is skipped.
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = end + 2;
  }
  // Without the header this parses "" and gives 0, so no body is waited for.
  size_t content_length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
  // The reads above may already have brought in part of the body; the 4 skips the blank line's
  // "\r\n\r\n".
  request.body = data.substr(header_end + 4);
  while (request.body.size() < content_length && WaitReadable(fd, wake_fd_)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, static_cast<size_t>(n));
  }

  // Copied under the lock but called after its release, so a handler may itself call Handle or
  // Requests, and a slow one does not hold up other connections. The request is recorded first, so
  // it is listed by the time the client has its answer.
  Handler handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    auto it = handlers_.find(request.path);
    if (it != handlers_.end()) handler = it->second;
  }
  Response response;
  if (handler) {
    response = handler(request);
  } else {
    response.status = 404;
    response.body = "404 page not found\n";
  }
  // Input is read and thrown away, because only a recv of 0 or an error shows that the client has
  // left.
  auto hold = [&] {
    // Until the server stops or the client goes away.
    while (WaitReadable(fd, wake_fd_)) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
    }
  };
  if (response.never_answer) {
    hold();
    ::close(fd);
    return;
  }
  std::string reason =
      response.reason.empty() ? std::string(ReasonPhrase(response.status)) : response.reason;
  // Neither kind announces a length, so the client can take only the closing of the connection as
  // the end of the body.
  if (response.endless || response.trickle_every.count() > 0) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool sending = SendAll(fd, head);
    if (response.endless) {
      // An empty body must not enter the loop: sending nothing succeeds at once, without a poll,
      // and would spin for ever.
      while (sending && !response.body.empty()) {
        sending = SendAllOrWake(fd, wake_fd_, response.body);
      }
    } else {
      for (char c : response.body) {
        if (!sending) break;
        struct pollfd p = {wake_fd_, POLLIN, 0};
        // Serves as a sleep that Stop can interrupt: 0 means the interval has passed. The wait
        // comes before each byte, so "ab" at one second arrives after about 1 s and 2 s.
        if (::poll(&p, 1, static_cast<int>(response.trickle_every.count())) != 0) break;
        sending = SendAll(fd, std::string_view(&c, 1));
      }
      if (sending) hold();
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // Gives the full body size even when a stalled answer sends only a part, or a HEAD request gets
  // no body.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (request.method != "HEAD") {
    out += response.stall ? response.body.substr(0, response.stall_after) : response.body;
  }
  if (SendAll(fd, out) && response.stall) {
    // Hold the body back until the server stops or the client goes away.
    while (WaitReadable(fd, wake_fd_)) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace zevo::testingutil::httpserver
