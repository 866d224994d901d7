// `zevo push` and `zevo delete` run as processes against the loopback fake
// cluster: the devfile road on the Kubernetes target and the classic road of
// builder-image components, and the `component` group around them.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/testingutil/fakecluster/fake_cluster.h"
#include "tests/harness.h"

namespace zevo::testing {
namespace {

namespace fc = zevo::testingutil::fakecluster;
namespace stdfs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kNs = "myproject";

constexpr const char* kDevfile = R"(apiVersion: 1.0.0
metadata:
  name: nodejs
components:
  - type: dockerimage
    alias: runtime
    image: registry.invalid/node:12
    memoryLimit: 512Mi
    mountSources: true
    endpoints:
      - name: http-3000
        port: 3000
commands:
  - name: devbuild
    actions:
      - type: exec
        component: runtime
        command: npm install
        workdir: /projects
  - name: devrun
    actions:
      - type: exec
        component: runtime
        command: npm start
        workdir: /projects
)";

class ComponentClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fc::Options options;
    options.namespace_name = kNs;
    options.work_dir = stdfs::path(sandbox_.Root()) / "cluster";
    cluster_ = std::make_unique<fc::FakeCluster>(options);
    auto started = cluster_->Start();
    ASSERT_TRUE(started) << started.error().What();
    sandbox_.SetEnv("KUBECONFIG", cluster_->KubeconfigPath().string());
    sandbox_.SetEnv("ZEVO_PUSH_TARGET", "kube");
    stdfs::create_directories(Dir());
  }
  void TearDown() override {
    if (cluster_) cluster_->Stop();
  }

  std::string Dir() const { return sandbox_.Root() + "/comp"; }
  RunResult Zevo(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "") {
    return sandbox_.Run(args, input, cwd.empty() ? Dir() : cwd, std::chrono::seconds(120));
  }
  std::string RunningPod(const std::string& selector) {
    for (const auto& pod : cluster_->List("", "pods", kNs, selector)) {
      if (pod["status"].value("phase", "") == "Running") return pod["metadata"]["name"];
    }
    return "";
  }

  Sandbox sandbox_;
  std::unique_ptr<fc::FakeCluster> cluster_;
};

TEST_F(ComponentClusterTest, GroupAndShortcuts) {
  auto r = Zevo({"component"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Subcommand not found, use one of the available commands: "));
  EXPECT_THAT(r.out, IsEmpty());

  r = Zevo({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("\n  component   Manage components ("));
  // The shortcuts stand among the component shortcuts of the root help.
  const std::size_t shortcuts = r.out.find("Component Shortcuts:");
  ASSERT_NE(shortcuts, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  push ", shortcuts), std::string::npos);
  EXPECT_NE(r.out.find("  delete ", shortcuts), std::string::npos);

  // The same constructor behind both forms, each with its own path.
  EXPECT_THAT(Zevo({"push", "--help"}).out, HasSubstr("  zevo push my-component --context"));
  EXPECT_THAT(Zevo({"component", "push", "--help"}).out,
              HasSubstr("  zevo component push my-component --context"));
  EXPECT_THAT(Zevo({"component", "delete", "--help"}).out,
              HasSubstr("  zevo component delete frontend --all"));

  // The devfile flags exist in experimental mode only.
  r = Zevo({"push", "--devfile", "x.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("unknown flag: --devfile"));
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  for (const char* flag : {"--devfile", "--namespace", "--build-command", "--run-command"}) {
    EXPECT_THAT(Zevo({"push", "--help"}).out, HasSubstr(flag));
  }
  EXPECT_THAT(Zevo({"delete", "--help"}).out, HasSubstr("--devfile"));

  // -o json is refused: neither command writes machine-readable output.
  r = Zevo({"push", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Machine readable output is not yet implemented for this command"));
}

TEST_F(ComponentClusterTest, DevfilePushAndDeleteOnKubernetes) {
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  sandbox_.WriteFile(Dir() + "/devfile.yaml", kDevfile);
  sandbox_.WriteFile(Dir() + "/.zevo/env/env.yaml",
                     "ComponentSettings:\n  Name: app\n  Namespace: myproject\n");
  sandbox_.WriteFile(Dir() + "/server.js", "console.log(1)\n");

  auto r = Zevo({"push"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, EndsWith("\n\nPushing devfile component app\n"
                              " ✓  Changes successfully pushed to component\n"));
  ASSERT_TRUE(cluster_->Get("apps", "deployments", kNs, "app"));
  const std::string pod = RunningPod("component=app");
  ASSERT_NE(pod, "");
  std::ifstream synced(cluster_->SandboxPath(kNs, pod, "runtime", "/projects/server.js"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(synced), {}), "console.log(1)\n");

  r = Zevo({"push"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("No file changes detected, skipping build."));

  r = Zevo({"delete", "-f"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" ✓  Deleting devfile component app"));
  EXPECT_THAT(r.out, EndsWith(" ✓  Successfully deleted component\n"));
  EXPECT_TRUE(cluster_->WaitFor("apps", "deployments", kNs, "app",
                                [](const auto& d) { return !d.has_value(); }));

  // Nothing left to delete: an error, and the environment file stays.
  r = Zevo({"delete", "-f", "--all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("error occurred while deleting component, cause: "));
  EXPECT_TRUE(stdfs::exists(Dir() + "/.zevo/env/env.yaml"));
}

}  // namespace
}  // namespace zevo::testing
