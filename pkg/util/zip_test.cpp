/*
 * Runs Unzip and GetAndExtractZip on archives built on the spot, checking the files left on disk
 * as well as the error texts. Each test gets a fresh root with an empty destination one level
 * below it, so an entry that climbs out by one step lands in the root, where the test can look for
 * it. The download tests add a local HTTP server and point TMPDIR into the same root, so a
 * leftover temporary archive shows up as an entry there.
 */
#include "pkg/util/zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/scratch/archive.h"
#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/testingutil/address_limit.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testingutil::filesystem::DefaultFs;

using Entry = scratch::ArchiveEntry;

// Writes a zip archive with the given entries.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  // The stream is a temporary, so the archive is flushed and closed when this statement ends,
  // before a caller opens the path.
  std::ofstream(path, std::ios::binary)
      << scratch::WriteArchive(scratch::ArchiveFormat::kZip, entries);
}

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testingutil::FreshTestDir("zip-test");
    dest_ = root_ + "/dest";
    ASSERT_EQ(::mkdir(dest_.c_str(), 0755), 0);
  }
  void TearDown() override { (void)DefaultFs().RemoveAll(root_); }

  // The archive lies beside the destination, not in it, so listings of the destination show only
  // what Unzip left there.
  std::string Zip(const std::string& name, const std::vector<Entry>& entries) {
    std::string path = root_ + "/" + name;
    MakeZip(path, entries);
    return path;
  }

  std::string root_;
  std::string dest_;
};

TEST_F(ZipTest, UnpacksBelowTheTopFolder) {
  // "top//abs.txt" leaves a rest with a leading slash once "top" is dropped; it must still land
  // below the destination, not at the filesystem root.
  std::string zip = Zip("project.zip", {{"top/", "", Entry::kDir},
                                        {"top/a.txt", "alpha"},
                                        {"top/dir/b.txt", "beta"},
                                        {"top/empty/", "", Entry::kDir},
                                        {"top//abs.txt", "inside"}});
  auto written = Unzip(zip, dest_);
  ASSERT_TRUE(written) << written.error().What();
  // The bare "top/" entry yields no path, nor does "dir", which is made only to hold b.txt;
  // "empty" is listed because it has its own entry.
  EXPECT_THAT(*written, ElementsAre(dest_ + "/a.txt", dest_ + "/dir/b.txt", dest_ + "/empty",
                                    dest_ + "/abs.txt"));
  EXPECT_EQ(Read(dest_ + "/a.txt"), "alpha");
  EXPECT_EQ(Read(dest_ + "/dir/b.txt"), "beta");
  EXPECT_TRUE(DefaultFs().Stat(dest_ + "/empty")->is_dir);
  struct stat st;
  ASSERT_EQ(::stat((dest_ + "/a.txt").c_str(), &st), 0);
  // The mask keeps the group and other bits: mode 0600 gives 0, while 0644 would give 044 and
  // fail.
  EXPECT_EQ(st.st_mode & 0077, 0) << "files are written owner-only";

  // A name with a single element has no folder to drop and is kept whole.
  std::string flat = Zip("flat.zip", {{"readme", "no folder"}});
  ASSERT_TRUE(Unzip(flat, dest_));
  EXPECT_EQ(Read(dest_ + "/readme"), "no folder");
}

TEST_F(ZipTest, RefusesEntriesLeavingTheDestination) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    // The path the error must name. "top/a/../../x" loses "top" and resolves from the destination
    // to x in the root. "dest2" begins with the text of "dest", so a bare string prefix test would
    // let it through. For links it is the link's own path, not where the link points.
    std::string target;
  } cases[] = {
      {"dot-dot", {{"top/../x", "evil"}}, root_ + "/x"},
      {"dot-dot deep", {{"top/a/../../x", "evil"}}, root_ + "/x"},
      {"sibling prefix", {{"top/../dest2/x", "evil"}}, root_ + "/dest2/x"},
      {"link out", {{"top/link", "../../outside", Entry::kLink}}, dest_ + "/link"},
      {"absolute link", {{"top/link", "/etc/passwd", Entry::kLink}}, dest_ + "/link"},
  };
  for (const auto& c : cases) {
    std::string zip = Zip(std::string(c.label) + ".zip", c.entries);
    auto written = Unzip(zip, dest_);
    ASSERT_FALSE(written) << c.label;
    EXPECT_EQ(written.error().What(), c.target + ": illegal file path") << c.label;
  }
  EXPECT_FALSE(DefaultFs().Stat(root_ + "/x"));
  EXPECT_FALSE(DefaultFs().Stat(dest_ + "/link"));

  // A link that stays inside is written as a file holding its target.
  std::string zip =
      Zip("inner-link.zip", {{"top/a.txt", "alpha"}, {"top/l", "a.txt", Entry::kLink}});
  ASSERT_TRUE(Unzip(zip, dest_));
  struct stat st;
  // lstat does not follow links, so a real symlink would fail the next check, and reading through
  // it would give "alpha" instead of "a.txt".
  ASSERT_EQ(::lstat((dest_ + "/l").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Read(dest_ + "/l"), "a.txt");
}

TEST_F(ZipTest, EntryOverTheLimitIsAnError) {
  std::string zip =
      Zip("big.zip", {{"top/ok.txt", std::string(10, 'a')}, {"top/big.txt", std::string(11, 'b')}});
  // The limit is inclusive: ok.txt with exactly 10 bytes passes, and big.txt with 11 is the first
  // to fail.
  auto written = Unzip(zip, dest_, 10);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().What(), dest_ + "/big.txt: file is larger than the limit of 10 bytes");
  EXPECT_FALSE(DefaultFs().Stat(dest_ + "/big.txt")) << "no cut file is left behind";
  EXPECT_FALSE(DefaultFs().Stat(dest_ + "/ok.txt"))
      << "a stopped unpacking takes back what it wrote";
  EXPECT_EQ(kMaxUnzipEntrySize, 104857600u);
}

TEST_F(ZipTest, AnArchivePastTheTotalCapLeavesNothingBehind) {
  // Small files that compress well, more of them than the cap allows in all.
  std::vector<Entry> entries = {{"top/", "", Entry::kDir}, {"top/sub/", "", Entry::kDir}};
  // Five files of 1000 bytes fill the 5000-byte cap exactly, so f5 is the first one over it.
  // "deeper" has no entry of its own, so the clean-up must also cover directories made only for a
  // file.
  for (int i = 0; i < 8; ++i) {
    entries.push_back({"top/sub/deeper/f" + std::to_string(i), std::string(1000, '0')});
  }
  std::string zip = Zip("bomb.zip", entries);
  // Made before unpacking, to show that the clean-up spares directories it did not create.
  ASSERT_EQ(::mkdir((dest_ + "/kept").c_str(), 0755), 0);
  auto written = Unzip(zip, dest_, kMaxUnzipEntrySize, 5000);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().What(),
              HasSubstr("f5: the archive unpacks to more than the limit of 5000 bytes"));
  auto left = DefaultFs().ReadDir(dest_);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u) << "only what was there before stays";
  EXPECT_TRUE(DefaultFs().Stat(dest_ + "/kept"));
  EXPECT_EQ(kMaxUnzipTotalSize, 512ull << 20);
}

TEST_F(ZipTest, BrokenArchives) {
  EXPECT_FALSE(Unzip(root_ + "/none.zip", dest_));
  std::ofstream(root_ + "/junk.zip") << "this is not a zip";
  EXPECT_FALSE(Unzip(root_ + "/junk.zip", dest_));
}

class GetAndExtractZipTest : public ZipTest {
 protected:
  void SetUp() override {
    // Must come first: root_ is empty until then, and temp_ would become the system's own "/tmp".
    ZipTest::SetUp();
    temp_ = root_ + "/tmp";
    ASSERT_EQ(::mkdir(temp_.c_str(), 0755), 0);
    env_.Set("TMPDIR", temp_);
  }
  size_t TempEntries() { return DefaultFs().ReadDir(temp_)->size(); }

  std::string temp_;
  testingutil::ScopedEnv env_;
  testingutil::httpserver::Server server_;
};

TEST_F(GetAndExtractZipTest, RefusesBadURLsBeforeAnyRequest) {
  // The second URL points at the running server but lacks the .zip ending, so a request sent too
  // early would be recorded there.
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"", "Empty zip url: "},
      {server_.URL("/archive"), "Invalid zip url: " + server_.URL("/archive")},
      {"ftp://host/a.zip",
       "Invalid Zip URL: ftp://host/a.zip . Should either be prefixed with file://, http:// or "
       "https://"},
  };
  for (const auto& c : cases) {
    auto status = GetAndExtractZip(c.url, dest_);
    ASSERT_FALSE(status) << c.url;
    EXPECT_EQ(status.error().What(), c.want);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(GetAndExtractZipTest, LocalFile) {
  std::string zip = Zip("local.zip", {{"top/a.txt", "alpha"}});
  ASSERT_TRUE(GetAndExtractZip("file://" + zip, dest_));
  EXPECT_EQ(Read(dest_ + "/a.txt"), "alpha");
  EXPECT_EQ(TempEntries(), 0u) << "a local archive needs no temporary file";
}

TEST_F(GetAndExtractZipTest, DownloadedArchive) {
  std::string zip = Zip("remote.zip", {{"top/", "", Entry::kDir}, {"top/a.txt", "alpha"}});
  std::string escaping = Zip("escaping.zip", {{"top/../x", "evil"}});
  server_.Page("/project.zip", 200, Read(zip), "application/zip");
  server_.Page("/escaping.zip", 200, Read(escaping), "application/zip");
  server_.Redirect("/moved.zip", 302, server_.URL("/project.zip"));
  server_.Stall("/slow.zip");

  ASSERT_TRUE(GetAndExtractZip(server_.URL("/project.zip"), dest_));
  EXPECT_EQ(Read(dest_ + "/a.txt"), "alpha");
  // Nothing here creates "again" beforehand, so unpacking has to make the destination itself.
  ASSERT_TRUE(GetAndExtractZip(server_.URL("/moved.zip"), dest_ + "/again"));
  EXPECT_EQ(Read(dest_ + "/again/a.txt"), "alpha");

  auto escaped = GetAndExtractZip(server_.URL("/escaping.zip"), dest_);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().What(), root_ + "/x: illegal file path");
  EXPECT_FALSE(DefaultFs().Stat(root_ + "/x"));

  auto missing = GetAndExtractZip(server_.URL("/nothing.zip"), dest_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Status(), 404);

  // The short timeout ends the wait on a page that stalls.
  auto slow = GetAndExtractZip(server_.URL("/slow.zip"), dest_, std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  EXPECT_THAT(slow.error().What(), HasSubstr("slow.zip"));

  // One check after five calls covers two successes, an illegal path, a 404 and a timeout.
  EXPECT_EQ(TempEntries(), 0u) << "temporary archives are removed in every case";
}

TEST_F(GetAndExtractZipTest, AnEndlessDownloadIsCappedAndLeavesNothingBehind) {
  ASSERT_TRUE(testingutil::LimitAddressSpace());
  server_.Endless("/endless.zip");
  ZipLimits limits;
  // Only the download cap is lowered, to 1048576 bytes, which the error prints as 1 MiB; the entry
  // and total caps keep their defaults.
  limits.max_download = 1 << 20;
  auto endless = GetAndExtractZip(server_.URL("/endless.zip"), dest_, kHTTPRequestTimeout, limits);
  ASSERT_FALSE(endless);
  EXPECT_THAT(endless.error().What(), HasSubstr("/endless.zip"));
  EXPECT_THAT(endless.error().What(), HasSubstr("larger than the cap of 1 MiB"));
  EXPECT_EQ(TempEntries(), 0u);
  EXPECT_TRUE(DefaultFs().ReadDir(dest_)->empty());
  EXPECT_EQ(kMaxZipDownloadSize, 100ull << 20);
}

}  // namespace
}  // namespace zevo::util
