/*
 * Runs makeTar on small source trees built on disk and checks the archive by reading it back
 * through libarchive, so the writer is judged by an independent parser. The fixture makes a fresh
 * tree for each test, and its helper archives into memory, checks the stream as a whole and hands
 * back the decoded entries. Tests that need a failure, a different source path or a special sink
 * call makeTar directly. Between them they cover names and order, links, ignore expressions,
 * listed paths, and files that change during the read.
 */
#include "pkg/sync/tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/scratch/scratch_dir.h"
#include "pkg/sync/tar_reader_test_util.h"

namespace zevo::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadTar;
using testing::TarEntry;
namespace stdfs = std::filesystem;

std::vector<std::string> Names(const std::vector<TarEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// The source is a subdirectory of the scratch root, which leaves room beside it for things that
// must lie outside, such as a stray file or a link to the source.
class TarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testingutil::FreshTestDir("zevo-tar");
    src_ = root_ / "app";
    stdfs::create_directory(src_);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& content) {
    // Parents are created on demand, and an existing file is truncated, so a second write restores
    // known content.
    stdfs::create_directories((src_ / rel).parent_path());
    std::ofstream(src_ / rel, std::ios::binary) << content;
  }
  std::string S(const std::string& rel) const { return (src_ / rel).string(); }

  // Checks are EXPECTs, so a failing run still returns what could be decoded. The size check holds
  // since a record is 20 blocks of 512 bytes, 10240 in all.
  std::vector<TarEntry> Tar(const std::vector<std::string>& files = {},
                            const std::vector<std::string>& globs = {}) {
    stream::StringWriter out;
    auto s = makeTar(src_.string(), "/projects/app", out, files, globs);
    EXPECT_TRUE(s) << s.error().What();
    std::string error;
    auto entries = ReadTar(out.str(), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.str().size() % 10240, 0u) << "the archive ends with a whole record";
    return entries;
  }

  stdfs::path root_, src_;
};

TEST_F(TarTest, WholeDirectoryHasRelativeNamesEmptyDirectoriesAndLinks) {
  Write("src/app.js", "console.log(1)");
  Write("b.txt", "bee");
  // The name is full of glob characters and has to be taken literally.
  Write("a[1]*.txt", "pattern");
  stdfs::create_directories(src_ / "empty/inner");
  stdfs::create_directories(src_ / "target");
  Write("target/file", "t");
  stdfs::create_directory_symlink("target", src_ / "link");
  stdfs::create_symlink("nowhere", src_ / "dangling");
  ::chmod(S("b.txt").c_str(), 04755);
  // Set after the content is written, since writing would move the time again. 1600000000.6 s
  // rounds up to 1600000001.
  timespec times[2] = {{1600000000, 600'000'000}, {1600000000, 600'000'000}};
  ::utimensat(AT_FDCWD, S("b.txt").c_str(), times, 0);

  auto entries = Tar();
  // "empty" is absent because it holds "inner", and so is "dangling", whose target does not exist.
  EXPECT_THAT(Names(entries), ElementsAre("a[1]*.txt", "b.txt", "empty/inner", "link", "src/app.js",
                                          "target/file"));
  EXPECT_EQ(entries[0].content, "pattern");
  EXPECT_EQ(entries[1].mode, 04755u);
  EXPECT_EQ(entries[1].mtime, 1600000001) << "rounded to the nearest second";
  EXPECT_EQ(entries[2].type, 'd');
  EXPECT_EQ(entries[3].type, 'l');
  EXPECT_EQ(entries[3].link, "target");
  EXPECT_EQ(entries[4].content, "console.log(1)");
  EXPECT_EQ(entries[4].size, 14);
}

TEST_F(TarTest, ASourceDirectoryThatIsALinkIsArchivedWhole) {
  Write("a.txt", "a");
  Write("sub/b.txt", "b");
  stdfs::create_symlink("sub", src_ / "inner-link");
  stdfs::create_directory_symlink(src_, root_ / "linked");
  // One round with no list and one whose list names the linked source itself; both must give names
  // relative to the source, "a.txt" and not "linked/a.txt".
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{}, std::vector<std::string>{(root_ / "linked").string()}}) {
    stream::StringWriter out;
    auto s = makeTar((root_ / "linked").string(), "/projects/app", out, files, {});
    ASSERT_TRUE(s) << s.error().What();
    auto entries = ReadTar(out.str(), nullptr);
    EXPECT_THAT(Names(entries), ElementsAre("a.txt", "inner-link", "sub/b.txt"));
    EXPECT_EQ(entries[1].type, 'l') << "links below the source stay links";
  }
}

TEST_F(TarTest, TheEndOfTheArchiveFillsItsRecordWithZeros) {
  Write("a.txt", std::string(700, 'a'));
  stream::StringWriter out;
  ASSERT_TRUE(makeTar(src_.string(), "/projects/app", out, {}, {}));
  const std::string& tar = out.str();
  ASSERT_EQ(tar.size(), 10240u);
  // The header takes 512 bytes and the 700 bytes of content are padded to 1024, so the end marker
  // starts at 1536. Its two blocks reach 2560, and zeros fill the rest up to 10240.
  EXPECT_EQ(tar.find_first_not_of('\0', 512 + 1024), std::string::npos)
      << "two end blocks and the padding after the header and the content are zeros";
}

TEST_F(TarTest, IgnoreExpressionsPruneAtEveryDepth) {
  Write("keep.js", "k");
  Write("node_modules/x/index.js", "n");
  Write("lib/node_modules/y.js", "n");
  Write("lib/debug.log", "l");
  Write(".git/config", "g");
  Write("only-ignored/a.log", "l");
  // The "*.log" expression is anchored at the source yet must also catch lib/debug.log and
  // only-ignored/a.log. With its other child ignored as well, lib disappears from the result.
  auto entries = Tar({}, {S("node_modules"), S("*.log"), S("lib/node_modules")});
  EXPECT_THAT(Names(entries), ElementsAre(".git/config", "keep.js"))
      << "a directory whose entries are all ignored gives nothing; .git only goes when a rule says "
         "so";
}

TEST_F(TarTest, ListModeArchivesTheListedEntriesInOrder) {
  Write("z.txt", "z");
  Write("dir/a", "a");
  Write("dir/b", "b");
  Write("other", "o");
  // Covers four cases in one list: a plain file, a missing path that is skipped, a directory that
  // expands to its content, and a path with ".." that must come out as "other". "z.txt" stays
  // first, so the list's order wins over sorting.
  auto entries = Tar({S("z.txt"), S("gone.txt"), S("dir"), (src_ / "dir/../other").string()});
  EXPECT_THAT(Names(entries), ElementsAre("z.txt", "dir/a", "dir/b", "other"));
}

TEST_F(TarTest, ListModeRefusesPathsOutsideTheSource) {
  std::ofstream(root_ / "secret") << "s";
  stream::StringWriter out;
  auto s = makeTar(src_.string(), "/projects/app", out, {(root_ / "secret").string()}, {});
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().What(), HasSubstr("is not below the source directory"));
}

TEST_F(TarTest, LongAndNonAsciiNamesUsePax) {
  // These 211 bytes still fit ustar as a file name, split at the slash into a 120-byte prefix and
  // a 90-byte name. As a link target they do not, since that field holds 100 bytes.
  const std::string deep = std::string(120, 'd') + "/" + std::string(90, 'f');
  // With no slash to split at, 230 bytes exceed the 100-byte name field.
  const std::string huge = std::string(230, 'x');
  Write(deep, "deep");
  Write(huge, "long");
  Write("caf\xc3\xa9.txt", "utf8");
  stdfs::create_symlink(deep, src_ / "longlink");
  auto entries = Tar();
  EXPECT_THAT(Names(entries), ElementsAre("caf\xc3\xa9.txt", deep, "longlink", huge));
  EXPECT_EQ(entries[2].link, deep);
  EXPECT_EQ(entries[3].content, "long");
}

TEST_F(TarTest, LargeFilesStreamThroughTheBuffer) {
  std::string big(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime that divides no power-of-two block size, so a
  // chunk lost, repeated or swapped at a buffer boundary changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  Write("big.bin", big);
  auto entries = Tar();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].content, big);
}

// A sink that changes the file being archived when the first bytes arrive.
class MeddlingSink : public stream::Writer {
 public:
  MeddlingSink(std::string path, bool grow) : path_(std::move(path)), grow_(grow) {}
  std::string bytes;
  Status Write(std::string_view data) override {
    bytes.append(data);
    if (!done_) {
      // Set before the file is touched, so later writes just collect bytes and the change happens
      // once.
      done_ = true;
      if (grow_) {
        std::ofstream(path_, std::ios::app) << "more";
      } else {
        ::truncate(path_.c_str(), 10);
      }
    }
    return {};
  }

 private:
  std::string path_;
  bool grow_;
  bool done_ = false;
};

TEST_F(TarTest, AFileThatChangesWhileReadKeepsTheSizeOfItsHeader) {
  for (bool grow : {true, false}) {
    // Rewrites the file at full length, which undoes the first round's append. At 3 MiB it is
    // larger than the writer's default 1 MiB buffer, so the change can land while content is still
    // unread.
    Write("log.txt", std::string(3 << 20, 'x'));
    MeddlingSink sink(S("log.txt"), grow);
    auto s = makeTar(src_.string(), "/projects/app", sink, {}, {});
    ASSERT_TRUE(s) << grow << ": " << s.error().What();
    std::string error;
    auto entries = testing::ReadTar(sink.bytes, &error);
    EXPECT_EQ(error, "") << grow;
    ASSERT_EQ(entries.size(), 1u) << grow;
    // The header went out before the change, so the size stays 3145728 although the grown file has
    // 3145732 bytes.
    EXPECT_EQ(entries[0].size, 3 << 20) << grow;
    ASSERT_EQ(entries[0].content.size(), std::size_t{3} << 20) << grow;
    EXPECT_EQ(entries[0].content.front(), 'x');
    // The appended "more" must not show up, so the grown file still ends in 'x'.
    EXPECT_EQ(entries[0].content.back(), grow ? 'x' : '\0') << "a shrunk file is filled with zeros";
  }
}

TEST_F(TarTest, SpecialFilesDoNotBlock) {
  Write("a", "a");
  // Opening a FIFO for reading normally waits for a writer, and there is none here. The entry must
  // therefore come from its status alone, as a header with size 0.
  ASSERT_EQ(::mkfifo(S("pipe").c_str(), 0644), 0);
  auto entries = Tar();
  ASSERT_THAT(Names(entries), ElementsAre("a", "pipe"));
  EXPECT_EQ(entries[1].type, 'o');
  EXPECT_EQ(entries[1].size, 0);
}

}  // namespace
}  // namespace zevo::sync
