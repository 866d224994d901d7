// The most detailed traces (-v 9) of the commands that handle credentials
// and secret values, run as a user runs them against the loopback fake
// cluster: a login with a password, a classic component with an environment
// variable pushed, a service created with a parameter, linked, described and
// the component updated, and a devfile component with an environment pushed
// to the cluster. No step may show the password, the token, an environment
// value, a secret's value or a service parameter's value; their names stay.
#include "lib/base/strings.h"
#include "pkg/testingutil/httpserver/server.h"
#include "tests/cluster_fixture.h"
#include "tests/devfile_registry.h"
#include "tests/story_steps.h"

namespace zevo::testing {
namespace {

namespace hs = zevo::testingutil::httpserver;

constexpr const char* kPassword = "pw-5c1e9a-secret";
constexpr const char* kEnvValue = "envvalue-7f3a0b";
constexpr const char* kParamValue = "paramvalue-91c2d4";
constexpr const char* kDevfileEnvValue = "devfile-envvalue-3d1e88";

class TraceSecretsTest : public ClusterTest {
 protected:
  void Start(fc::Options options, ClusterContents contents) {
    ASSERT_NO_FATAL_FAILURE(StartCluster(options, contents));
    auto seeded = cluster_->Seed(std::string(R"({"users": [{"name": "developer", "password": ")") +
                                 kPassword + R"("}]})");
    ASSERT_TRUE(seeded) << seeded.error().What();
    // The user's own kubeconfig, which names the cluster's authority.
    kubeconfig_ = sandbox_.Home() + "/.kube/config";
    stdfs::create_directories(stdfs::path(kubeconfig_).parent_path());
    stdfs::copy_file(cluster_->KubeconfigPath(), kubeconfig_);
    sandbox_.SetEnv("KUBECONFIG", kubeconfig_);
    dir_ = sandbox_.Root() + "/web";
    stdfs::create_directories(dir_);
    secrets_ = {kPassword, kEnvValue, kParamValue, kDevfileEnvValue, cluster_->Token()};
  }

  // Runs `args` at -v 9 and checks that it succeeded and showed no secret.
  // `shows_environment`: the command's own output is the component's
  // settings, its environment included, which the user asked to see; the
  // trace still shows none of it.
  RunResult Traced(std::vector<std::string> args, bool shows_environment = false) {
    args.insert(args.end(), {"-v", "9"});
    RunResult r = sandbox_.Run(args, RunOptions{.cwd = dir_, .timeout = std::chrono::seconds(120)});
    EXPECT_EQ(r.status, 0) << SHOWN(r);
    // The kubeconfig's token may have changed (the login makes a new one).
    std::vector<std::string> all = secrets_;
    if (auto config = kube::LoadFile(kubeconfig_); config) {
      for (const auto& [name, user] : config->auth_infos) {
        if (!user.token.empty()) all.push_back(user.token);
      }
    }
    for (const auto& secret : all) {
      EXPECT_THAT(r.err, Not(HasSubstr(secret))) << "traced: " << secret;
      if (shows_environment && (secret == kEnvValue || secret == kDevfileEnvValue)) continue;
      EXPECT_THAT(r.out, Not(HasSubstr(secret))) << "shown: " << secret;
    }
    return r;
  }

  std::string kubeconfig_;
  std::string dir_;
  std::vector<std::string> secrets_;
};

TEST_F(TraceSecretsTest, LoginAndTheClassicRoad) {
  ASSERT_NO_FATAL_FAILURE(Start(PushOptions(Road::kClassic), ClusterContents::kSample));
  sandbox_.WriteFile(dir_ + "/server.js", "listen(8080)\n");
  {
    STEP("login -u developer -p PASSWORD -v 9");
    RunResult r = Traced({"login", cluster_->BaseUrl(), "-u", "developer", "-p", kPassword});
    EXPECT_THAT(r.out, HasSubstr("Login successful."));
    EXPECT_THAT(r.err, HasSubstr("Authorization: Bearer <masked>"));
  }
  {
    STEP("project create shop -v 9");
    Traced({"project", "create", "shop"});
  }
  {
    STEP("create nodejs web --app store --env DB_PASSWORD=VALUE -v 9");
    Traced({"create", "nodejs", "web", "--app", "store", "--env",
            std::string("DB_PASSWORD=") + kEnvValue});
  }
  {
    STEP("push -v 9");
    RunResult r = Traced({"push"});
    // The variable's name is still there to see.
    EXPECT_THAT(r.err, HasSubstr("DB_PASSWORD"));
  }
  {
    STEP("service create mysql-persistent db -p MYSQL_USER=VALUE -w -v 9");
    Traced({"service", "create", "mysql-persistent", "db", "-p",
            std::string("MYSQL_USER=") + kParamValue, "-w"});
    auto secret = cluster_->Get("", "secrets", "shop", "db");
    ASSERT_TRUE(secret);
    for (const auto& [key, value] : (*secret)["data"].items()) {
      secrets_.push_back(value.get<std::string>());
      if (auto decoded = Base64Decode(value.get<std::string>()); decoded && decoded->size() > 3) {
        secrets_.push_back(*decoded);
      }
    }
  }
  {
    STEP("link db -v 9");
    Traced({"link", "db"});
  }
  {
    STEP("describe -v 9");
    Traced({"describe"}, true);
  }
  {
    STEP("config set --env DB_PASSWORD=VALUE, then update --local ./ and push -v 9");
    Traced({"config", "set", "--env", std::string("OTHER=") + kEnvValue});
    Traced({"update", "--local", "./"});
    Traced({"push"});
  }
}

TEST_F(TraceSecretsTest, TheDevfileRoadOnTheCluster) {
  ASSERT_NO_FATAL_FAILURE(Start(PushOptions(Road::kDevfile), ClusterContents::kEmpty));
  std::string devfile = WebPageDevfile("registry.invalid/web-runtime:1", "date > /data/built");
  const std::string limit = "    memoryLimit: 64Mi\n";
  devfile.replace(
      devfile.find(limit), limit.size(),
      limit + "    env:\n      - name: DEVFILE_SECRET\n        value: " + kDevfileEnvValue + "\n");
  hs::Server registry;
  ServeDevfiles(registry, {{"web", "Web page", "A web page", devfile}});
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  sandbox_.SetEnv("ZEVO_PUSH_TARGET", "kube");
  sandbox_.SetEnv("ZEVO_DEVFILE_REGISTRIES", registry.URL());
  sandbox_.WriteFile(dir_ + "/index.html", "hello\n");
  {
    STEP("create web api -v 9");
    Traced({"create", "web", "api"});
  }
  {
    STEP("push -v 9");
    RunResult r = Traced({"push"});
    EXPECT_THAT(r.err, HasSubstr("DEVFILE_SECRET"));
  }
}

}  // namespace
}  // namespace zevo::testing
