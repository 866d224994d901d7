// The client against a fake cluster that misbehaves as a stalled, broken or
// hostile API server does: every request ends within its bound, saying what
// ran out or what was too large, and memory stays within a 1.5 GB address
// space.
#include <chrono>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kube/client.h"
#include "lib/kube/http_transport.h"
#include "lib/kube/kubeconfig.h"
#include "pkg/testingutil/address_limit.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::kube {
namespace {

namespace fc = testingutil::fakecluster;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Accepts and drops whatever a stream delivers and keeps just the count, so the sink neither fails
// nor holds memory. An end of a stream therefore comes from the client's bounds or a stop, not
// from the writer.
class NullWriter : public stream::Writer {
 public:
  Status Write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  std::size_t bytes = 0;
};

class BoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The limit comes first, so that the cluster, the client and their buffers are all allocated
    // under it.
    ASSERT_TRUE(testingutil::LimitAddressSpace());
    ASSERT_TRUE(cluster_.Start());
    LoadingRules rules;
    rules.precedence = {cluster_.KubeconfigPath().string()};
    rules.in_cluster_fallback = false;
    rest_ = ClientConfig(rules).ClientRestConfig().value();
    // The bound on the whole request is longer than the other two, so a stall runs into its own
    // bound at 1 s, and a body that keeps moving lives on to 2.5 s. Each message then names one
    // cause.
    rest_.answer_timeout = milliseconds(1000);
    rest_.silence_timeout = milliseconds(1000);
    rest_.timeout = milliseconds(2500);
    rest_.max_body = std::size_t{1} << 20;
  }
  // Replaces the former rule rather than adding to it. The trickle of 200 ms lies well under the
  // silence bound of 1000 ms, so a trickled body never counts as silent and ends by the bound on
  // the whole.
  void Misbehave(const std::string& path, fc::Misbehaviour how) {
    cluster_.ClearMisbehaviour();
    cluster_.Misbehave({.path_contains = path, .how = how, .trickle_every = milliseconds(200)});
  }

  fc::FakeCluster cluster_;
  RestConfig rest_;
};

TEST_F(BoundsTest, RequestsEndWithinTheirBoundsAndSayWhatRanOut) {
  auto client = Client::New(rest_).value();
  struct Case {
    fc::Misbehaviour how;
    std::string message;
    bool timed_out;
  } cases[] = {
      {fc::Misbehaviour::kNeverAnswer, "no answer within 1s", true},
      {fc::Misbehaviour::kStallAfterHeaders, "nothing received for 1s", true},
      {fc::Misbehaviour::kTrickle, "not done within 2.5s", true},
      {fc::Misbehaviour::kEndlessBody, "the answer is larger than the cap of 1 MiB", false},
  };
  for (const auto& c : cases) {
    Misbehave("/pods", c.how);
    for (bool list : {false, true}) {
      auto start = Clock::now();
      auto answer =
          list ? client.List(kPods.In("myproject")) : client.Get(kPods.Named("myproject", "web"));
      ASSERT_FALSE(answer) << c.message;
      EXPECT_THAT(answer.error().What(), HasSubstr(c.message));
      // The collection's path is also the start of the path of "web", so one expectation serves
      // both the list and the get.
      EXPECT_THAT(answer.error().What(), HasSubstr("/api/v1/namespaces/myproject/pods"));
      EXPECT_EQ(answer.error().Is(ErrorKind::kTimedOut), c.timed_out) << c.message;
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.message;
    }
  }
}

TEST_F(BoundsTest, StreamsAreBoundedOnTheirStart) {
  auto client = Client::New(rest_).value();
  Misbehave("/pods", fc::Misbehaviour::kNeverAnswer);
  // One clock covers both streams: two waits of 1 s each stay well under the 5 s checked at the
  // end.
  auto start = Clock::now();
  auto watch = client.Watch(kPods.In("myproject"));
  ASSERT_FALSE(watch);
  EXPECT_THAT(watch.error().What(), HasSubstr("no answer within 1s"));
  EXPECT_TRUE(watch.error().Is(ErrorKind::kTimedOut));

  NullWriter out;
  auto logs = client.StreamLogs(kPods.Named("myproject", "web"), {{"follow", "true"}}, out);
  ASSERT_FALSE(logs);
  EXPECT_THAT(logs.error().What(), HasSubstr("no answer within 1s"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(BoundsTest, AStreamThatStartedMayBeSilentUnlessItsRequestSetsABound) {
  auto client = Client::New(rest_).value();
  Misbehave("/log", fc::Misbehaviour::kStallAfterHeaders);
  // Past the silence bound, a stream goes on until it is stopped...
  NullWriter out;
  std::stop_source stop;
  Request request;
  request.path = kPods.Named("myproject", "web", "log").Path();
  // The lambda holds the request and the writer by reference, so neither may be touched until the
  // call has returned.
  auto open =
      std::async(std::launch::async, [&] { return client.Stream(request, out, stop.get_token()); });
  // Two seconds is twice the silence bound. This is an EXPECT so that the stop below is reached
  // even on failure: the future's destructor waits for the call, which might otherwise not end.
  EXPECT_EQ(open.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
  stop.request_stop();
  EXPECT_TRUE(open.get());
  // ...unless its request bounds the whole (a build log followed for at most
  // so long), also while it is open and silent.
  request.timeout = milliseconds(1500);
  auto start = Clock::now();
  auto bounded = client.Stream(request, out);
  ASSERT_FALSE(bounded);
  EXPECT_THAT(bounded.error().What(), HasSubstr("not done within 1.5s"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// The headers arrive, so the watch opens; the cap then meets the event being read. Next gives
// nullopt for a passed deadline as well as for an end, which is why Ended is checked before the
// error.
TEST_F(BoundsTest, AWatchEventPastTheCapEndsTheWatch) {
  auto client = Client::New(rest_).value();
  Misbehave("/pods", fc::Misbehaviour::kEndlessBody);
  auto watch = client.Watch(kPods.In("myproject"));
  ASSERT_TRUE(watch) << watch.error().What();
  auto event = watch->Next(Clock::now() + std::chrono::seconds(10));
  EXPECT_FALSE(event);
  ASSERT_TRUE(watch->Ended());
  ASSERT_TRUE(watch->EndError());
  EXPECT_THAT(watch->EndError()->What(), HasSubstr("larger than the cap of 1 MiB"));
}

TEST_F(BoundsTest, DiscoveryAndVersionDocumentsAreCappedSmaller) {
  // The general cap is raised so that it cannot be the one that is hit. The 4 MiB in the message
  // is kMaxDiscoveryBody, 4 << 20 bytes, which GetRaw sets on its request and which overrides the
  // client's own cap.
  rest_.max_body = kMaxObjectBody;
  auto client = Client::New(rest_).value();
  Misbehave("/apis/networking.k8s.io", fc::Misbehaviour::kEndlessBody);
  auto discovery = client.GetRaw("/apis/networking.k8s.io/v1");
  ASSERT_FALSE(discovery);
  EXPECT_THAT(discovery.error().What(), HasSubstr("larger than the cap of 4 MiB"));
}

TEST_F(BoundsTest, PlainExchangesOfTheLoginRoadAreCappedAndBounded) {
  // The transport takes its time bounds from the same settings, but its cap reads 8 MiB although
  // the fixture sets max_body to 1 MiB: these exchanges do not go by that setting.
  auto transport = HttpTransport::New(rest_).value();
  struct Case {
    fc::Misbehaviour how;
    std::string message;
  } cases[] = {
      {fc::Misbehaviour::kNeverAnswer, "no answer within 1s"},
      {fc::Misbehaviour::kEndlessBody, "larger than the cap of 8 MiB"},
  };
  for (const auto& c : cases) {
    Misbehave("/.well-known", c.how);
    http::Request request;
    request.url = cluster_.BaseUrl() + "/.well-known/oauth-authorization-server";
    auto answer = transport.Do(request);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().What(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace zevo::kube
