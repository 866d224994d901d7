/*
 * Checks the text form of the index record, first in memory and then on disk. Writer output is
 * compared byte for byte and fed back through Parse, which runs Reader and gathers the entries in
 * a map; further texts probe what Reader accepts and refuses. The fixture further down gives each
 * of its tests a scratch directory, where ReadText and WriteText are checked for missing files,
 * file modes and replacement.
 */
#include "pkg/util/file_index_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"

namespace zevo::util::index_record {
namespace {

namespace stdfs = std::filesystem;

// The files a text holds, or nullopt when the reader refuses it.
struct Parsed {
  std::string kind, api_version;
  std::map<std::string, Entry> files;
};
// Entries arrive one per callback; those already delivered when Read fails are dropped with `out`.
// A key that arrives twice keeps its last entry, because the map slot is overwritten.
std::optional<Parsed> Parse(std::string_view text) {
  Parsed out;
  std::deque<std::string> arena;
  Reader reader(text);
  bool ok =
      reader.Read(out.kind, out.api_version, arena,
                  [&](std::string_view key, const Entry& e) { out.files[std::string(key)] = e; });
  if (!ok) return std::nullopt;
  return out;
}

TEST(IndexRecordTest, WriterWritesCompactJsonThatReadsBack) {
  testingutil::ScopedEnv env;
  // The expected dates end in Z, so the local zone has to be UTC; tzset makes the C library take
  // up the changed variable.
  env.Set("TZ", "UTC");
  ::tzset();
  Writer writer("FileIndex", "v1", 3);
  writer.Add("a b", 12, FileTime(1700000000, 120000000));
  // Nanoseconds count forward from the second, so (-1, 500000000) is half a second before the
  // epoch, 23:59:59.5. The last three bytes of the key are U+2028 in UTF-8.
  writer.Add("q\"<&>\n\xe2\x80\xa8", 0, FileTime(-1, 500000000));
  writer.Add("z", 7, FileTime(1700000001, 0));
  std::string text = std::move(writer).Finish();
  EXPECT_EQ(
      text,
      R"({"kind":"FileIndex","apiVersion":"v1","Files":{)"
      R"("a b":{"Size":12,"LastModifiedDate":"2023-11-14T22:13:20.12Z"},)"
      R"("q\"\u003c\u0026\u003e\n\u2028":{"Size":0,"LastModifiedDate":"1969-12-31T23:59:59.5Z"},)"
      R"("z":{"Size":7,"LastModifiedDate":"2023-11-14T22:13:21Z"}}})");
  auto parsed = Parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, "FileIndex");
  EXPECT_EQ(parsed->api_version, "v1");
  ASSERT_EQ(parsed->files.size(), 3u);
  EXPECT_EQ(parsed->files.at("q\"<&>\n\xe2\x80\xa8").mtime, FileTime(-1, 500000000));
  EXPECT_EQ(parsed->files.at("a b").size, 12);

  // Without kind and apiVersion, and without files.
  EXPECT_EQ(Writer("", "").Finish(), R"({"Files":{}})");
  EXPECT_EQ(Writer("K", "").Finish(), R"({"kind":"K","Files":{}})");
}

TEST(IndexRecordTest, ReaderAcceptsWhatAJsonDecoderWouldAndRefusesTheRest) {
  const std::string time = "2023-11-14T22:13:20Z";
  // `files` is compared only for accepted texts, so the 0 of a refused case is a filler. Among the
  // refused sizes, 01 breaks JSON's rule on leading zeros and 99999999999999999999 exceeds the
  // signed 64-bit maximum of about 9.2e18.
  struct Case {
    std::string text;
    bool ok;
    std::size_t files;
  } cases[] = {
      {"null", true, 0},
      {" {} ", true, 0},
      {R"({"Files":null,"kind":null})", true, 0},
      {R"({"other":[1,{"x":[true,false,null,-1.5e3]}],"Files":{"a":{}}})", true, 1},
      {R"({"Files":{"\u0061\ud83d\ude00":{"size":3,"lastmodifieddate":")" + time + R"("}}})", true,
       1},
      {R"({"Files":{"a":null}})", true, 1},
      {"{not json", false, 0},
      {"[]", false, 0},
      {R"({"Files":{"a":{"Size":"1"}}})", false, 0},
      {R"({"Files":{"a":{"Size":1.5}}})", false, 0},
      {R"({"Files":{"a":{"Size":01}}})", false, 0},
      {R"({"Files":{"a":{"Size":99999999999999999999}}})", false, 0},
      // A date it cannot read spoils its entry only (handed over marked invalid).
      {R"({"Files":{"a":{"LastModifiedDate":"x"}}})", true, 1},
      {R"({"Files":{"a":{"LastModifiedDate":"10000-01-01T00:00:00Z"}}})", true, 1},
      {R"({"Files":{}} trailing)", false, 0},
      {R"({"Files":{"a\u00":{}}})", false, 0},
      {"{\"Files\":{\"a\tb\":{}}}", false, 0},  // a raw control character
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->files.size(), c.files) << c.text;
    }
  }
  auto escaped =
      Parse(R"({"Files":{"\u0061\ud83d\ude00":{"size":3,"lastmodifieddate":")" + time + R"("}}})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->files.begin()->first, "a\xf0\x9f\x98\x80");
  EXPECT_EQ(escaped->files.begin()->second.size, 3);

  // Nesting beyond any sensible depth is refused, not followed.
  std::string deep = R"({"x":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
  EXPECT_FALSE(Parse(deep));
}

class IndexRecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testingutil::FreshTestDir("zevo-index-record"); }
  void TearDown() override {
    std::error_code ec;
    // Removing entries needs write and search permission on the directory, so they are granted
    // first. The error_code overloads keep a failed cleanup from throwing.
    stdfs::permissions(dir_, stdfs::perms::all, ec);
    stdfs::remove_all(dir_, ec);
  }
  stdfs::path dir_;
};

TEST_F(IndexRecordFileTest, ReadTextTellsAMissingRecordFromAnUnreadableOne) {
  EXPECT_EQ(ReadText((dir_ / "missing.json").string()).value(), "");
  EXPECT_EQ(ReadText((dir_ / "no-dir" / "missing.json").string()).value(), "");
  std::ofstream(dir_ / "record.json") << R"({"Files":{}})";
  EXPECT_EQ(ReadText((dir_ / "record.json").string()).value(), R"({"Files":{}})");
  EXPECT_FALSE(ReadText(dir_.string())) << "a directory is no record";
  // Root may read a file whatever its mode, so the check would fail there.
  if (::geteuid() != 0) {
    ::chmod((dir_ / "record.json").c_str(), 0);
    EXPECT_FALSE(ReadText((dir_ / "record.json").string()));
  }
}

TEST_F(IndexRecordFileTest, WriteTextReplacesTheRecordWholeAndPrivately) {
  // Under mask 022 a file created with the usual 0666 ends up 0644, so finding 0600 shows that the
  // writer itself narrows the mode. The mask belongs to the whole process and is put back before
  // the first ASSERT, which could leave the test early.
  mode_t old_mask = ::umask(022);
  std::string path = (dir_ / "record.json").string();
  Status written = WriteText(path, "first record");
  ::umask(old_mask);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A reader that opened the old record keeps reading all of it: the new one
  // takes its place, it is not written into it.
  std::ifstream old_reader(path, std::ios::binary);
  // old_reader has the file open but has read nothing yet, so bytes written in place would show up
  // in `seen`.
  ASSERT_TRUE(WriteText(path, "second, longer record"));
  std::stringstream seen;
  seen << old_reader.rdbuf();
  EXPECT_EQ(seen.str(), "first record");
  EXPECT_EQ(ReadText(path).value(), "second, longer record");
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_)) ++names;
  EXPECT_EQ(names, 1u) << "no temporary file is left";

  // A missing parent directory is an error; it is not created.
  EXPECT_FALSE(WriteText((dir_ / "no-dir" / "record.json").string(), "x"));
}

}  // namespace
}  // namespace zevo::util::index_record
