// Plain TCP sockets on 127.0.0.1 for tests of code that forwards or serves a
// port: a listener at a port the system picks, a connection to a port, and
// reads and writes that wait a bounded time (on any descriptor, a terminal's
// included).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zevo::testingutil {

// A TCP listener on 127.0.0.1 (a port the system picks), closed on
// destruction. A port taken from a temporary one is free once it is gone.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits at most `ms` milliseconds for `fd` to be readable.
inline bool Readable(int fd, int ms = 10000) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Reads up to and including the first "\n" (at most 10 s per read).
inline std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (Readable(fd) && ::read(fd, &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

// Reads what `fd` gives until `want` has been seen, the other side has
// closed, or `bound` has passed; all that was read.
inline std::string ReadUntil(int fd, std::string_view want,
                             std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (!Readable(fd, 100)) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Writes all of `data`, stopping at the first failed write.
inline void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A connection to `port` on 127.0.0.1; -1 when it is refused.
inline int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace zevo::testingutil
