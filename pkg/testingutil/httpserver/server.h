// A small HTTP/1.1 server on 127.0.0.1 (a port the system chooses) for tests
// of code that fetches over HTTP: fixed pages with any status, redirects,
// handlers, and bodies that stall until the server stops (for time-outs).
// Every connection is answered once and closed. The destructor stops the
// server and waits for all its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zevo::testingutil::httpserver {

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string reason{};  // the standard phrase when empty
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Sends the headers (announcing the full length) and this much of the
  // body, then holds the connection open until the server stops.
  bool stall = false;
  size_t stall_after = 0;
  // Misbehaviour of a broken or hostile peer, each until the server stops or
  // the client goes away: send nothing at all; send `body` again and again
  // without end (no length announced); send `body` one byte per
  // `trickle_every` (no length announced).
  bool never_answer = false;
  bool endless = false;
  std::chrono::milliseconds trickle_every{0};
};

using Handler = std::function<Response(const Request&)>;

class Server {
 public:
  // Starts listening; aborts the test program when no socket can be opened.
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes by exact path (without query). Unrouted paths answer 404.
  void Handle(const std::string& path, Handler handler);
  void Page(const std::string& path, int status, std::string body,
            std::string content_type = "text/plain");
  void Redirect(const std::string& path, int status, std::string location);
  // Answers the OAuth discovery path with a document that names this server
  // as the issuer and its /authorize and /token as the endpoints.
  void OAuthDiscovery();
  void Stall(const std::string& path, std::string body_start = "");
  // Accepts the request and never answers.
  void NeverAnswer(const std::string& path);
  // Answers 200 with `piece` repeated without end.
  void Endless(const std::string& path, std::string piece = std::string(64 * 1024, 'x'));
  // Answers 200 with `body` one byte a second (or per `every`), then stalls.
  void Trickle(const std::string& path, std::string body,
               std::chrono::milliseconds every = std::chrono::seconds(1));

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path = "") const;
  // Requests received so far, in order.
  std::vector<Request> Requests() const;
  // Stops accepting, releases stalled bodies and joins every thread.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace zevo::testingutil::httpserver
