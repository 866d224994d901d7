/*
 * Drives the HTTP client against test servers that stall, flood, or redirect, and checks how each
 * exchange ends. The tests that make requests start from one helper with tight limits, then switch
 * on the redirect options they need. Both forms of Do, with the body kept and with it streamed to
 * a sink, go through the same checks where the body matters. Server request logs serve as a second
 * witness, showing what the client really sent as well as what it reported. The last test needs no
 * server and checks plain arithmetic on bounds and sizes.
 */
#include "lib/http/http.h"

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "pkg/testingutil/address_limit.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::http {
namespace {

namespace hs = zevo::testingutil::httpserver;
using std::chrono::milliseconds;

// Short bounds, so that each misbehaving peer is given up on within seconds.
Request Bounded(std::string url) {
  // The answer and silence bounds must stay below the total: at 1000 ms against 2500 ms a silent
  // peer trips its own bound first, and the error text names that one. connect_timeout stays zero,
  // which selects the default.
  Request request;
  request.url = std::move(url);
  request.answer_timeout = milliseconds(1000);
  request.silence_timeout = milliseconds(1000);
  request.timeout = milliseconds(2500);
  request.max_body = std::size_t{1} << 20;
  return request;
}

TEST(HttpTest, EveryMisbehavingPeerEndsWithinItsBoundAndSaysWhich) {
  ASSERT_TRUE(testingutil::LimitAddressSpace());
  hs::Server server;
  server.NeverAnswer("/silent");
  server.Stall("/stalled", "{\"partial\":");
  // Pauses of 200 ms never reach the 1000 ms silence bound, so only the 2500 ms total can end this
  // transfer.
  server.Trickle("/trickle", std::string(1000, 'x'), milliseconds(200));
  server.Endless("/endless");
  struct Case {
    std::string path;
    std::string message;
    bool timed_out;
  } cases[] = {
      {"/silent", "no answer within 1s", true},
      {"/stalled", "nothing received for 1s", true},
      {"/trickle", "not done within 2.5s", true},
      {"/endless", "the answer is larger than the cap of 1 MiB", false},
  };
  for (const auto& c : cases) {
    for (bool to_sink : {false, true}) {
      std::size_t sunk = 0;
      auto start = std::chrono::steady_clock::now();
      Request request = Bounded(server.URL(c.path));
      auto response = to_sink ? Do(request,
                                   [&](std::string_view chunk) -> Status {
                                     sunk += chunk.size();
                                     return {};
                                   })
                              : Do(request);
      auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(response) << c.path;
      EXPECT_NE(response.error().What().find(c.message), std::string::npos)
          << c.path << ": " << response.error().What();
      EXPECT_NE(response.error().What().find(c.path), std::string::npos);
      EXPECT_EQ(response.error().Is(ErrorKind::kTimedOut), c.timed_out) << c.path;
      // Twice the longest bound of 2.5 s, which leaves room for a slow machine.
      EXPECT_LT(took, std::chrono::seconds(5)) << c.path;
      // Only the sink runs give this weight, since sunk stays 0 when the body is kept. For
      // /endless it shows that no bytes past the cap of 1048576 reach the sink.
      EXPECT_LE(sunk, request.max_body) << c.path;
    }
  }
}

TEST(HttpTest, RedirectsAreBoundedInNumber) {
  hs::Server server;
  // Every answer sends the client somewhere new.
  std::atomic<int> hops = 0;
  server.Handle("/hop", [&](const hs::Request&) {
    hs::Response response;
    response.status = 302;
    // The growing number makes every target a new URL (n=1, n=2, ...), so detecting a repeated URL
    // could not end the chain; only a count can.
    response.headers = {{"Location", server.URL("/hop?n=" + std::to_string(++hops))}};
    return response;
  });
  for (bool same_origin : {false, true}) {
    Request request = Bounded(server.URL("/hop"));
    request.follow_redirects = true;
    request.same_origin_redirects = same_origin;
    // Far above kMaxRedirects, so the request total below shows that the constant still limits a
    // caller who asks for more.
    request.max_redirects = 1000;
    auto response = Do(request);
    EXPECT_FALSE(response && response->status == 200);
    if (!response) {
      EXPECT_NE(response.error().What().find("redirects"), std::string::npos);
    }
  }
  // Two runs, each the first request plus at most ten redirects: 2 * 11 = 22.
  EXPECT_LE(server.Requests().size(), 2 * (kMaxRedirects + 1));
}

TEST(HttpTest, SameOriginRedirectsStayOnTheOrigin) {
  hs::Server server;
  hs::Server elsewhere;
  elsewhere.Page("/secret", 200, "elsewhere");
  server.Page("/file", 200, "the file");
  server.Redirect("/moved", 301, server.URL("/file"));
  server.Redirect("/away", 302, elsewhere.URL("/secret"));

  for (bool to_sink : {false, true}) {
    // Fresh for each pass, because the sink appends to it.
    std::string sunk;
    auto fetch = [&](const std::string& path) {
      Request request = Bounded(server.URL(path));
      request.follow_redirects = true;
      request.same_origin_redirects = true;
      if (!to_sink) return Do(request);
      return Do(request, [&](std::string_view chunk) -> Status {
        sunk += chunk;
        return {};
      });
    };
    auto moved = fetch("/moved");
    ASSERT_TRUE(moved) << moved.error().What();
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(to_sink ? sunk : moved->body, "the file");

    auto away = fetch("/away");
    ASSERT_FALSE(away);
    EXPECT_NE(away.error().What().find("redirected to another origin"), std::string::npos)
        << away.error().What();
  }
  // The error alone would not prove that the other server was left alone; its empty log after both
  // passes does.
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST(HttpTest, LongerUserBoundsRaiseTheDefaultsAndNeverLowerThem) {
  // 90 s exceeds the 30 s answer, 30 s silence and 60 s total defaults, so all three rise, while
  // connect keeps its 30 s. Below, 1 s is under the 60 s total and changes nothing.
  Bounds bounds = RaiseBounds(Bounds{}, std::chrono::seconds(90));
  EXPECT_EQ(bounds.answer, std::chrono::seconds(90));
  EXPECT_EQ(bounds.silence, std::chrono::seconds(90));
  EXPECT_EQ(bounds.total, std::chrono::seconds(90));
  EXPECT_EQ(bounds.connect, Bounds{}.connect);
  EXPECT_EQ(RaiseBounds(Bounds{}, std::chrono::seconds(1)).total, Bounds{}.total);
  EXPECT_EQ(SizeText(std::size_t{64} << 20), "64 MiB");
  EXPECT_EQ(SizeText(std::size_t{4} << 10), "4 KiB");
}

}  // namespace
}  // namespace zevo::http
