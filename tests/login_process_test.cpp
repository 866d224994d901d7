// `zevo login` and `zevo logout` as a user meets them: the built binary run
// against the loopback fake cluster and its OAuth server, the kubeconfig it
// writes read back (also by kubectl where it is installed).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "pkg/testingutil/httpserver/server.h"
#include "tests/cluster_fixture.h"

namespace zevo::testing {
namespace {

constexpr const char* kUsers =
    R"({"users": [{"name": "developer", "password": "s3cret", "projects": ["web", "api"]}]})";

class LoginProcessTest : public ClusterTest {
 protected:
  void Start(fc::Options options = {}) {
    ASSERT_NO_FATAL_FAILURE(StartCluster(options));
    ASSERT_TRUE(cluster_->Seed(kUsers));
    kubeconfig_ = sandbox_.Root() + "/kube/config";
    sandbox_.SetEnv("KUBECONFIG", kubeconfig_);
  }
  std::string Ca() const { return cluster_->CaPath().string(); }
  RunResult Login(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "login");
    return sandbox_.Run(args, input);
  }
  // Logs in as developer with the password of the users fixture.
  RunResult LoginWithPassword() {
    return Login(
        {cluster_->BaseUrl(), "-u", "developer", "-p", "s3cret", "--certificate-authority", Ca()});
  }
  // Starts the cluster and logs in as developer with the password; `token`
  // is what the kubeconfig then holds.
  void StartLoggedIn(std::string& token) {
    Start();
    RunResult in = LoginWithPassword();
    ASSERT_EQ(in.status, 0) << in.out << in.err;
    token = Token();
  }
  kube::Config Written() const { return ReadKubeconfig(kubeconfig_); }
  // The cluster's part of the names of the kubeconfig's entries.
  std::string Nick() const { return "127-0-0-1:" + std::to_string(cluster_->Port()); }
  // The token the kubeconfig holds for developer.
  std::string Token() const { return Written().auth_infos.at("developer/" + Nick()).token; }

  std::string kubeconfig_;
};

TEST_F(LoginProcessTest, WithAToken) {
  Start();
  RunResult ok =
      Login({cluster_->BaseUrl(), "--token", cluster_->Token(), "--certificate-authority", Ca()});
  ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_THAT(ok.out, StartsWith("Connecting to the Halvoreen cluster\n\n"));
  EXPECT_THAT(ok.out, HasSubstr("Logged into \"" + cluster_->BaseUrl() +
                                "\" as \"developer\" using the token provided.\n\n"));
  // The user's projects are listed with the hint in this program's syntax.
  EXPECT_THAT(ok.out, HasSubstr("switch between them with 'zevo project set <project-name>':\n\n"
                                "  * api\n    web\n\n"));
  EXPECT_TRUE(ok.out.ends_with("Using project \"api\".\n")) << ok.out;
  kube::Config written = Written();
  EXPECT_EQ(written.current_context, "api/" + Nick() + "/developer");
  EXPECT_EQ(written.auth_infos.at("developer/" + Nick()).token, cluster_->Token());

  RunResult bad = Login({cluster_->BaseUrl(), "--token", "wrong", "--certificate-authority", Ca()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("The token provided is invalid or expired."));
  EXPECT_THAT(bad.out, Not(HasSubstr("Login failed")));
}

TEST_F(LoginProcessTest, WithUserAndPasswordThroughTheOAuthServer) {
  for (bool pkce : {true, false}) {
    fc::Options options;
    options.oauth_pkce = pkce;
    Start(options);
    RunResult ok = LoginWithPassword();
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_THAT(ok.out, HasSubstr("Login successful.\n\n"));
    EXPECT_THAT(ok.out, HasSubstr("  * api\n    web\n"));
    EXPECT_TRUE(ok.out.ends_with("Using project \"api\".\n"));
    // The minted token is what the kubeconfig now holds, and the API takes it.
    kube::Config written = Written();
    std::string token = written.auth_infos.at("developer/" + Nick()).token;
    EXPECT_THAT(token, StartsWith("sha256~"));
    EXPECT_EQ(written.current_context, "api/" + Nick() + "/developer");
    cluster_->Stop();
    cluster_.reset();
    std::filesystem::remove_all(std::filesystem::path(sandbox_.Root()) / "cluster");
    std::filesystem::remove(kubeconfig_);
  }
}

TEST_F(LoginProcessTest, RefusedCredentials) {
  Start();
  RunResult wrong = Login(
      {cluster_->BaseUrl(), "-u", "developer", "-p", "nope", "--certificate-authority", Ca()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.out,
              HasSubstr("Login failed (401 Unauthorized)\nVerify you have provided correct "
                        "credentials.\n"));
  EXPECT_THAT(wrong.err, HasSubstr("challenger chose not to retry the request"));
  EXPECT_FALSE(std::filesystem::exists(kubeconfig_));

  // Standard input is no terminal and holds nothing: nothing to log in with.
  RunResult none = Login({cluster_->BaseUrl(), "--certificate-authority", Ca()});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, HasSubstr("Authentication required for " + cluster_->BaseUrl()));
  EXPECT_THAT(none.out, HasSubstr("Login failed (401 Unauthorized)"));
}

TEST_F(LoginProcessTest, CertificatesAndAddresses) {
  fc::Options options;
  options.certificate = fc::Certificate::kSelfSigned;
  Start(options);
  RunResult refused = Login({cluster_->BaseUrl(), "--token", cluster_->Token()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("The server uses a certificate signed by unknown authority."));
  EXPECT_THAT(refused.out, Not(HasSubstr("Use insecure connections?")));

  RunResult insecure =
      Login({cluster_->BaseUrl(), "--token", cluster_->Token(), "--insecure-skip-tls-verify"});
  ASSERT_EQ(insecure.status, 0) << insecure.out << insecure.err;
  EXPECT_THAT(insecure.err, HasSubstr("uses an insecure connection"));
  // The kubeconfig says so, and the next login warns again without asking.
  RunResult again = Login({cluster_->BaseUrl(), "--token", cluster_->Token()});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_THAT(again.err, HasSubstr("uses an insecure connection"));

  RunResult unreachable = Login({"127.0.0.1:1", "--token", "x"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_THAT(unreachable.err,
              HasSubstr(" - verify you have provided the correct host and port and that the "
                        "server is currently running."));
}

TEST_F(LoginProcessTest, WrongHostName) {
  fc::Options options;
  options.certificate = fc::Certificate::kWrongHost;
  Start(options);
  RunResult refused =
      Login({cluster_->BaseUrl(), "--token", cluster_->Token(), "--certificate-authority", Ca()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err,
              HasSubstr("The server is using a certificate that does not match its hostname"));
}

TEST_F(LoginProcessTest, ARedirectToAnotherOriginGetsNoCredentials) {
  fc::Options options;
  options.plain_http_port = true;
  options.authorize_outcome = fc::AuthorizeOutcome::kOtherOrigin;
  Start(options);
  RunResult run = LoginWithPassword();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("refusing to send credentials to " + cluster_->PlainUrl() +
                                 ": only the cluster's OAuth server " + cluster_->BaseUrl() +
                                 " may receive them"));
  int elsewhere = 0;
  for (const auto& r : cluster_->Requests()) {
    if (r.tls) continue;
    ++elsewhere;
    EXPECT_EQ(r.auth_scheme, "") << r.path;
  }
  EXPECT_GE(elsewhere, 1);
}

TEST_F(LoginProcessTest, NoProjectsAndTheWelcome) {
  Start();
  ASSERT_TRUE(
      cluster_->Seed(R"({"users": [{"name": "newbie", "password": "pw", "projects": []}]})"));
  sandbox_.UnsetEnv("KUBECONFIG");
  RunResult run =
      Login({cluster_->BaseUrl(), "-u", "newbie", "-p", "pw", "--certificate-authority", Ca()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("You don't have any projects. You can try to create a new project, by "
                        "running\n\n    zevo project create <project-name>\n\n"));
  EXPECT_TRUE(run.out.ends_with("\nWelcome! See 'zevo help' to get started.\n")) << run.out;
  EXPECT_TRUE(std::filesystem::exists(sandbox_.Home() + "/.kube/config"));
  // The second login writes the same file: no welcome.
  RunResult second =
      Login({cluster_->BaseUrl(), "-u", "newbie", "-p", "pw", "--certificate-authority", Ca()});
  ASSERT_EQ(second.status, 0);
  EXPECT_THAT(second.out, Not(HasSubstr("Welcome")));
}

TEST_F(LoginProcessTest, LogoutRevokesAndClearsTheToken) {
  std::string token;
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(token));
  ASSERT_FALSE(token.empty());
  RunResult out = sandbox_.Run({"logout"});
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_EQ(out.out, "Logged \"developer\" out on \"" + cluster_->BaseUrl() + "\"\n");
  EXPECT_EQ(Token(), "");
  bool revoked = false;
  for (const auto& r : cluster_->Requests()) {
    if (r.method == "DELETE" && r.path.find("oauthaccesstokens") != std::string::npos) {
      revoked = r.status == 200;
    }
  }
  EXPECT_TRUE(revoked);
  // The token no longer opens the API.
  EXPECT_EQ(Login({cluster_->BaseUrl(), "--token", token, "--certificate-authority", Ca()}).status,
            1);
  EXPECT_EQ(sandbox_.Run({"logout", "extra"}).status, 1);
}

TEST_F(LoginProcessTest, ALogoutThatCannotWriteTheKubeconfigFails) {
  std::string token;
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(token));
  // A full disk: no file may grow past 0 bytes, and a write past that fails
  // (SIGXFSZ ignored, as the shell leaves it for zevo) instead of killing.
  RunResult out =
      sandbox_.RunProgram("/bin/sh", {"-c", "trap '' XFSZ; exec \"$0\" logout", Sandbox::ZevoBin()},
                          RunOptions{.file_size_limit = 0});
  EXPECT_EQ(out.status, 1) << out.out << out.err;
  EXPECT_THAT(out.out, Not(HasSubstr("Logged")));
  EXPECT_THAT(out.err, HasSubstr("The login token was revoked on the cluster, but it could not be "
                                 "removed from the kubeconfig: "));
  EXPECT_THAT(out.out + out.err, Not(HasSubstr(token)));
  EXPECT_EQ(Token(), token);
}

TEST_F(LoginProcessTest, ServerTextIsShownEscapedAndCut) {
  // An OAuth server that refuses without a challenge, with a body that would
  // set the terminal's title, clear the screen and forge a line, then goes on
  // for megabytes.
  testingutil::httpserver::Server server;
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\r \xe2\x9c\x93  Logged in\n";
  server.Page("/.well-known/oauth-authorization-server", 200,
              R"({"issuer":")" + server.URL() + R"(","authorization_endpoint":")" +
                  server.URL("/authorize") + R"(","token_endpoint":")" + server.URL("/token") +
                  R"("})",
              "application/json");
  server.Page("/authorize", 401, hostile + std::string(5 << 20, 'x'));
  Start();
  RunResult run = Login({server.URL(), "-u", "developer", "-p", "pw"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("Login failed (401 Unauthorized)"));
  EXPECT_THAT(run.out, HasSubstr("\\x1b]0;owned\\x07\\x1b[2J\\r \xe2\x9c\x93  Logged in"));
  EXPECT_EQ((run.out + run.err).find('\x1b'), std::string::npos);
  EXPECT_EQ((run.out + run.err).find('\r'), std::string::npos);
  EXPECT_LT(run.out.size() + run.err.size(), 64u << 10);

  // An API error message of the same kind reaches the error exit escaped.
  sandbox_.SetEnv("KUBECONFIG", cluster_->KubeconfigPath().string());
  cluster_->InjectFault(
      {.path_contains = "/projects", .code = 500, .message = hostile, .times = -1});
  RunResult list = sandbox_.Run({"project", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_THAT(list.err, HasSubstr("\\x1b]0;owned\\x07"));
  EXPECT_EQ((list.out + list.err).find('\x1b'), std::string::npos) << list.err;
}

TEST_F(LoginProcessTest, APasswordIsNeverAskedForByAnotherOrigin) {
  // The verified https server sends the login to plain http elsewhere before
  // any challenge; there the password would travel in clear text.
  fc::Options options;
  options.plain_http_port = true;
  options.authorize_outcome = fc::AuthorizeOutcome::kToPlainHttp;
  Start(options);
  RunResult run =
      Login({cluster_->BaseUrl(), "-u", "developer", "--certificate-authority", Ca()}, "s3cret\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, Not(HasSubstr("Password:")));
  EXPECT_THAT(run.out, Not(HasSubstr("Authentication required")));
  EXPECT_THAT(run.err, HasSubstr("refusing to send credentials to " + cluster_->PlainUrl()));
  for (const auto& r : cluster_->Requests()) EXPECT_EQ(r.auth_scheme, "") << r.path;
}

TEST_F(LoginProcessTest, AKubeconfigThatReceivesATokenIsMadePrivate) {
  Start();
  // An existing kubeconfig readable by everyone, holding no credentials yet.
  std::filesystem::create_directories(std::filesystem::path(kubeconfig_).parent_path());
  sandbox_.WriteFile(kubeconfig_, "apiVersion: v1\nkind: Config\n", 0644);
  RunResult ok =
      Login({cluster_->BaseUrl(), "--token", cluster_->Token(), "--certificate-authority", Ca()});
  ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
  struct stat st {};
  ASSERT_EQ(::stat(kubeconfig_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << st.st_mode;
  // No temporary copy is left beside it.
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(kubeconfig_).parent_path())) {
    EXPECT_EQ(e.path().filename(), "config");
  }
}

TEST_F(LoginProcessTest, TheWrittenKubeconfigReadsBackWithKubectl) {
  const std::string kubectl = FindProgram("kubectl");
  if (kubectl.empty()) GTEST_SKIP() << "kubectl is not installed";
  Start();
  RunResult in = LoginWithPassword();
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  RunResult view = sandbox_.RunProgram(
      kubectl, {"--kubeconfig", kubeconfig_, "config", "view", "--raw", "-o", "json"});
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_THAT(view.out, HasSubstr("\"current-context\": \"api/127-0-0-1:"));
  EXPECT_THAT(view.out, HasSubstr("\"token\": \"sha256~"));
  RunResult get = sandbox_.RunProgram(kubectl, {"--kubeconfig", kubeconfig_, "get", "pods"});
  EXPECT_EQ(get.status, 0) << get.out << get.err;
  EXPECT_THAT(get.out + get.err, HasSubstr("No resources found"));
}

TEST_F(LoginProcessTest, ServerAndPasswordPromptsOnATerminal) {
  Start();
  // No argument and no kubeconfig: the server is asked for, then the password.
  TerminalResult run =
      sandbox_.RunOnTerminal({"login", "-u", "developer", "--certificate-authority", Ca()},
                             {{"Server [https://localhost:8443]: ", cluster_->BaseUrl() + "\n"},
                              {"Password: ", "s3cret\n"}});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_THAT(run.screen, HasSubstr("Authentication required for " + cluster_->BaseUrl() +
                                    " (halvoreen)\r\nUsername: developer\r\nPassword: "));
  EXPECT_THAT(run.screen, Not(HasSubstr("s3cret")));
  EXPECT_THAT(run.screen, HasSubstr("Login successful."));
  // With the kubeconfig's current context the server is not asked for.
  TerminalResult again = sandbox_.RunOnTerminal({"login", "-u", "developer", "-p", "s3cret"}, {});
  EXPECT_EQ(again.status, 0) << again.screen;
  EXPECT_THAT(again.screen, Not(HasSubstr("Server [")));
}

}  // namespace
}  // namespace zevo::testing
