#include "pkg/watch/watch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scratch_dir.h"

namespace zevo::watch {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

struct Push {
  std::string path;
  std::vector<std::string> changed, deleted, ignores;
};

// Runs the loop on a thread over a fresh directory with a recording handler.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("zevo-watch");
    fs::create_directories(dir_ / "src");
    out_ = std::tmpfile();
    err_ = std::tmpfile();
  }
  void TearDown() override {
    Stop();
    std::fclose(out_);
    std::fclose(err_);
    fs::remove_all(dir_);
  }
  void Start(int delay, std::vector<std::string> ignores = {}, bool devfile = false,
             std::string path = "") {
    WatchParameters p;
    p.ComponentName = "web";
    p.ApplicationName = "app";
    p.Path = path.empty() ? Src() : path;
    p.FileIgnores = std::move(ignores);
    p.PushDiffDelay = delay;
    p.Stop = stop_.get_token();
    p.OnStarted = [this] {
      std::lock_guard lock(mu_);
      started_ = true;
      cv_.notify_all();
    };
    auto record = [this](Push push) -> Status {
      if (during_first_push_) {
        // Runs while the loop waits for this push, as a slow push would.
        auto hook = std::move(during_first_push_);
        during_first_push_ = nullptr;
        hook();
      }
      std::lock_guard lock(mu_);
      pushes_.push_back(std::move(push));
      cv_.notify_all();
      if (fail_next_ > 0) {
        --fail_next_;
        return Fail("the cluster said no");
      }
      const auto& changed = pushes_.back().changed;
      if (!fail_once_with_.empty() &&
          std::find(changed.begin(), changed.end(), fail_once_with_) != changed.end()) {
        fail_once_with_.clear();
        return Fail("the cluster said no");
      }
      return {};
    };
    if (devfile) {
      p.DevfileWatchHandler = [record](const devfile::adapters::common::PushParameters& pp) {
        return record({pp.Path, pp.WatchFiles, pp.WatchDeletedFiles, pp.IgnoredFiles});
      };
    } else {
      p.WatchHandler = [record](hvclient::Client*, const std::string&, const std::string&,
                                const std::string& path, std::FILE*,
                                const std::vector<std::string>& changed,
                                const std::vector<std::string>& deleted, bool,
                                const std::vector<std::string>& ignores, bool) {
        return record({path, changed, deleted, ignores});
      };
    }
    loop_ = std::thread([this, p] {
      Error e = WatchAndPush(nullptr, out_, p, err_);
      std::lock_guard lock(mu_);
      result_ = e;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ || result_; }));
  }
  void Stop() {
    stop_.request_stop();
    if (loop_.joinable()) loop_.join();
  }
  // Waits (bounded) until `n` pushes were made.
  bool WaitPushes(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(15), [&] { return pushes_.size() >= n; });
  }
  // Waits (bounded) until the pushes from `from` on, taken together, list
  // `changed` as changed (when not empty) and `deleted` as deleted (when not empty).
  bool WaitFor(size_t from, const std::string& changed, const std::string& deleted = "") {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(15), [&] {
      bool c = changed.empty(), d = deleted.empty();
      for (size_t i = from; i < pushes_.size(); ++i) {
        const Push& p = pushes_[i];
        c = c || std::find(p.changed.begin(), p.changed.end(), changed) != p.changed.end();
        d = d || std::find(p.deleted.begin(), p.deleted.end(), deleted) != p.deleted.end();
      }
      return c && d;
    });
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return pushes_.size();
  }
  // The pushes so far. The loop may still be pushing (one change often brings
  // more than one event), so `pushes_` is read under the lock only: a push
  // that grows the vector moves and frees what a reader outside it holds.
  std::vector<Push> Pushes() {
    std::lock_guard lock(mu_);
    return pushes_;
  }
  bool WaitEnd() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(15), [&] { return result_.has_value(); });
  }
  std::string Src() const { return (dir_ / "src").string(); }
  void Write(const std::string& rel, const std::string& text = "x") {
    std::ofstream(dir_ / "src" / rel) << text;
  }
  static std::string Read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }

  fs::path dir_;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::stop_source stop_;
  std::thread loop_;
  std::function<void()> during_first_push_;  // runs once, inside the first push
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  int fail_next_ = 0;
  // The first push listing this path fails (a late push of earlier events
  // cannot take the failure meant for it).
  std::string fail_once_with_;
  std::vector<Push> pushes_;
  std::optional<Error> result_;
};

TEST_F(WatchTest, DelayZeroPushesEachChangeAndStopsOnRequest) {
  Start(0);
  Write("main.go");
  ASSERT_TRUE(WaitPushes(1));
  const std::vector<Push> pushes = Pushes();
  EXPECT_THAT(pushes[0].changed, Contains(Src() + "/main.go"));
  EXPECT_EQ(pushes[0].path, Src());
  Stop();
  ASSERT_TRUE(WaitEnd());
  EXPECT_TRUE(result_->Is(ErrorKind::kCancelled));
  EXPECT_EQ(result_->What(), ErrUserRequestedWatchExit().What());
  std::string out = Read(out_);
  EXPECT_THAT(out, HasSubstr("Waiting for something to change in " + Src() + "\n"));
  EXPECT_THAT(out, HasSubstr("File " + Src() + "/main.go changed\nPushing files...\n"));
}

TEST_F(WatchTest, ABurstBecomesOnePush) {
  Start(1);
  Write("a");
  Write("b");
  Write("a", "again");
  ASSERT_TRUE(WaitPushes(1));
  EXPECT_THAT(Pushes()[0].changed, UnorderedElementsAre(Src() + "/a", Src() + "/b"));
  // Listed once although written twice.
  std::string out = Read(out_);
  EXPECT_EQ(out.find("File " + Src() + "/a changed"), out.rfind("File " + Src() + "/a changed"));
}

TEST_F(WatchTest, NewDirectoriesAreWatchedAndDeletionsAreRelative) {
  Start(0);
  fs::create_directories(dir_ / "src" / "pkg");
  Write("pkg/one.go");
  // The new directory itself is listed: its whole content goes with it.
  ASSERT_TRUE(WaitFor(0, Src() + "/pkg"));
  size_t before = Count();
  Write("pkg/one.go", "edited");
  ASSERT_TRUE(WaitFor(before, Src() + "/pkg/one.go"));

  before = Count();
  fs::remove(dir_ / "src" / "pkg" / "one.go");
  ASSERT_TRUE(WaitFor(before, "", "pkg/one.go"));

  Write("old");
  ASSERT_TRUE(WaitFor(0, Src() + "/old"));
  before = Count();
  fs::rename(dir_ / "src" / "old", dir_ / "src" / "new");
  EXPECT_TRUE(WaitFor(before, Src() + "/new", "old"));
}

TEST_F(WatchTest, IgnoredTreesCostNothingAndDevfileRulesAreRelative) {
  fs::create_directories(dir_ / "src" / ".git" / "objects");
  Start(0, {Src() + "/.git", Src() + "/*.log"}, /*devfile=*/true);
  Write(".git/objects/pack");
  Write("build.log");
  Write("app.js");
  ASSERT_TRUE(WaitPushes(1));
  const std::vector<Push> pushes = Pushes();
  // Ignored paths make no push of their own: the first one is for app.js.
  EXPECT_THAT(pushes[0].changed, Contains(Src() + "/app.js"));
  for (const auto& p : pushes) {
    EXPECT_THAT(p.changed, ::testing::Not(Contains(Src() + "/build.log")));
    EXPECT_THAT(p.changed, ::testing::Not(Contains(Src() + "/.git/objects/pack")));
    // The devfile sync joins its rules to the pushed directory itself.
    EXPECT_THAT(p.ignores, ElementsAre(".git", "*.log"));
  }
}

TEST_F(WatchTest, AFailedPushIsShownAndItsChangesGoWithTheNextOne) {
  fail_next_ = 1;
  Start(0);
  Write("first");
  ASSERT_TRUE(WaitPushes(1));
  Write("second");
  // The failed change goes again, with the new one or on its own.
  ASSERT_TRUE(WaitFor(1, Src() + "/first"));
  ASSERT_TRUE(WaitFor(1, Src() + "/second"));
  EXPECT_THAT(Read(err_), HasSubstr("Error from Push: the cluster said no\n"));
  // Nothing new after a failed push: it is tried again on its own after the pause.
  size_t before;
  {
    std::lock_guard lock(mu_);
    fail_once_with_ = Src() + "/third";
    before = pushes_.size();
  }
  Write("third");
  std::unique_lock lock(mu_);
  EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(15), [&] {
    int seen = 0;
    for (size_t i = before; i < pushes_.size(); ++i) {
      const auto& c = pushes_[i].changed;
      if (std::find(c.begin(), c.end(), Src() + "/third") != c.end()) ++seen;
    }
    return seen >= 2 && fail_once_with_.empty();
  }));
}

// A failed push may have sent a file before failing (a build command that
// fails on it): when the file then goes away, its removal is pushed.
TEST_F(WatchTest, APathRemovedAfterAFailedPushIsDeleted) {
  fail_next_ = 1000;
  Start(0);
  Write("broken");
  ASSERT_TRUE(WaitPushes(1));
  fs::remove(dir_ / "src" / "broken");
  ASSERT_TRUE(WaitFor(1, "", "broken"));
  std::lock_guard lock(mu_);
  fail_next_ = 0;
  for (const auto& p : pushes_) {
    if (std::find(p.deleted.begin(), p.deleted.end(), "broken") == p.deleted.end()) continue;
    EXPECT_THAT(p.changed, ::testing::Not(Contains(Src() + "/broken")));
  }
}

TEST_F(WatchTest, TheWatchedDirectoryVanishing) {
  Start(0);
  Write("f");
  ASSERT_TRUE(WaitPushes(1));
  fs::remove_all(dir_ / "src");
  ASSERT_TRUE(WaitEnd());
  EXPECT_THAT(result_->What(), HasSubstr(Src() + ": file doesn't exist"));
}

TEST_F(WatchTest, ASingleFileIsWatchedThroughItsDirectory) {
  Write("app.bin", "v1");
  Write("other", "o");
  Start(0, {}, false, Src() + "/app.bin");
  // Replaced as build tools do: a new file renamed over the old one.
  Write("app.bin.tmp", "v2");
  fs::rename(dir_ / "src" / "app.bin.tmp", dir_ / "src" / "app.bin");
  ASSERT_TRUE(WaitPushes(1));
  const std::vector<Push> pushes = Pushes();
  EXPECT_EQ(pushes[0].path, Src());
  EXPECT_THAT(pushes[0].changed, ElementsAre(Src() + "/app.bin"));
  for (const auto& p : pushes) {
    for (const auto& d : p.deleted) EXPECT_NE(d, ".");
  }
  size_t before = pushes.size();
  Write("app.bin", "v3");
  ASSERT_TRUE(WaitPushes(before + 1));
}

TEST_F(WatchTest, ABurstOfFilesDuringAPushIsSentWithTheNextPush) {
  // More events than the kernel queues by default (16384) arrive while the
  // first push runs: the loop keeps reading them and pushes them next.
  constexpr int kFiles = 6000;
  fs::create_directories(dir_ / "src/burst");
  during_first_push_ = [this] {
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream(dir_ / "src/burst" / ("f" + std::to_string(i)), std::ios::trunc) << i;
    }
  };
  Start(0, {}, true);
  std::ofstream(dir_ / "src/first.txt") << "go";
  std::unique_lock lock(mu_);
  const bool all = cv_.wait_for(lock, std::chrono::seconds(30), [&] {
    if (result_) return true;
    std::set<std::string> seen;
    for (const auto& p : pushes_) {
      for (const auto& c : p.changed) {
        if (c.find("/burst/") != std::string::npos) seen.insert(c);
      }
    }
    return seen.size() == kFiles;
  });
  EXPECT_FALSE(result_) << result_->What();
  EXPECT_TRUE(all) << "every file of the burst is pushed";
}

}  // namespace
}  // namespace zevo::watch
