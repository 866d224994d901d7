/*
 * Runs the indexer on real directory trees and checks what it reports and what it records. A
 * typical test writes files, indexes and commits, changes the tree, then indexes again and
 * compares the reported lists. The record on disk is the only state carried from one index to the
 * next, and it changes only on Commit, so the order of these calls matters. Indexing also creates
 * .gitignore in a new tree, which is why that file turns up in many expected lists.
 */
#include "pkg/util/file_index.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"

namespace zevo::util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
namespace stdfs = std::filesystem;

// Gives each test a fresh tree with the .zevo directory that Commit writes into. The helpers take
// paths relative to the root, while the index reports them with the root in front, hence the many
// calls of P in the expectations.
class FileIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testingutil::FreshTestDir("zevo-index");
    stdfs::create_directory(root_ / ".zevo");
  }
  void TearDown() override {
    std::error_code ec;
    // This opens the root directory only. A test that locks something deeper has to unlock it
    // itself, or the removal fails silently and leaves it behind.
    stdfs::permissions(root_, stdfs::perms::all, ec);
    stdfs::remove_all(root_, ec);
  }

  std::string P(const std::string& rel) const { return (root_ / rel).string(); }
  // Replaces existing content. The temporary stream is closed at the end of the statement, so the
  // bytes are on disk before the next step. Creating a new file also changes the modification time
  // of its directory, which later tests rely on or have to undo.
  void Write(const std::string& rel, const std::string& content) {
    stdfs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, so compare with expected content rather
  // than with "".
  std::string Read(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Sets the modification time of an entry (not following links) to a fixed instant.
  void SetTime(const std::string& rel, std::time_t seconds, long nanos = 0) {
    // The first element is the access time and the second the modification time; both get the same
    // instant.
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // After a failed run the test is marked failed but goes on with an empty result, so later
  // expectations may fail as a consequence. Tests that expect an error call RunIndexer directly.
  IndexerRet Index(const std::vector<std::string>& rules = {}) {
    auto ret = RunIndexer(root_.string(), rules);
    EXPECT_TRUE(ret) << ret.error().What();
    return ret ? std::move(*ret) : IndexerRet();
  }
  // The result is returned after the commit, so its lists and NeedsCommit can still be examined.
  IndexerRet IndexAndCommit(const std::vector<std::string>& rules = {}) {
    auto ret = Index(rules);
    auto committed = ret.Commit();
    EXPECT_TRUE(committed) << committed.error().What();
    return ret;
  }
  std::string IndexFile() const { return P(".zevo/zevo-file-index.json"); }

  stdfs::path root_;
};

TEST_F(FileIndexTest, FirstRunReportsEverythingAndWritesOnlyOnCommit) {
  Write("a.txt", "a");
  Write("src/main.c", "int main;");
  Write("src/.git/HEAD", "ref");
  Write("deep/.zevo/env/env.yaml", "x");
  Write("node_modules/pkg/index.js", "js");
  Write(".git/config", "c");
  // The rule carries the full path because rules are matched against walk paths, which begin with
  // the root as it was passed in.
  auto ret = Index({P("node_modules")});
  // "deep" is listed though nothing in it is: its only child, .zevo, is skipped by name. The
  // ignored node_modules is left out together with its contents.
  EXPECT_THAT(ret.FilesChanged,
              ElementsAre(P(".gitignore"), P("a.txt"), P("deep"), P("src"), P("src/main.c")));
  EXPECT_THAT(ret.FilesDeleted, IsEmpty());
  EXPECT_EQ(Read(".gitignore"), "\n.zevo/zevo-file-index.json");
  EXPECT_FALSE(stdfs::exists(IndexFile())) << "the indexing itself writes nothing";

  ASSERT_TRUE(ret.Commit());
  EXPECT_EQ(stdfs::status(IndexFile()).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  auto record = readFileIndex(IndexFile());
  ASSERT_TRUE(record);
  std::vector<std::string> keys;
  for (const auto& [key, data] : record->Files) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre(".gitignore", "a.txt", "deep", "src", "src/main.c"));
  EXPECT_EQ(record->Files.at("src/main.c").Size, 9);
}

TEST_F(FileIndexTest, RecordFormatIsCompactOrderedJson) {
  testingutil::ScopedEnv env;
  env.Set("TZ", "UTC");
  ::tzset();
  Write("b", "12");
  Write("a-c", "x");
  Write("a/b", "y");
  Write("q\"<&>", "z");
  // Times are set after all files exist, because creating a/b would change the time of "a" again.
  // The three fractions cover the forms of the text: 120000000 ns becomes .12, 5 ns becomes
  // .000000005, and 0 leaves the fraction out.
  SetTime("b", 1700000000, 120000000);
  SetTime("a/b", 1700000001, 0);
  SetTime("a", 1700000002, 5);
  IndexAndCommit();
  std::string text = Read(".zevo/zevo-file-index.json");
  EXPECT_THAT(
      text, StartsWith(R"({"kind":"FileIndex","apiVersion":"v1","Files":{".gitignore":{"Size":)"));
  EXPECT_NE(text.find(R"("a":{"Size":)"), std::string::npos);
  EXPECT_NE(text.find(R"("LastModifiedDate":"2023-11-14T22:13:22.000000005Z","Type":"dir"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("a-c":)"), std::string::npos);
  // '-' is 0x2d and '/' is 0x2f, so "a-c" sorts before "a/b", whereas a walk would enter "a"
  // before it reaches "a-c".
  EXPECT_LT(text.find(R"("a-c":)"), text.find(R"("a/b":)")) << "keys in byte order, not walk order";
  EXPECT_NE(
      text.find(R"("a/b":{"Size":1,"LastModifiedDate":"2023-11-14T22:13:21Z","Type":"file"})"),
      std::string::npos);
  EXPECT_NE(
      text.find(R"("b":{"Size":2,"LastModifiedDate":"2023-11-14T22:13:20.12Z","Type":"file"})"),
      std::string::npos);
  EXPECT_NE(text.find(R"("q\"\u003c\u0026\u003e":)"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  // With the last argument false the parser returns a discarded value on bad input instead of
  // throwing.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_TRUE(parsed["Files"].contains("q\"<&>"));
}

// The record is written from the scan as it is made, in pieces: its keys
// come in byte order of the whole paths ("a-b" and "a.c" between "a" and
// "a/x"), and its text is the one the writer makes from the sorted map.
TEST_F(FileIndexTest, RecordWrittenInPiecesHasItsKeysInByteOrder) {
  // The first names sit around '/' in byte order: space, '!', '-' and '.' sort before it, '0' and
  // letters after it. The last two, 0x7f and a name starting with 0xc3, come out right only if
  // bytes compare as unsigned.
  std::vector<std::string> files = {"a/x", "a/x-y/z", "a/x.y", "a-b/y", "a.c",      "a0",
                                    "a b", "a!",      "ab",    "A",     "\xc3\xa9", "\x7f"};
  // Enough entries for several pieces of the text.
  for (int i = 0; i < 900; ++i) files.push_back("many/f" + std::to_string(i * 7919 % 1000));
  for (const auto& f : files) Write(f, "x");
  auto ret = IndexAndCommit();
  const std::string text = Read(".zevo/zevo-file-index.json");
  EXPECT_GT(text.size(), std::size_t{64} << 10);

  // ordered_json keeps the keys as they stand in the text; plain json would sort them and hide a
  // wrong order.
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  std::vector<std::string> keys;
  for (const auto& [key, data] : parsed["Files"].items()) keys.push_back(key);
  std::vector<std::string> want = {".gitignore"};
  // For "a/x-y/z" this adds "a", "a/x-y" and the file itself. Files that share a directory add it
  // repeatedly, so the list is sorted and then made unique, which drops only equal neighbours.
  for (const auto& f : files) {
    // Each file and every directory above it.
    for (std::size_t slash = f.find('/'); slash != std::string::npos;
         slash = f.find('/', slash + 1))
      want.push_back(f.substr(0, slash));
    want.push_back(f);
  }
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(keys, want);

  const std::string again = P("again.json");
  // Writes the same index through the other path, from the map, to compare the two texts byte for
  // byte.
  ASSERT_TRUE(write(again, ret.NewIndex()));
  std::ifstream in(again, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  EXPECT_EQ(text, whole.str());
}

TEST_F(FileIndexTest, TimesAreRfc3339InTheLocalZoneAndComparedAsInstants) {
  testingutil::ScopedEnv env;
  env.Set("TZ", "XYZ-02:00");  // two hours east of UTC, no zone database needed
  ::tzset();
  const FileTime t{std::chrono::nanoseconds(1700000000'123456789LL)};
  EXPECT_EQ(FormatFileTime(t), "2023-11-15T00:13:20.123456789+02:00");
  // These spell one instant: 19:13:20 at -03:00 is 22:13:20 UTC, and so is 00:13:20 of the next
  // day at +02:00. A lower-case t is accepted, and a tenth fraction digit is cut off.
  for (const char* text :
       {"2023-11-15T00:13:20.123456789+02:00", "2023-11-14T22:13:20.123456789Z",
        "2023-11-14t19:13:20.123456789-03:00", "2023-11-14T22:13:20.1234567891Z"}) {
    auto parsed = ParseFileTime(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, t) << text;
  }
  // Refused for, in turn, a missing time of day, a missing zone, an offset without its colon, and
  // no date at all.
  for (const char* text : {"2023-11-14", "2023-11-14T22:13:20", "2023-11-14T22:13:20+0200", "x"}) {
    EXPECT_FALSE(ParseFileTime(text)) << text;
  }
  env.Set("TZ", "UTC");
  ::tzset();

  // A record written in another zone for the same instants reads as unchanged.
  Write("f", "data");
  SetTime("f", 1700000000, 7);
  auto first = IndexAndCommit();
  auto record = readFileIndex(IndexFile());
  ASSERT_TRUE(record);
  std::string text = Read(".zevo/zevo-file-index.json");
  std::string utc = FormatFileTime(record->Files.at("f").LastModifiedDate);
  ASSERT_NE(text.find(utc), std::string::npos);
  // 23:13:20 at +01:00 is again 22:13:20 UTC, and the 7 nanoseconds are kept, so only the spelling
  // of the date differs from what was committed.
  text.replace(text.find(utc), utc.size(), "2023-11-14T23:13:20.000000007+01:00");
  std::ofstream(IndexFile(), std::ios::trunc) << text;
  auto again = Index();
  EXPECT_THAT(again.FilesChanged, IsEmpty());
}

TEST_F(FileIndexTest, TimesFarFromTheEpochAreKeptExactly) {
  testingutil::ScopedEnv env;
  env.Set("TZ", "UTC");
  ::tzset();
  // A signed 64-bit count of nanoseconds ends at about 9,223,372,036 seconds, in the year 2262.
  // The late case, at 10,413,792,000 seconds, would overflow it, so seconds and nanoseconds must
  // stay separate.
  struct Case {
    const char* name;
    std::time_t seconds;
    long nanos;
    const char* text;
  } cases[] = {
      {"late", 10'413'792'000, 999'999'999, "2300-01-01T00:00:00.999999999Z"},
      {"before-epoch", -1, 500'000'000, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    Write(c.name, "x");
    SetTime(c.name, c.seconds, c.nanos);
  }
  IndexAndCommit();
  std::string text = Read(".zevo/zevo-file-index.json");
  auto record = readFileIndex(IndexFile());
  ASSERT_TRUE(record);
  for (const auto& c : cases) {
    EXPECT_NE(text.find(std::string("\"") + c.name + "\":{\"Size\":1,\"LastModifiedDate\":\"" +
                        c.text + "\",\"Type\":\"file\"}"),
              std::string::npos)
        << c.name << " in " << text;
    const FileTime& t = record->Files.at(c.name).LastModifiedDate;
    EXPECT_EQ(t, FileTime(c.seconds, static_cast<std::int32_t>(c.nanos))) << c.name;
  }
  EXPECT_THAT(Index().FilesChanged, IsEmpty());

  // Earlier than file systems here store, through the text form.
  auto old = ParseFileTime("1600-01-01T00:00:00.000000005Z");
  ASSERT_TRUE(old);
  // Before the epoch the nanoseconds still count forward: 5 ns after the start of 1600 is
  // (-11676096000, 5), not a larger negative number.
  EXPECT_EQ(*old, FileTime(-11'676'096'000, 5));
  EXPECT_EQ(FormatFileTime(*old), "1600-01-01T00:00:00.000000005Z");
  EXPECT_LT(*old, FileTime(-1, 500'000'000));
}

TEST_F(FileIndexTest, ReportsChangesByTimeAndSize) {
  Write("same", "1234");
  Write("touched", "1234");
  Write("resized", "1234");
  Write("rewritten", "1234");
  Write("gone/file", "x");
  Write("sub/old", "x");
  // "sub" is given a fixed time as well, after "sub/old" was created in it. Setting a file's time
  // does not touch its directory, so the order within this list is free.
  for (auto name : {"same", "touched", "resized", "rewritten", "sub", "sub/old"})
    SetTime(name, 1600000000);
  IndexAndCommit();
  auto unchanged = Index();
  EXPECT_THAT(unchanged.FilesChanged, IsEmpty());
  EXPECT_THAT(unchanged.FilesDeleted, IsEmpty());
  EXPECT_FALSE(unchanged.NeedsCommit());

  SetTime("touched", 1600000005);
  // The size drops from 4 to 3 and the old time is put back, so size alone must reveal this
  // change.
  Write("resized", "123");
  SetTime("resized", 1600000000);
  // Same size and same time: the index does not compare content, so this rewrite is missing from
  // the expected list.
  Write("rewritten", "abcd");
  SetTime("rewritten", 1600000000);
  // The new file also moves the time of "sub", which is why the directory is reported along with
  // it. The root's time changes too, but the root is not an entry.
  Write("sub/new", "n");
  stdfs::remove_all(root_ / "gone");
  auto ret = Index();
  EXPECT_THAT(ret.FilesChanged, ElementsAre(P("resized"), P("sub"), P("sub/new"), P("touched")));
  // A removed directory is reported together with the file recorded below it. The matcher leaves
  // their order open.
  EXPECT_THAT(ret.FilesDeleted, UnorderedElementsAre(P("gone"), P("gone/file")));
  ASSERT_TRUE(ret.Commit());
  auto record = readFileIndex(IndexFile());
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->Files.contains("gone/file"));
  EXPECT_TRUE(record->Files.contains("sub/new"));
  auto after = Index();
  EXPECT_THAT(after.FilesChanged, IsEmpty());
}

TEST_F(FileIndexTest, AnUncommittedIndexReportsTheSameChangesAgain) {
  Write("a", "1");
  IndexAndCommit();
  Write("b", "2");
  stdfs::remove(root_ / "a");
  // Both runs compare the tree with the record committed above, so the second must repeat the
  // first.
  auto first = Index();  // the push fails: nothing is committed
  auto second = Index();
  EXPECT_EQ(second.FilesChanged, first.FilesChanged);
  EXPECT_EQ(second.FilesDeleted, first.FilesDeleted);
  EXPECT_THAT(second.FilesDeleted, ElementsAre(P("a")));
}

TEST_F(FileIndexTest, UnchangedRunLeavesTheRecordUntouched) {
  Write("a", "1");
  IndexAndCommit();
  // An old date is put on the record itself, so that any rewrite would show as a recent one. The
  // record lies in .zevo, which is skipped, so this does not count as a change to the tree.
  SetTime(".zevo/zevo-file-index.json", 1500000000);
  auto ret = IndexAndCommit();
  EXPECT_FALSE(ret.NeedsCommit());
  // The file clock may count from another epoch than the system clock, hence the conversion of the
  // expected instant.
  EXPECT_EQ(stdfs::last_write_time(IndexFile()).time_since_epoch(),
            stdfs::file_time_type::clock::from_sys(
                std::chrono::sys_seconds(std::chrono::seconds(1500000000)))
                .time_since_epoch());
}

TEST_F(FileIndexTest, NewlyIgnoredDirectoryCountsAsDeletedButIgnoredFilesStayReported) {
  Write("build/out.o", "o");
  Write("keep.log", "l");
  IndexAndCommit();
  // The ignored directory is no longer entered, so its recorded paths are missing from the scan
  // and look deleted. keep.log matches a rule as well but is a file, so it stays indexed.
  auto ret = Index({P("build"), P("*.log")});
  EXPECT_THAT(ret.FilesDeleted, UnorderedElementsAre(P("build"), P("build/out.o")));
  Write("new.log", "n");
  ret = Index({P("build"), P("*.log")});
  EXPECT_THAT(ret.FilesChanged, ElementsAre(P("new.log")))
      << "rules are tested on directories only";
}

TEST_F(FileIndexTest, LinksAreEntriesOfTheirOwn) {
  Write("target/file", "x");
  stdfs::create_directory_symlink("target", root_ / "link");
  auto ret = Index();
  // The link is listed once and not followed: there is no "link/file", although the link points to
  // a directory.
  EXPECT_THAT(ret.FilesChanged,
              ElementsAre(P(".gitignore"), P("link"), P("target"), P("target/file")));
}

TEST_F(FileIndexTest, ARootThatIsALinkIsEntered) {
  Write("f", "x");
  stdfs::path link = root_.string() + "-link";
  stdfs::create_directory_symlink(root_, link);
  auto ret = RunIndexer(link.string(), {});
  // The link lies beside the root, where TearDown does not reach it, and it is removed before the
  // ASSERT that could end the test.
  stdfs::remove(link);
  ASSERT_TRUE(ret) << ret.error().What();
  EXPECT_THAT(ret->FilesChanged,
              ElementsAre((link / ".gitignore").string(), (link / "f").string()));
}

// .zevo and .git are skipped by name only as entries below the root, so a root called .git is read
// while the .zevo inside it is passed over.
TEST_F(FileIndexTest, RootNamedLikeASkippedDirectoryIsIndexed) {
  stdfs::path git = root_ / ".git";
  stdfs::create_directories(git / ".zevo");
  std::ofstream(git / "f") << "x";
  auto ret = RunIndexer(git.string(), {});
  ASSERT_TRUE(ret) << ret.error().What();
  EXPECT_THAT(ret->FilesChanged, ElementsAre((git / ".gitignore").string(), (git / "f").string()));
}

TEST_F(FileIndexTest, DamagedRecordIsReplacedWithoutError) {
  Write("a", "1");
  for (const char* damaged :
       {"{not json", "[]", R"({"Files":{"a":{"Size":"1"}}})", R"({"Files":{"a":{"Size":1.5}}})",
        R"({"Files":{"a":{"LastModifiedDate":"x"}}})", R"({"Files":{}} trailing)"}) {
    // With the record unusable the run reports the whole tree, as a first run does, and one
    // warning names the record's file. A bad date has the same outcome as broken JSON here, though
    // Reader alone would accept that text.
    std::ofstream(IndexFile(), std::ios::trunc) << damaged;
    auto ret = Index();
    EXPECT_THAT(ret.FilesChanged, ElementsAre(P(".gitignore"), P("a"))) << damaged;
    EXPECT_TRUE(ret.Damaged) << damaged;
    EXPECT_THAT(ret.Warnings, ElementsAre(HasSubstr(IndexFile()))) << damaged;
  }
  // Unknown keys, other key order, escapes and spacing are all accepted.
  ASSERT_TRUE(Index().Commit());
  auto record = readFileIndex(IndexFile());
  ASSERT_TRUE(record);
  std::string time = FormatFileTime(record->Files.at("a").LastModifiedDate);
  std::string gi = FormatFileTime(record->Files.at(".gitignore").LastModifiedDate);
  std::ofstream(IndexFile(), std::ios::trunc)
      << "{ \"Files\" : { \"\\u0061\" : {\"LastModifiedDate\":\"" << time
      << "\", \"Size\": 1, \"extra\": [1, {\"x\": null}]}, \".gitignore\": {\"size\": "
      << record->Files.at(".gitignore").Size << ", \"LastModifiedDate\": \"" << gi
      << "\"}}, \"apiVersion\": \"v1\", \"other\": true }";
  EXPECT_THAT(Index().FilesChanged, IsEmpty());
}

TEST_F(FileIndexTest, ForeignEntriesAreDroppedAndTheRecordIsMarkedDamaged) {
  Write("a", "1");
  ASSERT_TRUE(Index().Commit());
  auto record = readFileIndex(IndexFile());
  ASSERT_TRUE(record);
  // Three shapes of path that a scan does not produce: one that climbs out of the tree, an
  // absolute one, and one with a "." component. Taken at face value they would be missing from the
  // tree and so be listed as deleted.
  record->Files["../../other.txt"] = {1, {}};
  record->Files["/etc/passwd"] = {1, {}};
  record->Files["x/./y"] = {1, {}};
  ASSERT_TRUE(write(IndexFile(), *record));
  auto ret = Index();
  EXPECT_TRUE(ret.Damaged);
  EXPECT_THAT(ret.FilesDeleted, IsEmpty()) << "nothing outside the tree is ever named for deletion";
  EXPECT_THAT(ret.Warnings, ElementsAre(HasSubstr("3 path(s) outside the component directory")));
  // Committing writes a record without the dropped paths, so the next run has nothing to warn
  // about.
  ASSERT_TRUE(ret.Commit());
  auto clean = Index();
  EXPECT_FALSE(clean.Damaged);
  EXPECT_THAT(clean.FilesChanged, IsEmpty());
  EXPECT_THAT(clean.Warnings, IsEmpty());
}

TEST_F(FileIndexTest, KindsAndTheTargetAreRecordedAndAChangeOfKindIsReported) {
  Write("dir-to-file/x", "1");
  Write("file-to-link", "1");
  Write("same", "1");
  auto first = Index();
  // The target has to be set before Commit, which stores it in the record. Later runs read it from
  // there, so `second` has it without a further call.
  first.SetTarget("pod/uid-1/runtime:/projects");
  ASSERT_TRUE(first.Commit());
  auto record = readFileIndex(IndexFile());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Files.at("dir-to-file").Type, FileType::kDir);
  EXPECT_EQ(record->Files.at("same").Type, FileType::kFile);
  EXPECT_EQ(record->Target, "pod/uid-1/runtime:/projects");

  stdfs::remove_all(P("dir-to-file"));
  Write("dir-to-file", "now a file");
  stdfs::remove(P("file-to-link"));
  // The link text is relative to the link's own directory, so it points to the "same" file next to
  // it.
  stdfs::create_symlink("same", P("file-to-link"));
  auto second = Index();
  EXPECT_EQ(second.Target, "pod/uid-1/runtime:/projects");
  EXPECT_THAT(second.FilesRetyped, ElementsAre(P("dir-to-file"), P("file-to-link")));
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(readFileIndex(IndexFile())->Target, "pod/uid-1/runtime:/projects")
      << "the target is kept until another is set";
}

TEST_F(FileIndexTest, DatesPastYear9999AreRecordedSoThatTheyReadBack) {
  // 253402300800 is the first second of year 10000, and the limit lies 86401 seconds earlier, at
  // 9999-12-30T23:59:59Z. With a whole day to spare, a zone offset cannot push the written year to
  // five digits. The lower limit likewise lies one day after the start of year 1. Nanoseconds pass
  // through unchanged.
  EXPECT_EQ(ClampToRecordable(FileTime(253402300800 + 86400, 7)), FileTime(253402214399, 7));
  EXPECT_EQ(ClampToRecordable(FileTime(-62135596800 - 1, 0)), FileTime(-62135510400, 0));
  EXPECT_EQ(ClampToRecordable(FileTime(1700000000, 5)), FileTime(1700000000, 5));
  EXPECT_TRUE(ParseFileTime(FormatFileTime(FileTime(253402214399, 999999999))));
  Write("future", "x");
  SetTime("future", 253402300800 + 86400 * 400, 0);  // kept as far as the file system can
  ASSERT_TRUE(Index().Commit());
  // The scan limits the file's time in the same way as the record does, so both sides compare
  // equal and the file is not reported on every run.
  auto again = Index();
  EXPECT_FALSE(again.Damaged);
  EXPECT_THAT(again.FilesChanged, IsEmpty());
}

TEST_F(FileIndexTest, ErrorsStopTheIndexing) {
  auto file = RunIndexer(P(".zevo/../a-file-that-is-missing"), {});
  ASSERT_FALSE(file);
  Write("plain", "x");
  // The root is a plain file, so opening .gitignore below it is what fails; the message shows that
  // this step comes before the scan.
  auto on_file = RunIndexer(P("plain"), {});
  ASSERT_FALSE(on_file);
  EXPECT_THAT(on_file.error().What(), StartsWith("failed to open .gitignore file: "));
  stdfs::remove_all(root_ / ".zevo");
  // Without .zevo the indexing still succeeds, because it only reads the record and a missing one
  // counts as empty. The failure comes with Commit.
  auto no_dir = Index();
  EXPECT_FALSE(no_dir.Commit()) << "without .zevo the record cannot be written";
  // Permission bits do not stop root, so these cases need an ordinary user.
  if (::geteuid() != 0) {
    Write("locked/f", "x");
    stdfs::create_directory(root_ / ".zevo");
    ::chmod(P("locked").c_str(), 0);
    auto locked = RunIndexer(root_.string(), {});
    ASSERT_FALSE(locked);
    EXPECT_THAT(locked.error().What(), ::testing::HasSubstr(P("locked")));
    ::chmod(P("locked").c_str(), 0700);
    // The locked directory was opened again first, so that the error below can come only from the
    // record, and so that TearDown can delete the tree.
    Write(".zevo/zevo-file-index.json", "{}");
    ::chmod(IndexFile().c_str(), 0);
    EXPECT_FALSE(RunIndexer(root_.string(), {})) << "an unreadable record stops the indexing";
  }
}

TEST_F(FileIndexTest, GitIgnoreEntryIsAddedOnce) {
  struct Case {
    const char* before;
    const char* after;
  };
  // A null `before` means that no file exists. The added text begins with a newline of its own, so
  // "node_modules" without a line end stays a line by itself, while "node_modules\n" gets an empty
  // line after it. In the last case the entry occurs inside a longer line, and that counts as
  // present.
  const Case cases[] = {
      {nullptr, "\n.zevo/zevo-file-index.json"},
      {"", "\n.zevo/zevo-file-index.json"},
      {"node_modules", "node_modules\n.zevo/zevo-file-index.json"},
      {"node_modules\n", "node_modules\n\n.zevo/zevo-file-index.json"},
      {"x/.zevo/zevo-file-index.json.bak\n", "x/.zevo/zevo-file-index.json.bak\n"},
  };
  for (const auto& c : cases) {
    stdfs::remove(root_ / ".gitignore");
    if (c.before != nullptr) Write(".gitignore", c.before);
    auto path = CheckGitIgnoreFile(root_.string());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, P(".gitignore"));
    ASSERT_TRUE(AddZevoFileIndex(*path));
    // The second call must find the entry and add nothing.
    ASSERT_TRUE(AddZevoFileIndex(*path));
    EXPECT_EQ(Read(".gitignore"), c.after) << (c.before ? c.before : "(none)");
  }
  stdfs::remove(root_ / ".gitignore");
  ASSERT_TRUE(CheckGitIgnoreFile(root_.string()));
  EXPECT_EQ(stdfs::status(root_ / ".gitignore").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  // A missing file is an error here; creating it is the part of CheckGitIgnoreFile, which has to
  // run first.
  auto missing = AddZevoFileIndex(P("nowhere/.gitignore"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), StartsWith("failed to open .gitignore file: "));
}

// A watch session indexes after every change it pushes: an index of a tree
// whose .gitignore holds the entry already must leave the tree as it is,
// without so much as opening a file there for writing, or the session sees a
// change after each push and pushes forever.
TEST_F(FileIndexTest, IndexingAnIndexedTreeChangesNothingAWatchSees) {
  Write("a.txt", "a");
  IndexAndCommit();
  // Without IN_NONBLOCK the read loop below would hang on an empty queue, which is the expected
  // outcome; with it, read returns -1 and the loop ends.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch covers the root's direct entries, not what lies inside .zevo. IN_CLOSE_WRITE also
  // reports a file that was opened for writing and closed without a byte written.
  ASSERT_GE(::inotify_add_watch(fd, root_.c_str(),
                                IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                    IN_MOVED_FROM | IN_ATTRIB),
            0);
  auto again = Index();
  EXPECT_THAT(again.FilesChanged, IsEmpty());
  ASSERT_TRUE(again.Commit());
  // The kernel queues the events within the calls that cause them.
  alignas(inotify_event) char buf[4096];
  std::vector<std::string> seen;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      seen.push_back(ev->len > 0 ? ev->name : ".");
      // Events vary in length: `len` is the size of the name with its padding, and is 0 for an
      // event on the watched directory itself, recorded as ".".
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(fd);
  EXPECT_THAT(seen, IsEmpty());
}

TEST_F(FileIndexTest, ResolveAndDeleteTheRecord) {
  Write("f", "x");
  EXPECT_EQ(resolveIndexFilePath(root_.string()).value(), IndexFile());
  // For a file, the record belongs to the directory that holds it. Trailing slashes make no
  // difference, but a path that does not exist is an error.
  EXPECT_EQ(resolveIndexFilePath(P("f")).value(), IndexFile());
  EXPECT_EQ(resolveIndexFilePath(root_.string() + "//").value(), IndexFile());
  EXPECT_FALSE(resolveIndexFilePath(P("missing")));
  // Deleting is lenient where resolving is not: a missing path or a missing record counts as
  // success, since nothing is left to delete.
  EXPECT_TRUE(DeleteIndexFile(P("missing/dir")));
  EXPECT_TRUE(DeleteIndexFile(root_.string())) << "no record yet";
  IndexAndCommit();
  ASSERT_TRUE(stdfs::exists(IndexFile()));
  EXPECT_TRUE(DeleteIndexFile(P("f")));
  EXPECT_FALSE(stdfs::exists(IndexFile()));
  // Reading a missing record gives an empty one with kind and version filled in, so a first run
  // needs no case of its own.
  auto fresh = readFileIndex(IndexFile());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Kind, "FileIndex");
  EXPECT_EQ(fresh->APIVersion, "v1");
  EXPECT_TRUE(fresh->Files.empty());
}

}  // namespace
}  // namespace zevo::util
