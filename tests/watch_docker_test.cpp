// `zevo watch` of a devfile component on the local Docker engine
// (tests/docker_engine.h), run as a process (experimental mode, push target
// "docker") while the test edits the component's files. Components are named
// "zevotest-watch-<pid>-<n>"; their containers and volumes are removed
// afterwards.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "pkg/testingutil/httpserver/server.h"
#include "tests/docker_engine.h"
#include "tests/docker_fixture.h"

namespace zevo::testing {
namespace {

using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class WatchDockerProcessTest : public DockerProcessTest {
 protected:
  // A component directory holding the devfile, an environment file naming a
  // fresh component, and two pages; its absolute path. The build command
  // fails while the component holds a file named "broken", and takes a
  // minute while it holds one named "slow"; it leaves a copy of the page it
  // built.
  std::string NewComponent(const std::string& dir) {
    WriteComponent(
        dir, "zevotest-watch",
        RuntimeDevfile(
            {.name = "app",
             .image = engine_.RuntimeImage(),
             .build = "[ ! -e slow ] || sleep 60; test ! -e broken && cp index.html /tmp/built",
             .run = "sleep 100000"}));
    sandbox_.WriteFile(dir + "/index.html", "one\n");
    sandbox_.WriteFile(dir + "/page.html", "page\n");
    return sandbox_.Root() + "/" + dir;
  }

  // Whether `script` prints `expected` in the container within `bound`
  // (asked again as soon as an answer differs).
  bool Shows(const std::string& id, const std::string& script, const std::string& expected,
             std::chrono::seconds bound = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (InContainer(id, script) == expected) return true;
    }
    return false;
  }
};

TEST_F(WatchDockerProcessTest, EditsReachTheContainerAndFailedPushesAreRetried) {
  const std::string dir = NewComponent("comp");
  const std::string name = components_.back();
  RunResult pushed = sandbox_.Run({"push"}, {.cwd = dir, .timeout = 180s});
  ASSERT_EQ(pushed.status, 0) << pushed.out << pushed.err;
  const std::string id = Container(name);
  ASSERT_NE(id, "");

  auto watch = sandbox_.Start({"watch"}, {.cwd = dir, .timeout = 300s});
  auto shown = [&] { return watch->Out() + watch->Err(); };
  ASSERT_TRUE(watch->WaitForOutput("Waiting for something to change in " + dir + "\n", 60s))
      << shown();

  sandbox_.WriteFile(dir + "/index.html", "two\n");
  ASSERT_TRUE(Shows(id, "cat /projects/index.html", "two\n")) << shown();
  ASSERT_TRUE(Shows(id, "cat /tmp/built", "two\n")) << shown();

  // A second container claiming to be the component's: the push fails
  // before anything is copied, and says so.
  const std::string decoy = Lines(Docker({"run", "-d", "--label", "component=" + name, "--label",
                                          "alias=runtime", engine_.RuntimeImage(), "sleep", "600"}))
                                .at(0);
  sandbox_.WriteFile(dir + "/index.html", "three\n");
  ASSERT_TRUE(watch->WaitForError(
      "unable to create or update component: Found multiple running containers for devfile "
      "component runtime and cannot push changes\n",
      60s))
      << shown();
  EXPECT_THAT(watch->Err(), ::testing::StartsWith("Error from Push: "));
  EXPECT_EQ(InContainer(id, "cat /projects/index.html"), "two\n");

  // Once it is gone, an edit of another file goes together with the change
  // the failed push kept.
  Docker({"rm", "-f", decoy});
  sandbox_.WriteFile(dir + "/page.html", "page two\n");
  ASSERT_TRUE(Shows(id, "cat /projects/page.html /projects/index.html", "page two\nthree\n"))
      << shown();
  ASSERT_TRUE(Shows(id, "cat /tmp/built", "three\n")) << shown();

  // A build that fails on a new file, mended by removing that file: the
  // removal reaches the container with the next edit, and the build passes.
  sandbox_.WriteFile(dir + "/broken", "\n");
  ASSERT_TRUE(watch->WaitForError("failed to execute devfile commands for component " + name, 60s))
      << shown();
  stdfs::remove(dir + "/broken");
  sandbox_.WriteFile(dir + "/index.html", "four\n");
  EXPECT_TRUE(
      Shows(id, "cat /projects/index.html; [ ! -e /projects/broken ] || echo left", "four\n"))
      << shown();
  EXPECT_TRUE(Shows(id, "cat /tmp/built", "four\n")) << shown();
  // The container shows the files before the watch says it waits again.
  const std::string waiting = "Waiting for something to change in " + dir + "\n";
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       Count(watch->Out(), waiting) < 4 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  watch->Signal(SIGINT);
  RunResult r = watch->Wait(60s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("File " + dir + "/index.html changed\nPushing files...\n"));
  EXPECT_THAT(r.out, HasSubstr("File " + dir + "/page.html changed\n"));
  EXPECT_GE(Count(r.out, "Waiting for something to change in " + dir + "\n"), 4u) << r.out;
  EXPECT_THAT(r.err, Not(HasSubstr("safely exiting")));
}

// Ctrl-C ends the watch cleanly whichever of the program's threads the
// signal reaches: here the update check is parked beside the watch, holding
// the notice of a newer release until the command ends. Each run gives the
// signal a new chance to land on that thread.
TEST_F(WatchDockerProcessTest, CtrlCEndsTheWatchWhileTheUpdateCheckWaits) {
  testingutil::httpserver::Server releases;
  releases.Page("/VERSION", 200, "v99.0.0\n");
  sandbox_.SetEnv("ZEVO_UPDATE_CHECK_URL", releases.URL("/VERSION"));
  const std::string dir = NewComponent("comp");
  RunResult pushed = sandbox_.Run({"push"}, {.cwd = dir, .timeout = 180s});
  ASSERT_EQ(pushed.status, 0) << pushed.out << pushed.err;
  ASSERT_THAT(pushed.out, HasSubstr("A newer version of zevo (v99.0.0) is available"));
  int parked = 0;
  for (int run = 0; run < 8; ++run) {
    const std::size_t asked = releases.Requests().size();
    auto watch = sandbox_.Start({"watch"}, {.cwd = dir, .timeout = 120s});
    ASSERT_TRUE(watch->WaitForOutput("Waiting for something to change in " + dir + "\n", 60s))
        << watch->Out() << watch->Err();
    // The notice is shown only when the check has its answer by the end of
    // the command, so the signal waits until the release server was asked.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (releases.Requests().size() == asked && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(releases.Requests().size(), asked)
        << "run " << run << ": the update check never asked";
    watch->Signal(SIGINT);
    RunResult r = watch->Wait(60s);
    ASSERT_EQ(r.status, 0) << "run " << run << "\n" << r.out << r.err;
    // The server having been asked does not mean the answer was in before the
    // signal (on a loaded machine it may not be): the notice shows the runs in
    // which the check was parked, and some of them must have been.
    if (r.out.find("A newer version of zevo (v99.0.0) is available") != std::string::npos) {
      ++parked;
    }
  }
  EXPECT_GT(parked, 0) << "the update check was never parked when the signal came";

  // The first signal waits for the push in progress; a second one (of
  // another kind, so that the two cannot merge) ends the program at once.
  auto watch = sandbox_.Start({"watch", "--delay", "0"}, {.cwd = dir, .timeout = 120s});
  ASSERT_TRUE(watch->WaitForOutput("Waiting for something to change in " + dir + "\n", 60s))
      << watch->Out() << watch->Err();
  sandbox_.WriteFile(dir + "/slow", "\n");
  ASSERT_TRUE(watch->WaitForOutput("Executing devbuild command", 60s))
      << watch->Out() << watch->Err();
  watch->Signal(SIGINT);
  watch->Signal(SIGTERM);
  RunResult r = watch->Wait(30s);
  EXPECT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_THAT(r.status, ::testing::AnyOf(128 + SIGINT, 128 + SIGTERM)) << r.out << r.err;
}

}  // namespace
}  // namespace zevo::testing
