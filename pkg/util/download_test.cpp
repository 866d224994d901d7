/*
 * Runs the download functions and the archive link lookup against local test servers, so no
 * request goes to GitHub. DownloadTest gives each test the same pages, redirects and stalled body
 * along with a fresh directory, and GitHubZipURLTest points api_base at its own server. Besides
 * results and error texts, the tests check side effects: file contents and modes, what is left in
 * the directory, and which requests a server received.
 */
#include "pkg/util/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/http/http.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/testingutil/address_limit.h"
#include "pkg/testingutil/filesystem/filesystem.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::util {
namespace {

using ::testing::HasSubstr;
using testingutil::httpserver::Server;
using namespace std::chrono_literals;

// Time-outs in these tests are short; the slow pages hold their body until
// the server stops, so only the client's bound ends them.
constexpr auto kShortTimeout = 300ms;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("download-test");
    server_.Page("/file", 200, "hello");
    server_.Page("/missing", 404, "<html>custom error page</html>");
    server_.Page("/broken", 500, "oops");
    server_.Redirect("/old", 302, server_.URL("/file"));
    // Leads to /old, which itself redirects to /file, so fetching this page takes two redirects.
    server_.Redirect("/moved", 301, server_.URL("/old"));
    server_.Stall("/slow", "partial");
  }
  void TearDown() override { (void)testingutil::filesystem::DefaultFs().RemoveAll(dir_); }

  std::string Read(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so compare with non-empty text.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Server server_;
  std::string dir_;
};

TEST_F(DownloadTest, GetReturnsBodyOfSuccessAndFollowsRedirects) {
  EXPECT_EQ(*HTTPGetRequest(server_.URL("/file")), "hello");
  EXPECT_EQ(*HTTPGetRequest(server_.URL("/old")), "hello");
  EXPECT_EQ(*HTTPGetRequest(server_.URL("/moved")), "hello");
}

TEST_F(DownloadTest, GetFailsOnStatusOutside2xxNamingIt) {
  // No page is set up for /unrouted: its 404 is the server's own answer, the one for /missing a
  // configured page.
  struct Case {
    const char* path;
    int status;
    const char* line;
  } cases[] = {{"/missing", 404, "404 Not Found"},
               {"/broken", 500, "500 Internal Server Error"},
               {"/unrouted", 404, "404 Not Found"}};
  for (const auto& c : cases) {
    auto body = HTTPGetRequest(server_.URL(c.path));
    ASSERT_FALSE(body) << c.path;
    EXPECT_EQ(body.error().Status(), c.status);
    EXPECT_EQ(body.error().What(), "failed to fetch " + server_.URL(c.path) + ": " + c.line);
    // The message is made of the URL and the status line; the page the server sent along must not
    // leak into it.
    EXPECT_THAT(body.error().What(), ::testing::Not(HasSubstr("custom error page")));
  }
}

TEST_F(DownloadTest, GetTimesOut) {
  // The duration converts implicitly to FetchLimits, which changes the time-out and keeps the
  // default size cap.
  auto body = HTTPGetRequest(server_.URL("/slow"), kShortTimeout);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().Is(ErrorKind::kTimedOut)) << body.error().What();
}

TEST_F(DownloadTest, TransportFailureIsAnError) {
  // A port with nothing listening: take one and release it.
  std::string url;
  {
    // The inner scope ends the server, which frees its port, while url still points there.
    Server gone;
    url = gone.URL("/x");
  }
  auto body = HTTPGetRequest(url, kShortTimeout);
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().What(), HasSubstr(url));
}

TEST_F(DownloadTest, DownloadFileWritesWholeBodies) {
  std::string target = dir_ + "/out.txt";
  ASSERT_TRUE(DownloadFile(server_.URL("/file"), target));
  EXPECT_EQ(Read(target), "hello");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the file must have mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  ASSERT_TRUE(DownloadFile(server_.URL("/old"), dir_ + "/redirected.txt"));
  EXPECT_EQ(Read(dir_ + "/redirected.txt"), "hello");
}

TEST_F(DownloadTest, FailedDownloadLosesNothing) {
  std::string existing = dir_ + "/keep.txt";
  // The temporary stream is destroyed at the end of the statement, so the text is on file before
  // any download starts.
  std::ofstream(existing) << "precious";
  std::string fresh = dir_ + "/fresh.txt";

  auto not_found = DownloadFile(server_.URL("/missing"), existing);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().Status(), 404);
  EXPECT_EQ(Read(existing), "precious");

  auto slow = DownloadFile(server_.URL("/slow"), existing, kShortTimeout);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(ErrorKind::kTimedOut));
  EXPECT_EQ(Read(existing), "precious");

  ASSERT_FALSE(DownloadFile(server_.URL("/missing"), fresh));
  EXPECT_FALSE(testingutil::filesystem::DefaultFs().Stat(fresh));
  auto entries = testingutil::filesystem::DefaultFs().ReadDir(dir_);
  ASSERT_TRUE(entries);
  // The one entry is keep.txt. Any leftover from the three failed downloads, under whatever name,
  // would raise the count.
  EXPECT_EQ(entries->size(), 1u) << "no temporary file is left behind";

  // Missing parent directories are not created; the download fails because its temporary file has
  // no place to go.
  EXPECT_FALSE(DownloadFile(server_.URL("/file"), dir_ + "/no/such/dir/file"));
}

TEST_F(DownloadTest, AnEndlessBodyIsCappedAndRedirectsMayBeKeptOnTheOrigin) {
  ASSERT_TRUE(testingutil::LimitAddressSpace());
  server_.Endless("/endless");
  // No limits are given, so the default applies: 8 shifted left by 20 bits is 8388608 bytes, the 8
  // MiB named in the message.
  auto body = HTTPGetRequest(server_.URL("/endless"));
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().What(), HasSubstr(server_.URL("/endless")));
  EXPECT_THAT(body.error().What(), HasSubstr("larger than the cap of 8 MiB"));
  std::string target = dir_ + "/endless.txt";
  ASSERT_FALSE(DownloadFile(server_.URL("/endless"), target));
  EXPECT_FALSE(testingutil::filesystem::DefaultFs().Stat(target)) << "nothing is left behind";

  // An origin includes the port, so a second server is another origin even on the same machine.
  Server elsewhere;
  elsewhere.Page("/file", 200, "elsewhere");
  server_.Redirect("/away", 302, elsewhere.URL("/file"));
  FetchLimits same_origin;
  same_origin.same_origin_redirects = true;
  // The limit does not forbid redirects as such: /old leads to the same server and is still
  // followed.
  EXPECT_EQ(*HTTPGetRequest(server_.URL("/old"), same_origin), "hello");
  auto away = HTTPGetRequest(server_.URL("/away"), same_origin);
  ASSERT_FALSE(away);
  EXPECT_THAT(away.error().What(), HasSubstr("redirected to another origin"));
  // The refusal must come before the request is sent, so the other server has seen nothing.
  // Without the limit the same redirect is followed.
  EXPECT_TRUE(elsewhere.Requests().empty());
  EXPECT_EQ(*HTTPGetRequest(server_.URL("/away")), "elsewhere");
}

TEST(ConvertGitSSHRemoteToHTTPSTest, Table) {
  EXPECT_EQ(ConvertGitSSHRemoteToHTTPS("git@github.com:owner/repo.git"),
            "https://github.com/owner/repo.git");
  EXPECT_EQ(ConvertGitSSHRemoteToHTTPS("git@host:o/r"), "https://host/o/r");
  // Only git@ addresses are meant to be converted. Anything else still loses its first colon,
  // which is why GetGitHubZipURL checks the prefix before calling.
  EXPECT_EQ(ConvertGitSSHRemoteToHTTPS("https://host/o/r"), "https///host/o/r");
}

class GitHubZipURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.api_base = server_.URL();
    server_.Redirect("/repos/o/r/zipball/master", 302, "https://codeload.example/o/r/zip/master");
    server_.Redirect("/repos/old/r/zipball/master", 301, server_.URL("/repos/o/r/zipball/master"));
    server_.Page("/repos/ok/r/zipball/master", 200, "{}");
    // The target has no scheme or host, so it has to be resolved against the server before it can
    // be asked for again.
    server_.Redirect("/repos/relative/r/zipball/master", 301, "/repos/o/r/zipball/master");
  }
  Server server_;
  GitHubSettings settings_;
};

TEST_F(GitHubZipURLTest, AsksForTheArchiveLink) {
  // Four spellings of one repository: the .git ending is dropped, the SSH form converted, and
  // whatever follows the repository, such as tree/main, ignored. All must lead to the request for
  // /repos/o/r.
  for (const char* url : {"https://github.com/o/r", "https://github.com/o/r.git",
                          "git@github.com:o/r.git", "https://github.com/o/r/tree/main"}) {
    auto link = GetGitHubZipURL(url, settings_);
    ASSERT_TRUE(link) << url << ": " << link.error().What();
    EXPECT_EQ(*link, "https://codeload.example/o/r/zip/master") << url;
  }
  for (const char* url : {"https://github.com/old/r", "https://github.com/relative/r"}) {
    auto moved = GetGitHubZipURL(url, settings_);
    ASSERT_TRUE(moved) << url << ": " << moved.error().What();
    EXPECT_EQ(*moved, "https://codeload.example/o/r/zip/master");
  }
}

TEST_F(GitHubZipURLTest, Refusals) {
  const std::string form = "'https://github.com/<owner>/<repo>'";
  struct Case {
    const char* url;
    std::string want;
  } cases[] = {
      {"http://github.com/o/r", "Invalid GitHub URL. Please use https://"},
      {"github.com/o/r", "Invalid GitHub URL. Please use https://"},
      {"https://github.com/o",
       "Invalid GitHub URL: Could not extract owner and repo, expecting " + form},
      {"https://github.com//r", "Invalid GitHub URL: owner cannot be empty. Expecting " + form},
      {"https://github.com/o/", "Invalid GitHub URL: repo cannot be empty. Expecting " + form},
      {"https://github.com/nobody/r", "Error getting zip url. Response: 404 Not Found."},
      {"https://github.com/ok/r", "Error getting zip url. Response: 200 OK."},
  };
  // The first five addresses are refused by the parsing. The last two reach the server: nobody has
  // no page and gives 404, and ok answers 200, which is an error too because only a 302 carries
  // the link.
  for (const auto& c : cases) {
    auto link = GetGitHubZipURL(c.url, settings_);
    ASSERT_FALSE(link) << c.url;
    EXPECT_EQ(link.error().What(), c.want);
  }
}

TEST_F(GitHubZipURLTest, OwnerAndRepoStayOnePathSegment) {
  // The split is at slashes alone, so the repository is "..?x=1" as a whole. Unescaped, its
  // question mark would start a query and cut off the rest of the path.
  auto link = GetGitHubZipURL("https://github.com/a b/..?x=1", settings_);
  ASSERT_FALSE(link);
  auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/repos/a%20b/..%3Fx%3D1/zipball/master");
  ASSERT_FALSE(GetGitHubZipURL("https://github.com/../..", settings_));
  // A segment that is just two dots has even its dots escaped; as plain text it would mean the
  // parent directory and change the path that is asked for.
  EXPECT_EQ(server_.Requests().back().target, "/repos/%2E%2E/%2E%2E/zipball/master");
}

}  // namespace
}  // namespace zevo::util
