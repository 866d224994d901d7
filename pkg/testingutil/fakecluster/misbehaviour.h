// How the fake API server carries out a misbehaviour (fake_cluster.h,
// Misbehaviour) on one connection, written straight to its stream (plain or
// TLS): the parts of an answer a broken server sends, then nothing more.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <string_view>

#include <boost/asio.hpp>

#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::testingutil::fakecluster {

namespace misbehaviour_detail {

// Whether the client has gone (or the server shut the socket down), waiting
// at most `ms` for it.
inline bool ClientGone(int fd, int ms) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int r = ::poll(&p, 1, ms);
  if (r <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return true;
  // Bytes wait unread (a TLS alert, a pipelined request): look again later.
  ::poll(nullptr, 0, ms);
  return false;
}

template <class Stream>
bool Send(Stream& stream, std::string_view data) {
  boost::system::error_code ec;
  boost::asio::write(stream, boost::asio::buffer(data.data(), data.size()), ec);
  return !ec;
}

inline std::string Chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

}  // namespace misbehaviour_detail

// Carries out `rule` on the connection `fd` behind `stream`, until the client
// goes away or `stopping` is set.
template <class Stream>
void Misbehave(Stream& stream, int fd, const MisbehaviourRule& rule,
               const std::atomic<bool>& stopping) {
  using namespace misbehaviour_detail;
  auto hold = [&] {
    while (!stopping && !ClientGone(fd, 200)) {
    }
  };
  if (rule.how == Misbehaviour::kNeverAnswer) {
    hold();
    return;
  }
  static constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n";
  if (!Send(stream, kHead)) return;
  switch (rule.how) {
    case Misbehaviour::kStallAfterHeaders:
      hold();
      return;
    case Misbehaviour::kTrickle: {
      const int every = static_cast<int>(std::max<long long>(1, rule.trickle_every.count()));
      if (!Send(stream, Chunk("{\"kind\":\"List\",\"items\":["))) return;
      while (!stopping && !ClientGone(fd, every)) {
        if (!Send(stream, Chunk(" "))) return;
      }
      return;
    }
    case Misbehaviour::kEndlessBody: {
      const std::string piece = Chunk(std::string(64 * 1024, ' '));
      if (!Send(stream, Chunk("{\"kind\":\"List\",\"items\":["))) return;
      while (!stopping && Send(stream, piece)) {
      }
      return;
    }
    case Misbehaviour::kNeverAnswer:
      break;
  }
}

}  // namespace zevo::testingutil::fakecluster
