// The engine client against a Unix socket that misbehaves as a frozen
// engine does: every call ends within its bound and says so.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/docker/engine.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/testingutil/address_limit.h"

namespace zevo::docker {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// A socket that takes connections and then, as a frozen engine, neither
// reads nor answers; or answers 200 with a body without end; or answers 200
// and freezes after the headers.
enum class Frozen { kAtOnce, kEndless, kAfterHeaders };
// Keeps the accepted connections open in clients_, so a caller meets silence rather than a closed
// peer. Only the thread touches that list until the destructor has joined it, which is why it
// needs no lock.
class FrozenEngine {
 public:
  FrozenEngine(const std::string& path, Frozen how) : how_(how) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed above and one byte is held back, so the copied path stays
    // null-terminated.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 16) == 0;
    // Started last, because Loop reads fd_ as soon as it runs.
    thread_ = std::thread([this] { Loop(); });
  }
  ~FrozenEngine() {
    // The flag must be set before the join, or Loop would never return. The descriptors are closed
    // only after it, when the thread can no longer use them.
    stopping_ = true;
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  void Loop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms limit lets the loop look at stopping_ again when nobody connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      clients_.push_back(c);
      if (how_ == Frozen::kAfterHeaders) {
        // Promises a chunked body but sends no chunk, so the client has a complete set of headers
        // and then waits for data.
        std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      }
      if (how_ == Frozen::kEndless) {
        // With neither a length nor chunking, the body lasts until the connection closes. An open
        // bracket followed by blanks is still unfinished JSON, so no parser could call it
        // complete.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        // 1024 such pieces make 64 MiB, and the bracket already sent takes the body one byte past
        // that.
        std::string piece(64 * 1024, ' ');
        while (!stopping_ && ::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
        }
      }
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  Frozen how_;
  std::atomic<bool> stopping_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

// Turns results of different types into a plain Status, so that the calls fit one table of
// functions. The value is discarded and the error kept.
template <class T>
Status Dropped(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// A reader of an archive that never ends.
class EndlessArchive : public stream::Reader {
 public:
  Result<std::size_t> Read(std::span<char> buffer) override {
    // Fills the whole buffer each time, so a non-empty buffer never yields the 0 that marks the
    // end.
    std::fill(buffer.begin(), buffer.end(), '\0');
    return buffer.size();
  }
};

// The calls run one after another against a peer that accepts and stays mute. The answer bound of
// 1 s lies below the total of 2.5 s, so the expected text names the former. The 5 s limit leaves
// room for a slow machine.
TEST(EngineBoundsTest, AFrozenEngineEndsEveryCallWithinItsBound) {
  ASSERT_TRUE(testingutil::LimitAddressSpace());
  testingutil::ScratchDir dir("frozen-engine");
  std::string socket = (dir.path() / "docker.sock").string();
  FrozenEngine frozen(socket, Frozen::kAtOnce);
  ASSERT_TRUE(frozen.ok());
  EngineOptions options;
  options.socket_path = socket;
  options.bounds.answer = milliseconds(1000);
  options.bounds.silence = milliseconds(1000);
  options.bounds.total = milliseconds(2500);
  Engine engine(options);
  // Its stop token has no source, so a call can end only by itself and not by a stop request.
  Context ctx;

  struct Case {
    std::string name;
    std::function<Status()> call;
    std::string message;
  } cases[] = {
      {"ping", [&] { return Dropped(engine.Ping(ctx)); }, "no answer within 1s"},
      {"list", [&] { return Dropped(engine.ContainerList(ctx, {})); }, "no answer within 1s"},
      {"copy",
       [&]() -> Status {
         // The source has no end either, so the upload cannot finish by running out of data.
         EndlessArchive archive;
         return engine.CopyToContainer(ctx, "c", "/projects", archive, {});
       },
       "no answer within 1s"},
      {"pull", [&] { return Dropped(engine.ImagePull(ctx, "busybox", {})); },
       "no answer within 1s"},
      {"exec", [&] { return Dropped(engine.ContainerExecAttach(ctx, "id", {})); },
       "no answer within 1s"},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    auto result = c.call();
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error().What(), HasSubstr(c.message)) << c.name;
    EXPECT_TRUE(result.error().Is(ErrorKind::kTimedOut)) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
}

// Leaves the bounds at their defaults: the size of the answer, not the time, has to end this call.
TEST(EngineBoundsTest, AnEndlessAnswerIsCapped) {
  ASSERT_TRUE(testingutil::LimitAddressSpace());
  testingutil::ScratchDir dir("endless-engine");
  std::string socket = (dir.path() / "docker.sock").string();
  FrozenEngine endless(socket, Frozen::kEndless);
  ASSERT_TRUE(endless.ok());
  EngineOptions options;
  options.socket_path = socket;
  Engine engine(options);
  auto list = engine.ContainerList({}, {});
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().What(), HasSubstr("larger than the cap of 64 MiB"));
}

// The headers do arrive, so ImagePull itself succeeds and the failure shows only when the stream
// is read. The clock starts after that call and thus measures the silence alone.
TEST(EngineBoundsTest, APullThatFreezesAfterItStartedEndsOnSilence) {
  testingutil::ScratchDir dir("stalled-engine");
  std::string socket = (dir.path() / "docker.sock").string();
  FrozenEngine stalled(socket, Frozen::kAfterHeaders);
  ASSERT_TRUE(stalled.ok());
  EngineOptions options;
  options.socket_path = socket;
  options.bounds.silence = milliseconds(1000);
  Engine engine(options);
  auto pull = engine.ImagePull({}, "busybox", {});
  ASSERT_TRUE(pull) << pull.error().What();
  auto start = Clock::now();
  auto progress = stream::ReadAll(**pull);
  ASSERT_FALSE(progress);
  EXPECT_THAT(progress.error().What(), HasSubstr("nothing received for 1s"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zevo::docker
