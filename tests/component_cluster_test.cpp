// `zevo push` and `zevo delete` run as processes against the loopback fake
// cluster: the devfile road on the Kubernetes target and the classic road of
// builder-image components, and the `component` group around them.
#include "tests/cluster_fixture.h"
#include "tests/runtime_devfile.h"

namespace zevo::testing {
namespace {

const std::string kDevfile = RuntimeDevfile({.name = "nodejs",
                                             .image = "registry.invalid/node:12",
                                             .build = "npm install",
                                             .run = "npm start",
                                             .port = 3000});

class ComponentClusterTest : public ClusterTest {
 protected:
  void SetUp() override { StartPushCluster("comp"); }

  std::string Dir() const { return cwd_; }
  // The local configuration of the classic component `name` of application
  // app, a local source in its directory.
  void ConfigureWeb(const std::string& dir = "", const std::string& name = "web") {
    sandbox_.WriteFile((dir.empty() ? Dir() : dir) + "/.zevo/config.yaml",
                       classic::LocalConfig({.name = name, .type = "nodejs:10"}));
  }
  // The text of a file in the container of web's running pod; "" when missing.
  std::string InPod(const std::string& path) {
    return FileInPod(kNs, RunningPod(kNs, "deploymentconfig=web-app"), "web-app", path);
  }
};

TEST_F(ComponentClusterTest, ClassicPushCreatesThenSendsOnlyWhatChanged) {
  AddNodejsBuilderImage();
  ConfigureWeb();
  sandbox_.WriteFile(Dir() + "/server.js", "listen(8080)");
  sandbox_.WriteFile(Dir() + "/old.txt", "old");

  auto r = Run({"push"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* line :
       {"Validation\n", " ✓  Checking component", "\nConfiguration changes\n",
        "\nPushing to component web of type local\n", " ✓  Checking files for pushing"}) {
    EXPECT_THAT(r.out, HasSubstr(line));
  }
  EXPECT_THAT(r.out, EndsWith(" ✓  Changes successfully pushed to component\n"));
  ASSERT_TRUE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-app"));
  EXPECT_EQ(InPod("/tmp/src/server.js"), "listen(8080)");
  EXPECT_EQ(Assembles(), 1);
  const std::string index = sandbox_.ReadFile(Dir() + "/.zevo/zevo-file-index.json");
  EXPECT_THAT(index, HasSubstr("server.js"));

  // Unchanged: nothing is sent or built.
  cluster_->ClearExecs();
  r = Run({"component", "push"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" ✓  Checking file changes for pushing"));
  EXPECT_THAT(r.out, EndsWith(" ✓  No file changes detected, skipping build. Use the '-f' flag "
                              "to force the build.\n"));
  EXPECT_EQ(Assembles(), 0);

  // Forced: everything again (the folder made equal to the source), and the
  // index, consulted, stays as it was.
  r = Run({"push", "-f"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Assembles(), 1);
  EXPECT_EQ(sandbox_.ReadFile(Dir() + "/.zevo/zevo-file-index.json"), index);

  // A change and a deletion; an ignored file is neither sent nor recorded as a change.
  sandbox_.WriteFile(Dir() + "/server.js", "listen(9090)");
  stdfs::remove(Dir() + "/old.txt");
  sandbox_.WriteFile(Dir() + "/notes.log", "scratch");
  r = Run({"push", "--ignore", "*.log"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(InPod("/tmp/src/server.js"), "listen(9090)");
  EXPECT_FALSE(stdfs::exists(cluster_->SandboxPath(kNs, RunningPod(kNs, "deploymentconfig=web-app"),
                                                   "web-app", "/tmp/src/old.txt")));
  EXPECT_EQ(InPod("/tmp/src/notes.log"), "");
  EXPECT_EQ(Assembles(), 2);

  // The same through --context from the parent directory.
  sandbox_.WriteFile(Dir() + "/server.js", "listen(7070)");
  sandbox_.WriteFile(Dir() + "/more.log", "scratch");
  r = Run({"push", "--context", "comp", "--ignore", "*.log"}, "", sandbox_.Root());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(InPod("/tmp/src/server.js"), "listen(7070)");
  EXPECT_EQ(InPod("/tmp/src/more.log"), "");
  EXPECT_EQ(Assembles(), 3);

  // Only the configuration: nothing is uploaded.
  cluster_->ClearExecs();
  r = Run({"push", "--config"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nConfiguration changes\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Pushing to component")));
  EXPECT_EQ(Assembles(), 0);

  // The indexer's failure ends its step with the failure mark (the ignore
  // rules come from .zevoignore, the indexer cannot add its entry to .gitignore).
  sandbox_.WriteFile(Dir() + "/.zevoignore", "*.log\n");
  stdfs::remove(Dir() + "/.gitignore");
  stdfs::create_directories(Dir() + "/.gitignore");
  r = Run({"push"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr(" ✗  Checking file changes for pushing"));
  EXPECT_THAT(r.out, Not(HasSubstr(" ✓  Checking file changes for pushing")));
  EXPECT_NE(r.err, "");
}

// A source location below the component directory is found from wherever
// the push runs: it is read relative to the component, not the shell.
TEST_F(ComponentClusterTest, ClassicPushThroughContextFindsASourceBelowTheComponent) {
  AddNodejsBuilderImage();
  ConfigureWeb();
  std::string config = sandbox_.ReadFile(Dir() + "/.zevo/config.yaml");
  config.replace(config.find("SourceLocation: ./"), 18, "SourceLocation: site");
  sandbox_.WriteFile(Dir() + "/.zevo/config.yaml", config);
  sandbox_.WriteFile(Dir() + "/site/index.html", "hello");

  auto r = Run({"push", "--context", "comp"}, "", sandbox_.Root());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(InPod("/tmp/src/index.html"), "hello");

  // A location that is missing is still refused, naming it.
  config.replace(config.find("SourceLocation: site"), 20, "SourceLocation: gone");
  sandbox_.WriteFile(Dir() + "/.zevo/config.yaml", config);
  EXPECT_THAT(Run({"push", "--context", "comp"}, "", sandbox_.Root()), FailsWith("gone"));
}

TEST_F(ComponentClusterTest, ClassicPushRefusalsAndConfigSetNow) {
  AddNodejsBuilderImage();
  ConfigureWeb();
  sandbox_.WriteFile(Dir() + "/server.js", "listen(8080)");

  // Only the source of a component the cluster does not have: refused.
  auto r = Run({"push", "--source"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr(" ✗  Checking component"));
  EXPECT_THAT(r.err, HasSubstr("Component web does not exist and hence cannot push only source. "
                               "Please use `zevo push` without any flags or with both `--source` "
                               "and `--config` flags"));
  EXPECT_FALSE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-app"));

  // A type the catalog lacks fails validation with the hint.
  sandbox_.WriteFile(Dir() + "/.zevo/config.yaml",
                     classic::LocalConfig({.name = "web", .type = "ruby"}));
  r = Run({"push"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Run 'zevo catalog list components' for a list of supported "
                               "component types"));
  EXPECT_THAT(r.err, HasSubstr("Invalid component type ruby, "));

  // config set --now writes the file, then creates and pushes the component.
  ConfigureWeb();
  r = Run({"config", "set", "--env", "GREETING=hi", "--now"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Environment variables were successfully updated"));
  EXPECT_THAT(r.out, EndsWith(" ✓  Changes successfully pushed to component\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("zevo push --config")));
  auto dc = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-app");
  ASSERT_TRUE(dc);
  EXPECT_THAT((*dc)["spec"]["template"]["spec"]["containers"][0]["env"].dump(),
              HasSubstr(R"({"name":"GREETING","value":"hi"})"));
  EXPECT_EQ(InPod("/tmp/src/server.js"), "listen(8080)");

  // A project the configuration names is made when missing.
  ConfigureWeb(sandbox_.Root() + "/other", "api");
  sandbox_.WriteFile(
      sandbox_.Root() + "/other/.zevo/config.yaml",
      classic::LocalConfig({.name = "api", .project = "fresh", .type = "nodejs:10"}));
  sandbox_.WriteFile(sandbox_.Root() + "/other/main.js", "1");
  r = Run({"push"}, "", sandbox_.Root() + "/other");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(cluster_->Get("", "namespaces", "", "fresh"));
  EXPECT_TRUE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", "fresh", "api-app"));
}

TEST_F(ComponentClusterTest, ClassicDeleteShowsAsksUnlinksAndCleansUp) {
  ConfigureWeb();
  Put(classic::Component(kNs, "web", "app", "nodejs", {{"data", "/data"}}));
  Put(classic::Claim(kNs, "data", "web", "app", "1Gi"));
  Put(classic::Route(kNs, "site", "web", "app", 8080));
  // api is linked to web's port 8080 through web's link secret.
  fc::json api = classic::Component(kNs, "api", "app");
  api["spec"]["template"]["spec"]["containers"][0]["envFrom"] =
      fc::json::array({{{"secretRef", {{"name", "web-app-8080"}}}}});
  Put(api);
  Put({{"apiVersion", "v1"},
       {"kind", "Secret"},
       {"metadata",
        {{"name", "web-app-8080"},
         {"namespace", kNs},
         {"labels", {{"app.kubernetes.io/instance", "web"}, {"app.kubernetes.io/part-of", "app"}}},
         {"annotations", {{"component-port", "8080"}}}}}});

  // A named component must be one of the application's.
  auto r = Run({"delete", "ghost", "-f"});
  EXPECT_THAT(r, FailsWith("Component ghost does not exist in application app"));

  // A "no" is an error, and --all then deletes nothing either.
  r = Run({"delete", "--all"}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("This component has following urls that will be deleted with "
                               "component\nURL named site with host "));
  EXPECT_THAT(r.out, HasSubstr(" having protocol http at port 8080\n"));
  EXPECT_THAT(r.out, HasSubstr("This component has following storages which will be deleted "
                               "with the component\nStorage data of size 1Gi\n"));
  EXPECT_THAT(r.out, HasSubstr("Are you sure you want to delete web from app?"));
  EXPECT_THAT(r.err, HasSubstr("Aborting deletion of component: web"));
  EXPECT_TRUE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-app"));
  EXPECT_TRUE(stdfs::exists(Dir() + "/.zevo/config.yaml"));

  r = Run({"delete", "-f", "--wait"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" ✓  Unlinked component \"web\" from component \"api\" for "
                               "secret \"web-app-8080\"\n"));
  EXPECT_THAT(r.out, EndsWith(" ✓  Component web from application app has been deleted\n"));
  EXPECT_FALSE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "web-app"));
  auto linked = cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "api-app");
  ASSERT_TRUE(linked);
  EXPECT_THAT((*linked)["spec"]["template"]["spec"]["containers"][0].dump(),
              Not(HasSubstr("web-app-8080")));
  EXPECT_TRUE(stdfs::exists(Dir() + "/.zevo/config.yaml"));

  // Another component named from this directory: it goes, this directory's
  // settings and file index stay.
  sandbox_.WriteFile(Dir() + "/.zevo/zevo-file-index.json", "{}");
  r = Run({"delete", "api", "-f", "-a"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Component api from application app has been deleted"));
  EXPECT_THAT(r.out, Not(HasSubstr("Config for the Component")));
  EXPECT_THAT(r.err, HasSubstr("The local configuration in ./ is not that of component api: "
                               "it is kept"));
  EXPECT_FALSE(cluster_->Get("apps.halvoreen.io", "deploymentconfigs", kNs, "api-app"));
  EXPECT_TRUE(stdfs::exists(Dir() + "/.zevo/config.yaml"));
  EXPECT_TRUE(stdfs::exists(Dir() + "/.zevo/zevo-file-index.json"));

  // Gone from the cluster: only reported; --all then removes the local settings.
  r = Run({"delete", "--all"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Component web does not exist on the cluster"));
  EXPECT_THAT(r.out, HasSubstr("Are you sure you want to delete local config for web?"));
  EXPECT_THAT(r.out, EndsWith(" ✓  Config for the Component web has been deleted\n"));
  EXPECT_FALSE(stdfs::exists(Dir() + "/.zevo"));
}

TEST_F(ComponentClusterTest, GroupAndShortcuts) {
  auto r = Run({"component"});
  EXPECT_THAT(r, FailsWith("Subcommand not found, use one of the available commands: "));
  EXPECT_THAT(r.out, IsEmpty());

  r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("\n  component   Manage components ("));
  // The shortcuts stand among the component shortcuts of the root help.
  const std::size_t shortcuts = r.out.find("Component Shortcuts:");
  ASSERT_NE(shortcuts, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  push ", shortcuts), std::string::npos);
  EXPECT_NE(r.out.find("  delete ", shortcuts), std::string::npos);

  // The same constructor behind both forms, each with its own path.
  EXPECT_THAT(Run({"push", "--help"}).out, HasSubstr("  zevo push my-component --context"));
  EXPECT_THAT(Run({"component", "push", "--help"}).out,
              HasSubstr("  zevo component push my-component --context"));
  EXPECT_THAT(Run({"component", "delete", "--help"}).out,
              HasSubstr("  zevo component delete frontend --all"));

  // The devfile flags exist in experimental mode only.
  EXPECT_THAT(Run({"push", "--devfile", "x.yaml"}), FailsWith("unknown flag: --devfile"));
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  for (const char* flag : {"--devfile", "--namespace", "--build-command", "--run-command"}) {
    EXPECT_THAT(Run({"push", "--help"}).out, HasSubstr(flag));
  }
  EXPECT_THAT(Run({"delete", "--help"}).out, HasSubstr("--devfile"));

  // -o json is refused: neither command writes machine-readable output.
  EXPECT_THAT(Run({"push", "-o", "json"}),
              FailsWith("Machine readable output is not yet implemented for this command"));
}

TEST_F(ComponentClusterTest, DevfilePushAndDeleteOnKubernetes) {
  sandbox_.SetEnv("ZEVO_EXPERIMENTAL", "true");
  sandbox_.WriteFile(Dir() + "/devfile.yaml", kDevfile);
  sandbox_.WriteFile(Dir() + "/.zevo/env/env.yaml",
                     "ComponentSettings:\n  Name: app\n  Namespace: myproject\n");
  sandbox_.WriteFile(Dir() + "/server.js", "console.log(1)\n");

  auto r = Run({"push"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, EndsWith("\n\nPushing devfile component app\n"
                              " ✓  Changes successfully pushed to component\n"));
  ASSERT_TRUE(cluster_->Get("apps", "deployments", kNs, "app"));
  const std::string pod = RunningPod(kNs, "component=app");
  ASSERT_NE(pod, "");
  EXPECT_EQ(FileInPod(kNs, pod, "runtime", "/projects/server.js"), "console.log(1)\n");

  r = Run({"push"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("No file changes detected, skipping build."));

  // This road deletes the directory's own component only: another name is
  // refused before anything goes.
  EXPECT_THAT(Run({"delete", "other", "-f", "--all"}),
              FailsWith("cannot delete \"other\": the devfile component of this "
                        "directory is \"app\""));
  EXPECT_TRUE(cluster_->Get("apps", "deployments", kNs, "app"));
  EXPECT_TRUE(stdfs::exists(Dir() + "/.zevo/env/env.yaml"));

  r = Run({"delete", "app", "-f"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" ✓  Deleting devfile component app"));
  EXPECT_THAT(r.out, EndsWith(" ✓  Successfully deleted component\n"));
  EXPECT_TRUE(cluster_->WaitFor("apps", "deployments", kNs, "app",
                                [](const auto& d) { return !d.has_value(); }));

  // A failure other than absence: an error, and the environment file stays.
  sandbox_.WriteFile(Dir() + "/devfile.yaml", "apiVersion: 1.0.0\ncomponents: [\n");
  EXPECT_THAT(Run({"delete", "-f", "--all"}),
              FailsWith("error occurred while deleting component, cause: "));
  EXPECT_TRUE(stdfs::exists(Dir() + "/.zevo/env/env.yaml"));

  // Nothing left on the cluster is what a deletion is after: said, and
  // --all still removes the local settings.
  sandbox_.WriteFile(Dir() + "/devfile.yaml", kDevfile);
  r = Run({"delete", "-f", "--all"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("Component app was not found on the cluster: nothing was deleted there"));
  EXPECT_THAT(r.out, HasSubstr("Successfully deleted env file"));
  EXPECT_FALSE(stdfs::exists(Dir() + "/.zevo/env/env.yaml"));
}

}  // namespace
}  // namespace zevo::testing
