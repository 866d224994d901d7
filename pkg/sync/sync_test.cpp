/*
 * Pushes a real source directory into a LocalContainer backed by a sibling directory, then
 * compares the two trees as lists of strings. Each test edits the source, builds SyncParameters
 * and calls Push, which runs SyncFiles on a fresh Adapter and commits the file index on success.
 * What links one push to the next is therefore on disk: the index under .zevo and the files
 * already in the container. The container double also records commands and copy targets and can be
 * told to fail, which is how the error paths are reached. A few tests skip Push and call pushLocal
 * or getCmdToDeleteFiles directly.
 */
#include "pkg/sync/sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scratch_dir.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/sync/tar_reader_test_util.h"

namespace zevo::sync {
namespace {

using devfile::parser::data::common::DevfileProject;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LocalContainer;
using ::testing::StartsWith;
using testing::Tree;
namespace stdfs = std::filesystem;

class SyncTest : public ::testing::Test {
 protected:
  // Source and container sit side by side under root_, so a test can reach the container's files
  // from the source with a path such as "../container/projects/x".
  void SetUp() override {
    root_ = testingutil::FreshTestDir("zevo-sync");
    src_ = root_ / "app";
    stdfs::create_directories(src_);
    stdfs::create_directories(root_ / "container/projects");
    container_ = std::make_unique<LocalContainer>(root_ / "container");
    log_.emplace();
  }
  // The capture ends before the directory goes; it is an optional so that its lifetime is SetUp to
  // TearDown rather than that of the fixture object.
  void TearDown() override {
    log_.reset();
    stdfs::remove_all(root_);
  }

  // Replaces the file if it exists. The temporary stream closes at the end of its statement, so
  // the content is on disk before the next push looks at it. A rel starting with "../" lands
  // outside the source.
  void Write(const std::string& rel, const std::string& content) {
    stdfs::create_directories((src_ / rel).parent_path());
    std::ofstream(src_ / rel, std::ios::binary | std::ios::trunc) << content;
  }
  std::string Out() { return log_->Out(); }

  // The client is a raw pointer into the fixture, which keeps ownership, so an adapter must not
  // outlive the test.
  Adapter MakeAdapter(std::vector<DevfileProject> projects = {}) {
    Adapter adapter;
    adapter.ComponentName = "app";
    adapter.Projects = std::move(projects);
    adapter.Client = container_.get();
    return adapter;
  }

  SyncParameters Params(bool exists, bool force = false) {
    SyncParameters params;
    params.PushParams.Path = src_.string();
    params.PushParams.IgnoredFiles = {".git", ".zevo"};
    params.PushParams.ForceBuild = force;
    params.CompInfo = {"", "container-id"};
    params.ComponentExists = exists;
    return params;
  }

  // A push as an adapter does it: sync, then commit the index when all went well.
  Result<SyncResult> Push(const SyncParameters& params, std::vector<DevfileProject> projects = {}) {
    auto result = MakeAdapter(std::move(projects)).SyncFiles(params);
    if (result) {
      // A failed commit marks the test as failed but the sync result is still returned. After a
      // failed sync nothing is committed, so the next push compares against the older index.
      auto committed = result->CommitIndex();
      EXPECT_TRUE(committed) << committed.error().What();
    }
    return result;
  }

  // Entries starting with .zevo are dropped because the index lives there and is not sent; without
  // this the source could not equal the container.
  std::vector<std::string> SourceTree() {
    auto tree = Tree(src_);
    std::erase_if(tree, [](const std::string& e) { return e.starts_with(".zevo"); });
    return tree;
  }
  std::vector<std::string> ContainerTree() { return Tree(root_ / "container/projects"); }

  stdfs::path root_, src_;
  std::unique_ptr<LocalContainer> container_;
  std::optional<log::capture::Streams> log_;
};

TEST_F(SyncTest, PushesEverythingThenChangesThenDeletions) {
  Write("index.js", "v1");
  Write("lib/util.js", "u");
  Write("lib/old.js", "o");
  // An empty directory needs its own archive entry, whereas a directory with content is normally
  // implied by the names of its files.
  stdfs::create_directories(src_ / "empty");
  // The target is relative to the link's own directory and exists, which matters: the archiver
  // leaves out a link that leads nowhere.
  stdfs::create_symlink("lib/util.js", src_ / "link.js");
  Write(".git/HEAD", "ref");

  auto first = Push(Params(false));
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_TRUE(first->Pushed);
  EXPECT_THAT(container_->targets, ElementsAre("/projects"));
  // Reads the source anew on each call, so it can be reused after edits. The slash in ".git/"
  // keeps .gitignore in the list, since that file is pushed.
  auto without_git = [this] {
    auto tree = SourceTree();
    std::erase_if(tree, [](const std::string& e) { return e.starts_with(".git/"); });
    return tree;
  };
  EXPECT_EQ(ContainerTree(), without_git());
  EXPECT_TRUE(stdfs::exists(src_ / ".zevo/zevo-file-index.json"));

  auto unchanged = Push(Params(true));
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->Pushed);
  EXPECT_THAT(
      Out(),
      HasSubstr("No file changes detected, skipping build. Use the '-f' flag to force the build."));

  Write("index.js", "v2-longer");
  stdfs::remove(src_ / "lib/old.js");
  auto changed = Push(Params(true));
  ASSERT_TRUE(changed) << changed.error().What();
  EXPECT_TRUE(changed->Pushed);
  EXPECT_EQ(ContainerTree(), without_git());
  ASSERT_FALSE(container_->commands.empty());
  EXPECT_THAT(container_->commands.back(), ElementsAre("rm", "-rf", "/projects/lib/old.js"));

  // The index now knows lib, lib/util.js and link.js; lib/old.js left it with the previous commit,
  // so it must not appear in the rm command again.
  stdfs::remove_all(src_ / "lib");
  stdfs::remove(src_ / "link.js");
  container_->targets.clear();
  auto deleted = Push(Params(true));
  ASSERT_TRUE(deleted) << deleted.error().What();
  EXPECT_TRUE(deleted->Pushed) << "a push with deletions only still runs the commands";
  EXPECT_THAT(container_->commands.back(),
              ::testing::UnorderedElementsAre("rm", "-rf", "/projects/lib", "/projects/lib/util.js",
                                              "/projects/link.js"));
  EXPECT_EQ(ContainerTree(), without_git());
}

TEST_F(SyncTest, AFailedPushLeavesTheIndexSoTheNextPushResends) {
  Write("a.txt", "a");
  ASSERT_TRUE(Push(Params(false)));
  const std::string record = root_ / "app/.zevo/zevo-file-index.json";
  std::ifstream before_in(record);
  std::string before((std::istreambuf_iterator<char>(before_in)), std::istreambuf_iterator<char>());

  Write("b.txt", "b");
  stdfs::remove(src_ / "a.txt");
  container_->fail_extract = true;
  auto failed = Push(Params(true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "failed to sync to component with name app: unable push files to pod: Error response "
            "from daemon: "
            "no space left on device");
  std::ifstream after_in(record);
  std::string after((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, before) << "the old index stays";

  // Now the copy succeeds and only the removal fails. That too must count as a failed push, or the
  // index would forget a.txt while the container still has it.
  container_->fail_extract = false;
  container_->fail_exec = [](const std::vector<std::string>& c) { return c[0] == "rm"; };
  auto rm_failed = Push(Params(true));
  ASSERT_FALSE(rm_failed);
  EXPECT_THAT(rm_failed.error().What(), HasSubstr("command terminated with exit code 1"));

  container_->fail_exec = nullptr;
  // Cleared so that the exact match below proves a single rm ran, for the a.txt that the
  // uncommitted index still lists.
  container_->commands.clear();
  auto resent = Push(Params(true));
  ASSERT_TRUE(resent) << resent.error().What();
  EXPECT_TRUE(resent->Pushed);
  EXPECT_THAT(container_->commands, ElementsAre(ElementsAre("rm", "-rf", "/projects/a.txt")));
  EXPECT_EQ(ContainerTree(), SourceTree());

  // A push whose later steps fail (the adapter does not commit) is resent too.
  Write("c.txt", "c");
  // Calls SyncFiles without Push, so no commit follows and c.txt is still new to the second call.
  auto uncommitted = MakeAdapter().SyncFiles(Params(true));
  ASSERT_TRUE(uncommitted);
  auto again = MakeAdapter().SyncFiles(Params(true));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Pushed);
}

TEST_F(SyncTest, ForcedAndReplacedPushesMakeTheFolderEqualTheSource) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  Write("keep/app.log", "made in the container");
  auto params = Params(false);
  // This list omits .zevo, yet no .zevo entry is expected in the container: the archiver skips
  // that directory at every depth whatever the globs say.
  params.PushParams.IgnoredFiles = {".git", "*.log"};
  ASSERT_TRUE(Push(params));
  // Both files are written straight into the container, so no index knows them; only a listing of
  // the folder can find stranger.txt.
  Write("../container/projects/stranger.txt", "left by an earlier source");
  Write("../container/projects/keep/app.log", "the container's own log");
  stdfs::remove(src_ / "a.txt");
  container_->commands.clear();

  params.ComponentExists = true;
  params.PushParams.ForceBuild = true;
  auto forced = Push(params);
  ASSERT_TRUE(forced) << forced.error().What();
  EXPECT_TRUE(forced->PendingIndex.has_value()) << "a forced push records what it sent";
  const std::string gitignore = ".gitignore = \n.zevo/zevo-file-index.json";
  EXPECT_THAT(ContainerTree(), ElementsAre(gitignore, "b.txt = b", "keep/",
                                           "keep/app.log = the container's own log"))
      << "what is gone locally goes, what is ignored stays";
  ASSERT_FALSE(container_->commands.empty());
  // The listing must come before any removal. NUL separators keep names containing newlines whole.
  EXPECT_THAT(container_->commands[0],
              ElementsAre("find", "/projects", "-mindepth", "1", "-print0"));

  // A watch push into a new pod sends everything, not only the listed file.
  stdfs::remove_all(root_ / "container/projects");
  stdfs::create_directories(root_ / "container/projects");
  Write("c.txt", "c");
  params.PushParams.ForceBuild = false;
  params.PodChanged = true;
  params.PushParams.WatchFiles = {(src_ / "c.txt").string()};
  auto watched = Push(params);
  ASSERT_TRUE(watched) << watched.error().What();
  // There is no keep/ here: its only file is ignored, and a directory that has content gets no
  // entry of its own when it is walked.
  EXPECT_THAT(ContainerTree(), ElementsAre(gitignore, "b.txt = b", "c.txt = c"));
}

TEST_F(SyncTest, SyncFolderFollowsTheSingleProject) {
  Write("a.txt", "a");
  struct Case {
    std::vector<DevfileProject> projects;
    std::string folder;
    bool mkdir;
  };
  // The first member is the clone path and wins over the name, giving /projects/app; without it
  // the name is used, giving /projects/nodejs. With no project or several, the folder stays
  // /projects.
  DevfileProject with_clone{"app", "nodejs", {}};
  DevfileProject named{std::nullopt, "nodejs", {}};
  DevfileProject dot{".", "x", {}};
  const Case cases[] = {
      {{}, "/projects", false},
      {{with_clone}, "/projects/app", true},
      {{named}, "/projects/nodejs", true},
      {{dot}, "/projects", false},
      {{with_clone, named}, "/projects", false},
  };
  for (const auto& c : cases) {
    container_->commands.clear();
    container_->targets.clear();
    // Forced, because the source does not change between cases and an ordinary push would find
    // nothing to send.
    auto pushed = Push(Params(true, true), c.projects);
    ASSERT_TRUE(pushed) << c.folder << ": " << pushed.error().What();
    EXPECT_THAT(container_->targets, ElementsAre(c.folder));
    // A forced push lists the folder (and clears it) before the copy.
    const auto listing = ElementsAre("find", c.folder, "-mindepth", "1", "-print0");
    ASSERT_GE(container_->commands.size(), c.mkdir ? 2u : 1u);
    if (c.mkdir) {
      EXPECT_THAT(container_->commands[0], ElementsAre("mkdir", "-p", c.folder));
    }
    EXPECT_THAT(container_->commands[c.mkdir ? 1 : 0], listing);
  }
  struct Bad {
    DevfileProject project;
    std::string message;
  };
  // In "a/../../etc" the first ".." only undoes "a" and the second climbs above the root, so
  // looking at the start of the path is not enough.
  const Bad bad[] = {
      {{"/abs", "p", {}}, "the clonePath in the devfile must be a relative path"},
      {{"a/../../etc", "p", {}},
       "the clonePath in the devfile cannot escape the projects root. Don't use .. to try and do "
       "that"},
      {{std::nullopt, "../etc", {}},
       "the project name \"../etc\" in the devfile cannot be used as a directory below /projects"},
  };
  for (const auto& b : bad) {
    auto got = Push(Params(true, true), {b.project});
    ASSERT_FALSE(got);
    EXPECT_EQ(
        got.error().What(),
        "failed to sync to component with name app: unable to sync the files to the component: " +
            b.message);
  }
}

TEST_F(SyncTest, DeletionPathsMustStayInTheSyncFolder) {
  // "." and "" name the sync folder itself, which rm -rf would take whole; "a/../.." reduces to
  // "..". One such path refuses the entire command, even beside the valid ok.txt.
  for (const char* bad : {"..", "../x", "/etc/passwd", ".", "a/../..", ""}) {
    auto command = getCmdToDeleteFiles({"ok.txt", bad}, "/projects");
    EXPECT_FALSE(command) << bad;
  }
  auto command = getCmdToDeleteFiles({"lib", "a/b.txt"}, "/projects/app");
  ASSERT_TRUE(command);
  EXPECT_THAT(*command, ElementsAre("rm", "-rf", "/projects/app/lib", "/projects/app/a/b.txt"));
}

TEST_F(SyncTest, ATarFailureFailsThePushWithoutEndingTheProcess) {
  Write("a.txt", "a");
  Write("../outside.txt", "o");
  // The listed file becomes "../outside.txt" relative to the source, which makeTar rejects. The
  // error has to come back as a result, and the archive gets no end marker.
  auto result = MakeAdapter().pushLocal(src_.string(), {(root_ / "outside.txt").string()}, {},
                                        false, {}, {"", "c"});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().What(), StartsWith("unable push files to pod: Error while creating "
                                                "tar: "));
  EXPECT_THAT(result.error().What(), HasSubstr("is not below the source directory"));
}

TEST_F(SyncTest, AFileThatGrowsWhileArchivedGoesAtItsSizeAndAgainNextPush) {
  Write("app.out", std::string(6 << 20, 'x'));
  // Appends four bytes once the container starts reading. The archiver copies no more than the
  // size in the entry's header, so exactly 6 MiB arrive and the rest waits for the next push.
  container_->on_first_read = [&] { std::ofstream(src_ / "app.out", std::ios::app) << "more"; };
  auto first = Push(Params(false));
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_EQ(stdfs::file_size(root_ / "container/projects/app.out"), std::size_t{6} << 20);

  auto next = Push(Params(true));
  ASSERT_TRUE(next) << next.error().What();
  EXPECT_TRUE(next->Pushed) << "the file grew after it was indexed: it is sent again";
  EXPECT_EQ(ContainerTree(), SourceTree());
}

TEST_F(SyncTest, AReaderThatStopsEarlyIsNoSuccess) {
  Write("big.bin", std::string(8 << 20, 'y'));
  // If a reader quitting midway passed as success, Push would commit an index listing content that
  // never arrived.
  container_->stop_reading_early = true;
  auto result = Push(Params(false, true));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().What(), HasSubstr("stopped reading the tar stream before its end"));
}

TEST_F(SyncTest, EmptyOrMissingSourceIsRefused) {
  auto empty = MakeAdapter().pushLocal(src_.string(), {}, {}, true, {}, {"", "c"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(), "directory/file " + src_.string() + " is empty");
  // The source has to be checked before archiving, since the archiver treats a missing path as
  // nothing to do and succeeds. Only the start of the message is compared, leaving out the
  // system's own error text.
  auto missing = MakeAdapter().pushLocal((root_ / "nope").string(), {}, {}, true, {}, {"", "c"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(),
              StartsWith("unable to check directory: " + (root_ / "nope").string() + ": "));
}

}  // namespace
}  // namespace zevo::sync
