/*
 * Runs the same expectations against two Filesystem implementations and adds separate checks for
 * FakeFs path handling and CleanPath. For each TEST_P case the fixture makes a new file system
 * through the parameter's factory, prepares a directory in root_, and the body reaches its files
 * through P(). Failures are told apart by errno, through IsNotExist, IsExist and ErrnoOf, because
 * message prefixes and root paths differ between the two.
 */
#include "pkg/testingutil/filesystem/filesystem.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "lib/scratch/scratch_dir.h"
#include "pkg/testingutil/filesystem/fake_fs.h"

namespace zevo::testingutil::filesystem {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every behaviour is checked on the real file system and on the fake, so that
// code tested against the fake behaves the same on the real one.
struct Backend {
  // Also becomes the last part of the test name, so it must be unique and hold only characters
  // that googletest accepts there (letters, digits, underscore).
  std::string label;
  std::function<std::unique_ptr<Filesystem>()> make;
  // Decides whether root_ is a directory on disk that TearDown has to delete.
  bool real;
  // Googletest finds this by argument-dependent lookup; without it a failing case would show the
  // parameter as raw bytes.
  friend void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.label; }
};

// Fixture of the parameterised tests; googletest constructs a new one for each test, so no files
// carry over through fs_.
class FilesystemTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    fs_ = GetParam().make();
    if (GetParam().real) {
      root_ = testingutil::FreshTestDir("fs-test").string();
    } else {
      // A fixed path is enough here, as the tree belongs to this test's own FakeFs instance.
      root_ = "/work";
      ASSERT_TRUE(fs_->MkdirAll(root_, 0755));
    }
  }
  // Deletes through a separate DefaultFs instead of fs_; the fake's tree simply goes away with
  // fs_.
  void TearDown() override {
    if (GetParam().real) {
      ASSERT_TRUE(DefaultFs().RemoveAll(root_));
    }
  }
  // Joins without cleaning, so P(".") really ends in "/.", which the RemoveAll check depends on.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  std::unique_ptr<Filesystem> fs_;
  std::string root_;
};

TEST_P(FilesystemTest, WriteReadStat) {
  ASSERT_TRUE(fs_->WriteFile(P("a.txt"), "hello", 0644));
  auto content = fs_->ReadFile(P("a.txt"));
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "hello");

  auto info = fs_->Stat(P("a.txt"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "a.txt");
  EXPECT_EQ(info->size, 5);
  EXPECT_FALSE(info->is_dir);
  EXPECT_TRUE(info->IsRegular());

  // WriteFile truncates an existing file.
  ASSERT_TRUE(fs_->WriteFile(P("a.txt"), "hi", 0644));
  EXPECT_EQ(*fs_->ReadFile(P("a.txt")), "hi");

  auto dir = fs_->Stat(root_);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_dir);
}

TEST_P(FilesystemTest, MissingPathsAreToldApart) {
  auto info = fs_->Stat(P("missing"));
  ASSERT_FALSE(info);
  EXPECT_TRUE(IsNotExist(info.error()));
  // Only the tail of the message is compared, since the operation name and the root in front of it
  // may differ.
  EXPECT_THAT(info.error().What(), HasSubstr("missing: no such file or directory"));

  auto read = fs_->ReadFile(P("missing/inner"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(IsNotExist(read.error()));

  auto open = fs_->Open(P("missing"));
  ASSERT_FALSE(open);
  EXPECT_TRUE(IsNotExist(open.error()));

  // A parent that is a file is not "missing".
  ASSERT_TRUE(fs_->WriteFile(P("file"), "", 0644));
  // Looking up a name below a regular file gives ENOTDIR, not ENOENT, so callers that treat "not
  // found" as harmless still see this as an error.
  auto below = fs_->Stat(P("file/x"));
  ASSERT_FALSE(below);
  EXPECT_FALSE(IsNotExist(below.error()));
  EXPECT_EQ(ErrnoOf(below.error()), ENOTDIR);

  auto create = fs_->Create(P("no-dir/new"));
  ASSERT_FALSE(create);
  EXPECT_TRUE(IsNotExist(create.error()));
}

TEST_P(FilesystemTest, FilesWriteAndClose) {
  auto file = fs_->Create(P("out"));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->Name(), P("out"));
  EXPECT_EQ(*(*file)->Write("abc"), 3u);
  EXPECT_EQ(*(*file)->WriteString("def"), 3u);
  EXPECT_TRUE((*file)->Sync());
  EXPECT_TRUE((*file)->Close());
  // The File object outlives its descriptor: a second Close and a Readdir must both report EINVAL
  // instead of touching a closed file.
  auto again = (*file)->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(ErrnoOf(again.error()), EINVAL);
  auto readdir = (*file)->Readdir(0);
  ASSERT_FALSE(readdir);
  EXPECT_EQ(ErrnoOf(readdir.error()), EINVAL);
  EXPECT_EQ(*fs_->ReadFile(P("out")), "abcdef");

  // Create truncates.
  auto truncated = fs_->Create(P("out"));
  ASSERT_TRUE(truncated);
  ASSERT_TRUE((*truncated)->Close());
  EXPECT_EQ(*fs_->ReadFile(P("out")), "");

  // Append and exclusive creation.
  ASSERT_TRUE(fs_->WriteFile(P("log"), "one\n", 0644));
  // The mode is 0 because without O_CREAT no file is created and the mode is not used.
  auto appender = fs_->OpenFile(P("log"), O_WRONLY | O_APPEND, 0);
  ASSERT_TRUE(appender);
  ASSERT_TRUE((*appender)->WriteString("two\n"));
  ASSERT_TRUE((*appender)->Close());
  EXPECT_EQ(*fs_->ReadFile(P("log")), "one\ntwo\n");
  // O_EXCL together with O_CREAT turns an existing file into EEXIST, and the content is left
  // alone.
  auto exclusive = fs_->OpenFile(P("log"), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(exclusive);
  EXPECT_TRUE(IsExist(exclusive.error()));
}

TEST_P(FilesystemTest, DirectoriesListAndRemove) {
  ASSERT_TRUE(fs_->MkdirAll(P("d/e/f"), 0755));
  ASSERT_TRUE(fs_->MkdirAll(P("d/e/f"), 0755)) << "an existing directory is no error";
  ASSERT_TRUE(fs_->WriteFile(P("d/b"), "b", 0644));
  ASSERT_TRUE(fs_->WriteFile(P("d/a"), "a", 0644));

  auto entries = fs_->ReadDir(P("d"));
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  // The entries were created in the order e, b, a, so this result shows that ReadDir sorts.
  EXPECT_THAT(names, ElementsAre("a", "b", "e"));
  EXPECT_TRUE((*entries)[2].is_dir);

  auto dir = fs_->Open(P("d"));
  ASSERT_TRUE(dir);
  // The handle remembers its position: of three entries the first call takes two and the next,
  // with no limit, gets the remaining one. Only counts are checked, as Readdir promises no order.
  auto first = (*dir)->Readdir(2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  auto rest = (*dir)->Readdir(0);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 1u);
  ASSERT_TRUE((*dir)->Close());

  auto over_file = fs_->MkdirAll(P("d/a/x"), 0755);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(ErrnoOf(over_file.error()), ENOTDIR);

  // d/e still holds f. The system reports a non-empty directory as ENOTEMPTY, which IsExist covers
  // as well as EEXIST.
  auto not_empty = fs_->Remove(P("d/e"));
  ASSERT_FALSE(not_empty);
  EXPECT_TRUE(IsExist(not_empty.error()));
  ASSERT_TRUE(fs_->Remove(P("d/e/f")));
  ASSERT_TRUE(fs_->Remove(P("d/a")));
  EXPECT_TRUE(IsNotExist(fs_->Remove(P("d/a")).error()));

  ASSERT_TRUE(fs_->RemoveAll(P("d")));
  EXPECT_TRUE(IsNotExist(fs_->Stat(P("d")).error()));
  EXPECT_TRUE(fs_->RemoveAll(P("d"))) << "a missing path is no error";
  EXPECT_TRUE(fs_->RemoveAll("")) << "the empty path removes nothing";
  // P(".") names the root itself; the Stat that follows confirms that the refusal left it in
  // place.
  EXPECT_FALSE(fs_->RemoveAll(P("."))) << "a path ending in . is refused";
  EXPECT_TRUE(fs_->Stat(root_));
}

TEST_P(FilesystemTest, RenameMovesContent) {
  ASSERT_TRUE(fs_->WriteFile(P("old"), "x", 0644));
  ASSERT_TRUE(fs_->Rename(P("old"), P("new")));
  EXPECT_TRUE(IsNotExist(fs_->Stat(P("old")).error()));
  EXPECT_EQ(*fs_->ReadFile(P("new")), "x");
  auto missing = fs_->Rename(P("old"), P("other"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST_P(FilesystemTest, TempEntriesAreNewAndPrefixed) {
  // Shared by directories and files over all rounds; insert().second turns false as soon as a path
  // is handed out twice.
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto dir = fs_->TempDir(root_, "pre-");
    ASSERT_TRUE(dir);
    EXPECT_THAT(*dir, StartsWith(P("pre-")));
    EXPECT_TRUE(fs_->Stat(*dir)->is_dir);
    EXPECT_TRUE(seen.insert(*dir).second);
    auto file = fs_->TempFile(root_, "file-");
    ASSERT_TRUE(file);
    EXPECT_THAT((*file)->Name(), StartsWith(P("file-")));
    ASSERT_TRUE((*file)->WriteString("data"));
    ASSERT_TRUE((*file)->Close());
    // Name() must keep working after Close, because callers learn the random path from it.
    EXPECT_EQ(*fs_->ReadFile((*file)->Name()), "data");
    EXPECT_TRUE(seen.insert((*file)->Name()).second);
  }
  // A prefix with a separator would place the entry in another directory, so it must be refused.
  EXPECT_FALSE(fs_->TempDir(root_, "a/b"));
  EXPECT_FALSE(fs_->TempFile(root_, "a/b"));
}

TEST_P(FilesystemTest, WalkVisitsInLexicalOrderAndSkips) {
  ASSERT_TRUE(fs_->MkdirAll(P("w/b/deep"), 0755));
  ASSERT_TRUE(fs_->MkdirAll(P("w/skip"), 0755));
  ASSERT_TRUE(fs_->WriteFile(P("w/skip/hidden"), "", 0644));
  ASSERT_TRUE(fs_->WriteFile(P("w/a"), "", 0644));
  ASSERT_TRUE(fs_->WriteFile(P("w/b/c"), "", 0644));

  std::vector<std::string> visited;
  auto status = fs_->Walk(
      P("w"), [&](const std::string& path, const FileInfo* info, const Error* error) -> Status {
        EXPECT_EQ(error, nullptr);
        EXPECT_NE(info, nullptr);
        // Cuts the root off so that both backends give the same list: "/work/w/a" becomes "/w/a".
        visited.push_back(path.substr(root_.size()));
        // The skipped directory is itself visited, and so appears in the list, but "hidden" below
        // it does not.
        if (info->is_dir && info->name == "skip") return Fail(SkipDir());
        return {};
      });
  ASSERT_TRUE(status) << status.error().What();
  EXPECT_THAT(visited, ElementsAre("/w", "/w/a", "/w/b", "/w/b/c", "/w/b/deep", "/w/skip"));

  // An error of the visit function ends the walk with it.
  int calls = 0;
  auto stopped =
      fs_->Walk(P("w"), [&](const std::string&, const FileInfo*, const Error*) -> Status {
        // The first call is for w and the second for w/a; a count that stays at 2 shows that
        // nothing is visited after the error.
        if (++calls == 2) return Fail("stop here");
        return {};
      });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().What(), "stop here");
  EXPECT_EQ(calls, 2);

  // A missing root is handed to the visit function.
  bool saw_missing = false;
  // The visit function decides what a missing root means: it returns success here, so the walk as
  // a whole succeeds too.
  auto missing = fs_->Walk(
      P("nothing"), [&](const std::string&, const FileInfo* info, const Error* error) -> Status {
        saw_missing = info == nullptr && error != nullptr && IsNotExist(*error);
        return {};
      });
  EXPECT_TRUE(missing);
  EXPECT_TRUE(saw_missing);
}

TEST_P(FilesystemTest, ChtimesSetsModificationTime) {
  ASSERT_TRUE(fs_->WriteFile(P("t"), "", 0644));
  // A whole number of seconds, so the exact comparison below does not depend on how finely the
  // file system stores times.
  TimePoint when = TimePoint(std::chrono::seconds(1'600'000'000));
  ASSERT_TRUE(fs_->Chtimes(P("t"), when, when));
  EXPECT_EQ(fs_->Stat(P("t"))->mod_time, when);
  EXPECT_TRUE(IsNotExist(fs_->Chtimes(P("none"), when, when).error()));
}

// Runs each TEST_P once per backend, with names such as
// Backends/FilesystemTest.WriteReadStat/FakeFs. Another implementation is covered by adding a
// Backend here.
INSTANTIATE_TEST_SUITE_P(
    Backends, FilesystemTest,
    ::testing::Values(Backend{"DefaultFs", [] { return std::make_unique<DefaultFs>(); }, true},
                      Backend{"FakeFs", [] { return std::make_unique<FakeFs>(); }, false}),
    [](const auto& info) { return info.param.label; });

// The fake has no working directory: "devfile.yaml" and "/devfile.yaml" are the same file. "sub"
// is never created, so ".." must be resolved on the text of the path. A new FakeFs already
// contains /tmp.
TEST(FakeFsTest, RelativePathsAreBelowRoot) {
  FakeFs fs;
  ASSERT_TRUE(fs.WriteFile("devfile.yaml", "x", 0644));
  EXPECT_EQ(*fs.ReadFile("/devfile.yaml"), "x");
  EXPECT_EQ(*fs.ReadFile("./sub/../devfile.yaml"), "x");
  EXPECT_TRUE(fs.Stat("/tmp")->is_dir);
}

// The cases at the edges are those where ".." has nothing left to remove: a relative path keeps it
// ("a/../.." gives ".."), while a rooted path drops it ("/../a" gives "/a").
TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},         {"/", "/"},          {"a/b/", "a/b"},         {"a//b", "a/b"},
      {"a/./b", "a/b"},  {"a/b/../c", "a/c"}, {"../a", "../a"},        {"/../a", "/a"},
      {"a/../..", ".."}, {"./", "."},         {"/src/./x/..", "/src"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zevo::testingutil::filesystem
