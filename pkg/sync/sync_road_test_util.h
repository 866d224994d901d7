// Test cases shared by the Docker engine and the fake cluster: a source
// directory is changed as a user changes it (edits, type changes, deletions,
// a replaced container, forced and watch-made pushes), pushed with SyncFiles,
// and after every push the container's sync folder must equal the source:
// the same paths, kinds, contents and link targets, and no .zevo.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/sync/listing_test_util.h"
#include "pkg/sync/sync.h"

namespace zevo::sync::testing {

// Every path below the working directory, sorted bytewise: "p/" for a
// directory, "p -> target" for a link, "p = <md5>" for anything else. Runs
// the same in a busybox container and locally.
inline constexpr const char* kStrictListing =
    "export LC_ALL=C; find . -mindepth 1 | sort | while IFS= read -r p; do "
    "if [ -L \"$p\" ]; then echo \"$p -> $(readlink \"$p\")\"; "
    "elif [ -d \"$p\" ]; then echo \"$p/\"; "
    "else echo \"$p = $(md5sum < \"$p\" | cut -c1-32)\"; fi; done";

// The strict listing of a local source directory, its .zevo and the files
// the ignore rules of Scenario keep out (top-level *.log) left out.
inline std::string SourceListing(const std::filesystem::path& dir) {
  return ShellOutput("cd '" + dir.string() + "' && { " + kStrictListing +
                     "; } | grep -v -E '^\\./\\.zevo(/| |$)' | grep -v -E '^\\./[^/]*\\.log = '");
}

// The container a road pushes into.
class Road {
 public:
  virtual ~Road() = default;
  virtual SyncClient& Client() = 0;
  virtual ComponentInfo Info() = 0;
  // Names the container instance (changes when it is replaced).
  virtual std::string TargetID() = 0;
  // Replaces the container with a new one. `keep_files`: its sync folder
  // still holds what the old one held (a volume that outlives containers);
  // else it starts with the image's directories only.
  virtual void Replace(bool keep_files) = 0;
  // kStrictListing run in the container's sync folder.
  virtual std::string Listing() = 0;
  // Leaves a file in the sync folder behind zevo's back.
  virtual void PutStale(const std::string& rel, const std::string& content) = 0;
};

struct PushKind {
  bool exists = true;
  bool force = false;
  std::vector<std::string> watch_changed = {};  // absolute paths, as the watch loop lists them
  std::vector<std::string> watch_deleted = {};  // relative paths
};

// A source directory and the pushes of it along one road.
class Scenario {
 public:
  Scenario(Road& road, std::filesystem::path src) : road_(road), src_(std::move(src)) {
    std::filesystem::create_directories(src_);
    // The environment file lives in .zevo: it must never reach the container.
    Write(".zevo/env/env.yaml", "ComponentSettings:\n  Name: app\n");
  }

  const std::filesystem::path& Src() const { return src_; }

  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories((src_ / rel).parent_path());
    std::ofstream(src_ / rel, std::ios::binary | std::ios::trunc) << content;
  }
  void Remove(const std::string& rel) { std::filesystem::remove_all(src_ / rel); }
  void Link(const std::string& target, const std::string& rel) {
    std::filesystem::create_directories((src_ / rel).parent_path());
    std::filesystem::create_symlink(target, src_ / rel);
  }
  void Mkdir(const std::string& rel) { std::filesystem::create_directories(src_ / rel); }

  Result<SyncResult> Push(const PushKind& kind = {}) {
    Adapter adapter;
    adapter.ComponentName = "app";
    adapter.Client = &road_.Client();
    SyncParameters params;
    params.PushParams.Path = src_.string();
    params.PushParams.IgnoredFiles = {".git", "*.log"};
    params.PushParams.ForceBuild = kind.force;
    params.PushParams.WatchFiles = kind.watch_changed;
    params.PushParams.WatchDeletedFiles = kind.watch_deleted;
    params.CompInfo = road_.Info();
    params.ComponentExists = kind.exists;
    params.TargetID = road_.TargetID();
    auto result = adapter.SyncFiles(params);
    if (result) {
      auto committed = result->CommitIndex();
      EXPECT_TRUE(committed) << committed.error().What();
    }
    return result;
  }

  // Pushes, and expects the container to equal the source afterwards.
  void PushAndCompare(const std::string& step, const PushKind& kind = {}) {
    auto pushed = Push(kind);
    ASSERT_TRUE(pushed) << step << ": " << pushed.error().What();
    EXPECT_EQ(road_.Listing(), SourceListing(src_)) << step;
  }

  std::string IndexPath() const { return (src_ / ".zevo/zevo-file-index.json").string(); }

 private:
  Road& road_;
  std::filesystem::path src_;
};

inline void BasicTree(Scenario& s) {
  s.Write("index.js", "console.log('v1')\n");
  s.Write("lib/a.js", "a\n");
  s.Write("lib/b.js", "b\n");
  s.Write("lib/deep/c.js", "c\n");
  s.Mkdir("empty");
  s.Link("lib/a.js", "link.js");
}

// A replaced container: the next push, a watch push included, sends the
// whole source and removes what is no longer local, whatever the new
// container's folder held.
inline void ReplacedTargetCase(Road& road, Scenario& s) {
  BasicTree(s);
  s.PushAndCompare("first push", {.exists = false});

  // A new container with an empty folder, no local change: all is sent.
  road.Replace(false);
  s.PushAndCompare("push into a replaced, empty container");

  // A new container on the same volume, with a file deleted locally meanwhile
  // and a stranger left in the volume.
  road.Replace(true);
  road.PutStale("stale/junk.txt", "junk\n");
  s.Remove("lib/b.js");
  s.PushAndCompare("push into a re-created container on the old volume");

  // A watch push is the first push into a replaced container.
  road.Replace(false);
  s.Write("lib/a.js", "a2\n");
  s.PushAndCompare("watch push into a replaced container",
                   {.watch_changed = {(s.Src() / "lib/a.js").string()}});

  // A first push of a component into a volume that already holds files.
  road.Replace(true);
  road.PutStale("old-app/server.js", "old\n");
  s.PushAndCompare("first push into a volume holding files", {.exists = false});

  auto again = s.Push();
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_FALSE(again->Pushed) << "nothing changed since";
}

// What a watch push sends is recorded as a plain push records it.
inline void WatchAndPushShareTheIndexCase(Road& road, Scenario& s) {
  BasicTree(s);
  s.PushAndCompare("first push", {.exists = false});
  s.Write("watched.txt", "sent by watch\n");
  s.PushAndCompare("watch push", {.watch_changed = {(s.Src() / "watched.txt").string()}});
  s.Remove("watched.txt");
  s.PushAndCompare("plain push after the watch stopped");
  s.Write("lib/a.js", "a3\n");
  s.Remove("lib/deep");
  s.PushAndCompare(
      "watch push with a deletion",
      {.watch_changed = {(s.Src() / "lib/a.js").string()}, .watch_deleted = {"lib/deep"}});
  auto again = s.Push();
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_FALSE(again->Pushed);
  (void)road;
}

// Forced pushes remove what was deleted locally.
inline void FullCopiesDeleteCase(Road& road, Scenario& s) {
  BasicTree(s);
  s.PushAndCompare("first push", {.exists = false});
  s.Remove("lib/b.js");
  s.Remove("empty");
  s.PushAndCompare("push -f", {.force = true});
  road.PutStale("lib/extra.js", "not ours\n");
  s.PushAndCompare("push -f over a stranger", {.force = true});
}

// Entries that change kind are replaced in the container.
inline void TypeChangesCase(Road& road, Scenario& s) {
  BasicTree(s);
  s.Write("file-to-dir", "f\n");
  s.Write("file-to-link", "f\n");
  s.Mkdir("emptydir-to-file");
  s.Write("link-to-file", "placeholder\n");
  s.Remove("link-to-file");
  s.Link("index.js", "link-to-file");
  s.Link("lib", "link-to-dir");
  s.PushAndCompare("first push", {.exists = false});

  s.Remove("lib/deep");
  s.Write("lib/deep", "now a file\n");  // a directory with content becomes a file
  s.Remove("file-to-dir");
  s.Write("file-to-dir/inner.txt", "inner\n");
  s.Remove("file-to-link");
  s.Link("index.js", "file-to-link");
  s.Remove("emptydir-to-file");
  s.Write("emptydir-to-file", "file\n");
  s.Remove("link-to-file");
  s.Write("link-to-file", "a file now\n");
  s.Remove("link-to-dir");
  s.Write("link-to-dir/x.txt", "x\n");
  s.PushAndCompare("push after type changes");

  s.Remove("lib/deep");
  s.Write("lib/deep/again.txt", "dir again\n");
  s.Remove("file-to-dir");
  s.Link("lib", "file-to-dir");  // a directory becomes a link
  s.PushAndCompare("push -f after type changes", {.force = true});

  s.Remove("lib");
  s.Write("lib", "lib is a file\n");
  s.PushAndCompare("watch push after a type change",
                   {.watch_changed = {(s.Src() / "lib").string()}});
  (void)road;
}

// A damaged, foreign or unreadable index falls back to a full, deleting copy.
inline void DamagedIndexCase(Road& road, Scenario& s) {
  BasicTree(s);
  s.PushAndCompare("first push", {.exists = false});

  // A file dated after year 9999 is recorded so that it reads back.
  s.Write("future.txt", "later\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {253402300800 + 86400 * 400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (s.Src() / "future.txt").c_str(), times, 0), 0);
  s.PushAndCompare("push of a far-future file");
  auto unchanged = s.Push();
  ASSERT_TRUE(unchanged) << unchanged.error().What();
  EXPECT_FALSE(unchanged->Pushed) << "the far-future date reads back";

  // A record naming a path outside the tree, and a date it cannot read.
  s.Remove("lib/b.js");
  road.PutStale("lib/b.js", "b\n");
  std::ofstream(s.IndexPath(), std::ios::trunc)
      << R"({"kind":"FileIndex","apiVersion":"v1","Files":{"../../other.txt":{"Size":1,)"
      << R"("LastModifiedDate":"2020-01-01T00:00:00Z"},"index.js":{"Size":1,)"
      << R"("LastModifiedDate":"10000-01-01T00:00:00Z"}}})";
  s.PushAndCompare("push with a foreign index");

  std::ofstream(s.IndexPath(), std::ios::trunc) << "{not json";
  s.Remove("link.js");
  road.PutStale("link.js", "stale\n");
  s.PushAndCompare("push with an unreadable index");
  auto after = s.Push();
  ASSERT_TRUE(after) << after.error().What();
  EXPECT_FALSE(after->Pushed) << "the record is whole again";
}

// A seeded random sequence of edits, additions, deletions, renames, type
// changes, replaced containers, forced and watch pushes; the trees are
// compared after every push.
inline void RandomSequenceCase(Road& road, Scenario& s, unsigned seed, int steps) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names = {"a", "b", "c", "d/e", "d/f", "g/h/i", "g/j", "k"};
  auto random_name = [&] {
    return names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
  };
  auto kind_of = [&](const std::string& rel) {
    std::error_code ec;
    return std::filesystem::symlink_status(s.Src() / rel, ec).type();
  };
  auto clear = [&](const std::string& rel) {
    // Whatever is in the way of `rel` (a file where a parent must be) goes.
    std::filesystem::path p;
    for (const auto& part : std::filesystem::path(rel)) {
      p /= part;
      auto t = kind_of(p.string());
      if (p.string() != rel && t != std::filesystem::file_type::directory &&
          t != std::filesystem::file_type::not_found) {
        s.Remove(p.string());
      }
    }
  };
  BasicTree(s);
  s.PushAndCompare("first push", {.exists = false});
  for (int step = 0; step < steps; ++step) {
    const int changes = 1 + pick(3);
    std::vector<std::string> touched, gone;
    for (int c = 0; c < changes; ++c) {
      const std::string rel = random_name();
      switch (pick(7)) {
        case 0:
        case 1:  // edit or add a file
          clear(rel);
          if (kind_of(rel) == std::filesystem::file_type::directory) s.Remove(rel);
          if (kind_of(rel) == std::filesystem::file_type::symlink) s.Remove(rel);
          s.Write(rel, "content " + std::to_string(rng()) + "\n");
          touched.push_back(rel);
          break;
        case 2:  // delete
          s.Remove(rel);
          gone.push_back(rel);
          break;
        case 3: {  // rename
          const std::string to = random_name();
          if (to == rel || kind_of(rel) == std::filesystem::file_type::not_found ||
              to.starts_with(rel + "/") || rel.starts_with(to + "/")) {
            break;
          }
          clear(to);
          s.Remove(to);
          std::filesystem::create_directories((s.Src() / to).parent_path());
          std::filesystem::rename(s.Src() / rel, s.Src() / to);
          gone.push_back(rel);
          touched.push_back(to);
          break;
        }
        case 4:  // into a link (to a file or to a directory; absolute, so never dangling)
          clear(rel);
          s.Remove(rel);
          s.Link(pick(2) ? "/etc/passwd" : "/etc", rel);
          touched.push_back(rel);
          break;
        case 5:  // into a directory
          clear(rel);
          s.Remove(rel);
          s.Write(rel + "/x" + std::to_string(pick(3)), "in a directory\n");
          touched.push_back(rel);
          break;
        case 6:  // an ignored file
          s.Remove(std::filesystem::path(rel).filename().string() + ".log");
          s.Write(std::filesystem::path(rel).filename().string() + ".log", "ignored\n");
          break;
      }
    }
    const std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    switch (pick(6)) {
      case 0:
        road.Replace(pick(2) == 0);
        s.PushAndCompare(label + " (replaced container)");
        break;
      case 1:
        s.PushAndCompare(label + " (push -f)", {.force = true});
        break;
      case 2: {
        PushKind watch;
        for (const auto& t : touched) watch.watch_changed.push_back((s.Src() / t).string());
        watch.watch_deleted = gone;
        if (watch.watch_changed.empty() && watch.watch_deleted.empty()) {
          watch.watch_changed.push_back((s.Src() / "index.js").string());
        }
        s.PushAndCompare(label + " (watch push)", watch);
        break;
      }
      default:
        s.PushAndCompare(label);
        break;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// The cases above over one road, for a fixture `F` with members road_ and
// scenario_ and a static kRandomSteps; a road's test runs them with
// INSTANTIATE_TYPED_TEST_SUITE_P(<road>, RoadCases, F).
template <class F>
class RoadCases : public F {};
TYPED_TEST_SUITE_P(RoadCases);

TYPED_TEST_P(RoadCases, AReplacedTargetGetsTheWholeSourceAndNothingElse) {
  ReplacedTargetCase(*this->road_, *this->scenario_);
}

TYPED_TEST_P(RoadCases, WatchPushesAndPushesKeepOneRecord) {
  WatchAndPushShareTheIndexCase(*this->road_, *this->scenario_);
}

TYPED_TEST_P(RoadCases, ForcedPushesRemoveWhatIsGone) {
  FullCopiesDeleteCase(*this->road_, *this->scenario_);
}

TYPED_TEST_P(RoadCases, EntriesThatChangeKindAreReplaced) {
  TypeChangesCase(*this->road_, *this->scenario_);
}

TYPED_TEST_P(RoadCases, ADamagedIndexFallsBackToAFullDeletingCopy) {
  DamagedIndexCase(*this->road_, *this->scenario_);
}

TYPED_TEST_P(RoadCases, ASeededRandomSequenceKeepsTheTreesEqual) {
  RandomSequenceCase(*this->road_, *this->scenario_, 20261229, TypeParam::kRandomSteps);
}

REGISTER_TYPED_TEST_SUITE_P(RoadCases, AReplacedTargetGetsTheWholeSourceAndNothingElse,
                            WatchPushesAndPushesKeepOneRecord, ForcedPushesRemoveWhatIsGone,
                            EntriesThatChangeKindAreReplaced,
                            ADamagedIndexFallsBackToAFullDeletingCopy,
                            ASeededRandomSequenceKeepsTheTreesEqual);

}  // namespace zevo::sync::testing
