/*
 * Runs whole logins against a fake cluster or a scripted HTTP server on this machine and checks
 * the project chosen, the messages, the errors and the kubeconfig written. Login starts and seeds
 * the cluster and points a LoginOptions at it; a test then sets credentials, calls GatherInfo and,
 * where saving matters, SaveConfig. GatherInfo leaves its results in the same options, so a test
 * that repeats it on one object resets Config first, to keep settings of the earlier attempt out
 * of the next. Messages collect in a StringWriter that the options only point to.
 */
#include "pkg/hv/cli/login/login.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/log/log.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "pkg/testingutil/httpserver/server.h"

namespace zevo::hv::cli::login {
namespace {

namespace fc = zevo::testingutil::fakecluster;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Options for a login to `server` with no terminal, its messages written to `out`.
LoginOptions OptionsFor(const std::string& server, stream::StringWriter& out) {
  // The options keep a pointer to `out`, so the writer must outlive them and any copy made of
  // them. The ten-second bound makes a server that stops answering end in an error instead of a
  // hanging test.
  LoginOptions o;
  o.Server = server;
  o.In = nullptr;
  o.Out = &out;
  o.RequestTimeout = std::chrono::seconds(10);
  return o;
}

// A running cluster with options ready to log in to it. The order of the members matters: `o`
// points to `out`, so `out` is declared first and destroyed later. A copied Login would still
// write to the writer of the one it was copied from.
struct Login {
  explicit Login(fc::Options options = {}, const std::string& users = "") : cluster(options) {
    auto started = cluster.Start();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // start is recorded here and the test body still runs.
    EXPECT_TRUE(started) << started.error().What();
    // An empty `users` seeds one user, developer with password s3cret and no projects listed.
    // Tests that expect the name "developer" depend on it.
    EXPECT_TRUE(cluster.Seed(
        users.empty() ? R"({"users": [{"name": "developer", "password": "s3cret"}]})" : users));
    dir = cluster.WorkDir() / "home";
    std::filesystem::create_directories(dir);
    o = OptionsFor(cluster.BaseUrl(), out);
    o.CAFile = cluster.CaPath().string();
    o.CommandName = "zevo";
    // Only the directory exists at this point, not the file, so the first SaveConfig has to create
    // it and reports true.
    o.PathOptions.home_file = (dir / "config").string();
    o.PathOptions.in_cluster_fallback = false;
  }
  fc::FakeCluster cluster;
  std::filesystem::path dir;
  stream::StringWriter out;
  LoginOptions o;
};

// Builds the seed document for one user. The names are joined as JSON strings without escaping, so
// they must hold no quote or backslash: web and api give "web","api", and an empty vector gives an
// empty list.
std::string UsersWithProjects(const std::vector<std::string>& projects) {
  std::string list;
  for (const auto& p : projects) list += (list.empty() ? "\"" : ",\"") + p + "\"";
  return R"({"users": [{"name": "developer", "password": "s3cret", "projects": [)" + list + "]}]}";
}

// Covers each size of project list: none, one, several, exactly the listing limit and one above
// it. In every case with projects the first by name is chosen, whatever the seeded order: web,
// api, db gives api.
TEST(GatherInfoTest, ProjectChoice) {
  std::vector<std::string> many;
  // Two digits keep the order by name equal to the order by number. The names run from p00 to p50,
  // one more than kMaxListedProjects, while `fifty` stops at p49 and so is still listed in full.
  for (int i = 0; i < 51; ++i) many.push_back(fmt::format("p{:02}", i));
  std::vector<std::string> fifty(many.begin(), many.begin() + 50);
  struct Case {
    std::vector<std::string> projects;
    bool can_request;
    std::string project;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {{},
       true,
       "",
       "You don't have any projects. You can try to create a new project, by running\n\n    zevo "
       "new-project <projectname>\n\n"},
      {{},
       false,
       "",
       "You don't have any projects. Contact your system administrator to request a project.\n"},
      {{"solo"},
       true,
       "solo",
       "You have one project on this server: \"solo\"\n\nUsing project \"solo\".\n"},
      {{"web", "api", "db"},
       true,
       "api",
       "You have access to the following projects and can switch between them with 'zevo project "
       "<projectname>':\n\n  * api\n    db\n    web\n\nUsing project \"api\".\n"},
      {{"web", "default"},
       true,
       "default",
       "between them with 'zevo project <projectname>':\n\n  * default\n    web\n\nUsing project "
       "\"default\".\n"},
      {fifty, true, "p00", "    p49\n\nUsing project \"p00\".\n"},
      {many, true, "p00",
       "You have access to 51 projects, the list has been suppressed. You can list all projects "
       "with 'zevo projects'\n\nUsing project \"p00\".\n"},
  };
  for (const Case& c : cases) {
    // Each case gets its own cluster and writer, so projects and messages of one case cannot reach
    // the next.
    fc::Options options;
    options.allow_project_requests = c.can_request;
    Login l(options, UsersWithProjects(c.projects));
    l.o.Username = "developer";
    l.o.Password = "s3cret";
    auto gathered = l.o.GatherInfo();
    ASSERT_TRUE(gathered) << gathered.error().What();
    EXPECT_EQ(l.o.Project, c.project);
    // A login by password opens with this line, whereas a given token or stored credentials open
    // with "Logged into". The start and the end are matched separately, so text between them is
    // not checked.
    EXPECT_THAT(l.out.str(), StartsWith("Login successful.\n\n"));
    EXPECT_TRUE(l.out.str().ends_with(c.tail)) << l.out.str();
  }
}

// A 404 for the project list means that the cluster has no such API. The login must still succeed
// and settle on the project "default", rather than report a failure or an empty list.
TEST(GatherInfoTest, AClusterWithoutTheProjectApi) {
  Login l;
  l.cluster.InjectFault({.method = "GET",
                         .path_contains = "/apis/project.halvoreen.io/v1/projects",
                         .query_contains = "",
                         .code = 404,
                         .message = "",
                         .times = -1});
  l.o.Token = l.cluster.Token();
  ASSERT_TRUE(l.o.GatherInfo());
  EXPECT_EQ(l.o.Project, "default");
  EXPECT_TRUE(l.out.str().ends_with(
      "Using \"default\".  You can switch projects with:\n\n 'zevo project <projectname>'\n"));
}

// A given token decides the identity: the cluster's answer overwrites a user name set beforehand.
// A token the cluster refuses ends the login.
TEST(GatherInfoTest, Tokens) {
  Login l;
  l.o.Token = l.cluster.Token();
  l.o.Username = "someone-else";  // replaced by the name the cluster reports
  ASSERT_TRUE(l.o.GatherInfo());
  EXPECT_EQ(l.o.Username, "developer");
  EXPECT_THAT(l.out.str(), StartsWith("Logged into \"" + l.cluster.BaseUrl() +
                                      "\" as \"developer\" using the token provided.\n\n"));
  Login bad;
  bad.o.Token = "not-a-token";
  auto refused = bad.o.GatherInfo();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "The token provided is invalid or expired.\n\n");
  // The refusal carries the login's own text and not the API's reason, so a caller that branches
  // on "Unauthorized" will not match it.
  EXPECT_NE(refused.error().Reason(), "Unauthorized");
}

TEST(GatherInfoTest, StoredCredentialsOfTheSameUser) {
  Login l;
  auto start = kube::LoadFile(l.cluster.KubeconfigPath().string());
  ASSERT_TRUE(start);
  // The starting kubeconfig holds an entry for this cluster with a working token. Only a user name
  // is given besides, so the token checked below can come from nowhere but that entry.
  l.o.StartingKubeConfig = *start;
  l.o.Username = "developer";
  ASSERT_TRUE(l.o.GatherInfo());
  EXPECT_THAT(l.out.str(), StartsWith("Logged into \"" + l.cluster.BaseUrl() +
                                      "\" as \"developer\" using existing credentials.\n\n"));
  EXPECT_EQ(l.o.Config->bearer_token, l.cluster.Token());
  // Nothing asked of the OAuth server.
  for (const auto& r : l.cluster.Requests()) EXPECT_THAT(r.path, Not(HasSubstr("/oauth/")));
}

// Each block has its own cluster and certificate: one signed by nobody known, one for another
// host, and one that is good once its authority is named.
TEST(GatherInfoTest, CertificateTrust) {
  {
    fc::Options options;
    options.certificate = fc::Certificate::kSelfSigned;
    Login l(options);
    l.o.Token = l.cluster.Token();
    auto refused = l.o.GatherInfo();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().What(),
                StartsWith("The server uses a certificate signed by unknown authority. You may "
                           "need to use the --certificate-authority flag"));
    // Accepted when asked for, with a warning; the kubeconfig then says so.
    l.o.InsecureTLS = true;
    l.o.Config.reset();
    ASSERT_TRUE(l.o.GatherInfo());
    EXPECT_TRUE(l.o.Config->tls.insecure);
    auto saved = l.o.SaveConfig();
    ASSERT_TRUE(saved) << saved.error().What();
    auto written = kube::LoadFile(l.o.PathOptions.home_file);
    ASSERT_TRUE(written);
    auto cluster_entry = written->clusters.at("127-0-0-1:" + std::to_string(l.cluster.Port()));
    EXPECT_TRUE(cluster_entry.insecure_skip_tls_verify);
    // A later login to the same address trusts that entry without asking.
    LoginOptions again = l.o;
    // The copy keeps the token and still writes to l.out. With the flag off and no authority file,
    // the insecure setting can come only from the kubeconfig entry loaded above.
    again.Config.reset();
    again.InsecureTLS = false;
    again.CAFile.clear();
    again.StartingKubeConfig = *written;
    ASSERT_TRUE(again.GatherInfo());
    EXPECT_TRUE(again.Config->tls.insecure);
  }
  {
    fc::Options options;
    options.certificate = fc::Certificate::kWrongHost;
    Login l(options);
    l.o.Token = l.cluster.Token();
    l.o.CAFile = l.cluster.CaPath().string();  // the authority is trusted, the name is wrong
    auto refused = l.o.GatherInfo();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().What(),
                StartsWith("The server is using a certificate that does not match its hostname: "));
  }
  {
    Login l;
    l.o.Token = l.cluster.Token();
    l.o.CAFile.clear();
    auto untrusted = l.o.GatherInfo();  // the cluster's own CA is not a system root
    ASSERT_FALSE(untrusted);
    l.o.Config.reset();
    // Apart from the cleared Config, naming the authority is the only change between the two
    // attempts. The connection is then verified, not waved through, and the file's path is carried
    // into the settings.
    l.o.CAFile = l.cluster.CaPath().string();
    ASSERT_TRUE(l.o.GatherInfo());
    EXPECT_FALSE(l.o.Config->tls.insecure);
    EXPECT_EQ(l.o.Config->tls.ca_file, l.cluster.CaPath().string());
  }
}

// Tells two failures apart: something answers but does not speak TLS, and nothing answers at all.
// Each has its own advice in the message.
TEST(GatherInfoTest, ServersThatCannotBeReached) {
  fc::Options options;
  options.plain_http_port = true;
  Login l(options);
  l.o.Token = l.cluster.Token();
  std::string plain = l.cluster.PlainUrl();
  l.o.Server = "https" + plain.substr(4);  // TLS spoken to a plain-HTTP port
  auto not_tls = l.o.GatherInfo();
  ASSERT_FALSE(not_tls);
  EXPECT_THAT(not_tls.error().What(),
              StartsWith("Unable to connect to " + l.o.Server + " using TLS: "));
  EXPECT_THAT(not_tls.error().What(), HasSubstr(".\nEnsure the specified server supports HTTPS."));

  // No server, no terminal to ask on: port 443 of this machine is tried; and
  // a port where nothing listens.
  struct Unreachable {
    std::string server;
    // The address that Server must hold after the attempt; without a value it is not compared.
    // Both cases need a machine where nothing listens on port 443 or port 1.
    std::optional<std::string> tried;
  };
  for (const Unreachable& c : {Unreachable{"", "https://localhost:443"}, {"127.0.0.1:1", {}}}) {
    SCOPED_TRACE(c.server);
    l.o.Config.reset();
    l.o.Server = c.server;
    auto unreachable = l.o.GatherInfo();
    ASSERT_FALSE(unreachable);
    EXPECT_THAT(unreachable.error().What(),
                HasSubstr(" - verify you have provided the correct host and port and that the "
                          "server is currently running."));
    if (c.tried) {
      EXPECT_EQ(l.o.Server, *c.tried);
    }
  }
}

// The token skips the OAuth steps, so the stalled answer for the current user is what the login
// waits on. The 300 ms set here replace the ten seconds from OptionsFor, and the error must keep
// the kind kTimedOut.
TEST(GatherInfoTest, EveryRequestIsBounded) {
  testingutil::httpserver::Server server;
  server.Stall("/apis/user.halvoreen.io/v1/users/~", "{");
  stream::StringWriter out;
  LoginOptions o = OptionsFor(server.URL(), out);
  o.Token = "any";
  o.RequestTimeout = std::chrono::milliseconds(300);
  auto gathered = o.GatherInfo();
  ASSERT_FALSE(gathered);
  EXPECT_TRUE(gathered.error().Is(ErrorKind::kTimedOut)) << gathered.error().What();
}

// Well-formed JSON of an unexpected type must give an error that names the answer, the field and
// the type found. It must not pass as an empty name or an empty list.
TEST(GatherInfoTest, AnswersOfTheWrongTypeAreErrors) {
  struct Case {
    std::string user, projects, error;
  };
  // A good user answer, which lets the last two cases get as far as the project list.
  const std::string user_ok = R"({"metadata":{"name":"developer"}})";
  const std::vector<Case> cases = {
      {R"({"metadata":{"name":null}})", "",
       "the server's answer for the current user has a name that is not a string but null"},
      {R"({"metadata":{"name":7}})", "", "has a name that is not a string but number"},
      {R"({"metadata":"x"})", "", "has metadata that is not an object but string"},
      {R"([1])", "", "the server's answer for the current user is not an object but array"},
      {user_ok, R"({"items":[{"metadata":{"name":null}}]})",
       "the server's answer for a project has a name that is not a string but null"},
      {user_ok, R"({"items":{"a":1}})", "the server's project list has items that are no list"},
  };
  for (const Case& c : cases) {
    testingutil::httpserver::Server server;
    server.Page("/apis/user.halvoreen.io/v1/users/~", 200, c.user, "application/json");
    // Cases without a project answer must already fail on the user, so no project page is set up
    // for them.
    if (!c.projects.empty()) {
      server.Page("/apis/project.halvoreen.io/v1/projects", 200, c.projects, "application/json");
    }
    stream::StringWriter out;
    LoginOptions o = OptionsFor(server.URL(), out);
    o.Token = "any";
    auto gathered = o.GatherInfo();
    ASSERT_FALSE(gathered) << c.user << c.projects;
    EXPECT_THAT(gathered.error().What(), HasSubstr(c.error));
  }
}

// A line break inside a token would end the Authorization header and start another one, so control
// characters are refused before the token is used.
TEST(GatherInfoTest, ATokenWithAControlCharacterIsRefused) {
  Login l;
  for (const std::string& token :
       std::vector<std::string>{"good\r\nX-Injected: yes", "tab\there", std::string("nul\0x", 5)}) {
    l.o.Config.reset();
    // The bad part follows a token that is valid by itself, so checking only the start would not
    // be enough. The NUL case gives its length, 5, because a plain literal would stop at the NUL.
    l.o.Token = l.cluster.Token() + token;
    auto gathered = l.o.GatherInfo();
    ASSERT_FALSE(gathered);
    EXPECT_EQ(gathered.error().What(),
              "the token provided holds a control character: a token is printable text");
  }
  // The log spans all three attempts, so one pass covers them. Requests without a bearer token are
  // allowed here.
  for (const auto& r : l.cluster.Requests()) {
    EXPECT_NE(r.auth_scheme, "Bearer") << r.path;  // nothing was sent with it
  }

  // One the OAuth server issues is refused as well.
  testingutil::httpserver::Server server;
  // Scripts a password login: the authorize page redirects with a code, and the token page answers
  // with an access token. The raw string holds JSON escapes, which become a real line break only
  // when the answer is parsed.
  server.OAuthDiscovery();
  server.Redirect("/authorize", 302, server.URL("/cb?code=abc"));
  server.Page("/token", 200, R"({"token_type":"Bearer","access_token":"t\r\nX-Injected: 1"})",
              "application/json");
  stream::StringWriter out;
  LoginOptions o = OptionsFor(server.URL(), out);
  o.Username = "u";
  o.Password = "p";
  auto issued = o.GatherInfo();
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error().What(),
            "the token the OAuth server issued holds a control character: a token is printable "
            "text");
}

// The first login creates the file and the second updates it, which the two results of SaveConfig
// show as true and then false.
TEST(SaveConfigTest, LoggingInTwiceAddsNoSecondContext) {
  Login l;
  l.o.Username = "developer";
  l.o.Password = "s3cret";
  l.o.CAFile = l.cluster.CaPath().string();
  ASSERT_TRUE(l.o.GatherInfo());
  auto created = l.o.SaveConfig();
  ASSERT_TRUE(created) << created.error().What();
  EXPECT_TRUE(*created);
  auto first = kube::LoadFile(l.o.PathOptions.home_file);
  ASSERT_TRUE(first);
  LoginOptions again = l.o;
  again.Config.reset();
  // The second login starts from the file the first one wrote. Its context is then found equal to
  // the stored one and reused.
  again.StartingKubeConfig = *first;
  ASSERT_TRUE(again.GatherInfo());
  auto second_created = again.SaveConfig();
  ASSERT_TRUE(second_created);
  EXPECT_FALSE(*second_created);
  auto second = kube::LoadFile(l.o.PathOptions.home_file);
  EXPECT_EQ(second->contexts.size(), first->contexts.size());
  EXPECT_EQ(second->current_context, first->current_context);
  // Options that never went through GatherInfo have no Config, so there is nothing to save and the
  // call fails.
  LoginOptions nobody;
  EXPECT_EQ(nobody.SaveConfig().error().What(), "Insufficient data to merge configuration.");
}

}  // namespace
}  // namespace zevo::hv::cli::login
