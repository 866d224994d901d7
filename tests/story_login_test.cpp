// Login and logout walked as a user walks them, one command after the other,
// against the loopback fake cluster and its OAuth server: refused before any
// login, a login with the credentials on the flags, the kubeconfig it wrote,
// the project chosen and switched, logout, refused again, and a login by the
// prompts of a terminal. Each step checks what the user sees and what the
// kubeconfig and the cluster then hold; the token is never shown.
#include <sys/stat.h>

#include "tests/cluster_fixture.h"
#include "tests/story_steps.h"

namespace zevo::testing {
namespace {

constexpr const char* kPassword = "s3cret-Pa55";

class LoginStoryTest : public ClusterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartCluster());
    auto seeded = cluster_->Seed(std::string(R"({"users": [{"name": "developer", "password": ")") +
                                 kPassword + R"(", "projects": ["web", "api"]}]})");
    ASSERT_TRUE(seeded) << seeded.error().What();
    // The user starts with no kubeconfig at all: the home file is made by login.
    kubeconfig_ = sandbox_.Home() + "/.kube/config";
    sandbox_.SetEnv("KUBECONFIG", kubeconfig_);
    nick_ = "127-0-0-1:" + std::to_string(cluster_->Port());
  }

  RunResult Zevo(const std::vector<std::string>& args) { return sandbox_.Run(args); }
  kube::Config Written() const { return ReadKubeconfig(kubeconfig_); }
  std::string Token() const {
    kube::Config config = Written();
    auto user = config.auth_infos.find("developer/" + nick_);
    return user == config.auth_infos.end() ? "<no user entry>" : user->second.token;
  }
  std::string Project() const { return CurrentNamespace(Written()); }
  // Whether the cluster revoked an access token since the requests were cleared.
  bool TokenRevoked() const {
    for (const auto& r : cluster_->Requests()) {
      if (r.method == "DELETE" && r.path.find("/oauthaccesstokens/") != std::string::npos &&
          r.status == 200) {
        return true;
      }
    }
    return false;
  }

  std::string kubeconfig_;
  std::string nick_;
};

TEST_F(LoginStoryTest, LoginChooseProjectLogoutAndLoginAgain) {
  const std::string server = cluster_->BaseUrl();
  std::string first_token;
  {
    STEP("zevo project list before any login");
    RunResult r = Zevo({"project", "list"});
    EXPECT_EQ(r.status, 1) << SHOWN(r);
    EXPECT_THAT(r.err, HasSubstr("Please login to your server: \n\nzevo login "));
    EXPECT_FALSE(stdfs::exists(kubeconfig_));
  }
  {
    STEP("zevo login SERVER -u developer -p PASSWORD --certificate-authority CA");
    RunResult r = Zevo({"login", server, "-u", "developer", "-p", kPassword,
                        "--certificate-authority", cluster_->CaPath().string()});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, StartsWith("Connecting to the Halvoreen cluster\n\nLogin successful.\n\n"));
    EXPECT_THAT(r.out, HasSubstr("You have access to the following projects and can switch "
                                 "between them with 'zevo project set <project-name>':\n\n"
                                 "  * api\n    web\n\nUsing project \"api\".\n"));
    EXPECT_THAT(r.out, EndsWith("\nWelcome! See 'zevo help' to get started.\n"));
    // What the kubeconfig now holds: the cluster, the user's token, the
    // context on the chosen project; readable by this user only.
    kube::Config written = Written();
    EXPECT_EQ(written.current_context, "api/" + nick_ + "/developer");
    ASSERT_TRUE(written.clusters.contains(nick_));
    EXPECT_EQ(written.clusters.at(nick_).server, server);
    EXPECT_EQ(Project(), "api");
    first_token = Token();
    EXPECT_THAT(first_token, StartsWith("sha256~"));
    struct stat st {};
    ASSERT_EQ(stat(kubeconfig_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    // Neither the password nor the token is shown.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kPassword)));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(first_token)));
  }
  {
    STEP("zevo project list -v 9 after login");
    RunResult r = Zevo({"project", "list", "-v", "9"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr("ACTIVE     NAME\n*          api\n           web\n"));
    // Even the most detailed diagnostics keep the token out.
    EXPECT_THAT(r.err, HasSubstr("Authorization: Bearer"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(first_token)));
  }
  {
    STEP("zevo project set web");
    RunResult r = Zevo({"project", "set", "web"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_EQ(r.out, "Switched to project : web\n");
    EXPECT_EQ(Project(), "web");
    EXPECT_EQ(Token(), first_token);
  }
  {
    STEP("zevo logout");
    cluster_->ClearRequests();
    RunResult r = Zevo({"logout"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_EQ(r.out, "Logged \"developer\" out on \"" + server + "\"\n");
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(first_token)));
    EXPECT_TRUE(TokenRevoked());
    EXPECT_EQ(Token(), "");
    // The rest of the connection stays, so that the next login needs no server.
    EXPECT_EQ(Written().current_context, "api/" + nick_ + "/developer");
  }
  {
    STEP("zevo project list after logout");
    RunResult r = Zevo({"project", "list"});
    EXPECT_EQ(r.status, 1) << SHOWN(r);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, HasSubstr("Unauthorized"));
  }
  {
    STEP("zevo login on a terminal, answering the prompts");
    TerminalResult t = sandbox_.RunOnTerminal(
        {"login"}, {{"Username: ", "developer\n"}, {"Password: ", std::string(kPassword) + "\n"}});
    ASSERT_FALSE(t.timed_out) << t.screen;
    ASSERT_EQ(t.status, 0) << t.screen;
    // The server comes from the kubeconfig, and so does its certificate authority.
    EXPECT_THAT(t.screen, Not(HasSubstr("Server [")));
    EXPECT_THAT(t.screen, HasSubstr("Authentication required for " + server +
                                    " (halvoreen)\r\nUsername: developer\r\nPassword: "));
    EXPECT_THAT(t.screen, HasSubstr("Login successful."));
    EXPECT_THAT(t.screen, HasSubstr("Using project \"api\"."));
    EXPECT_THAT(t.screen, Not(HasSubstr("Welcome!")));
    // The password is not echoed; a new token is written and not shown.
    EXPECT_THAT(t.screen, Not(HasSubstr(kPassword)));
    const std::string token = Token();
    EXPECT_THAT(token, StartsWith("sha256~"));
    EXPECT_NE(token, first_token);
    EXPECT_THAT(t.screen, Not(HasSubstr(token)));
    EXPECT_EQ(Project(), "api");
  }
  {
    STEP("zevo project list after the second login");
    RunResult r = Zevo({"project", "list"});
    ASSERT_EQ(r.status, 0) << SHOWN(r);
    EXPECT_THAT(r.out, HasSubstr("*          api\n"));
  }
}

}  // namespace
}  // namespace zevo::testing
