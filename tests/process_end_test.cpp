// How a run ends while the update check is still at work. Every command
// starts the check on a thread nobody waits for, so the process often ends
// while that thread is loading libcurl and its TLS library, or waiting on
// the version file. Tearing those libraries down under it (exit handlers,
// static destructors) crashes a few runs in a hundred, hence many runs.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/testingutil/httpserver/server.h"
#include "tests/harness.h"

namespace zevo::testing {
namespace {

TEST(ProcessEndTest, ACommandEndsWithItsOwnStatusWhileTheUpdateCheckRuns) {
  testingutil::httpserver::Server server;
  server.NeverAnswer("/VERSION");
  struct Case {
    std::string url;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      // Ends while the check is still loading libcurl or connecting.
      {"http://127.0.0.1:1/VERSION", {"version", "--client"}, 0},
      {"http://127.0.0.1:1/VERSION", {"preference", "view"}, 0},
      // Ends while the check waits on a server that never answers.
      {server.URL("/VERSION"), {"version", "--client"}, 0},
      {server.URL("/VERSION"), {"no-such-command"}, 1},
  };
  constexpr int kRuns = 64;
  constexpr int kAtOnce = 8;
  Sandbox sandbox;
  for (const Case& c : cases) {
    sandbox.SetEnv("ZEVO_UPDATE_CHECK_URL", c.url);
    int wrong = 0;
    for (int started = 0; started < kRuns; started += kAtOnce) {
      std::vector<std::unique_ptr<Process>> batch;
      for (int i = 0; i < kAtOnce; ++i) batch.push_back(sandbox.Start(c.args));
      for (auto& process : batch) {
        RunResult r = process->Wait(std::chrono::seconds(30));
        EXPECT_FALSE(r.timed_out) << c.args[0] << " with the check at " << c.url;
        if (r.status != c.status) {
          // 128 + the signal when it crashed.
          if (++wrong == 1) {
            ADD_FAILURE() << c.args[0] << " with the check at " << c.url << " ended with "
                          << r.status << ", not " << c.status << "\n"
                          << r.err;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "runs of " << c.args[0] << " with the check at " << c.url << " out of "
                        << kRuns;
  }
}

}  // namespace
}  // namespace zevo::testing
