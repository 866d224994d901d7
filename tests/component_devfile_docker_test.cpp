// `zevo push` and `zevo delete` of a devfile component on the local Docker
// engine, run as processes (experimental mode, push target "docker"). Images
// come from the loopback registry only: ZEVO_TEST_RUNTIME_IMAGE and
// ZEVO_TEST_BOOTSTRAP_IMAGE, built by scripts/services/docker/devfile-images.sh
// (run here when they are not set). Components are named
// "zevoproc-<pid>-<n>"; their containers and volumes are removed afterwards.
// Without an engine the tests skip, unless ZEVO_TEST_DOCKER=required.

#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "tests/docker_engine.h"
#include "tests/docker_fixture.h"

namespace zevo::testing {
namespace {

class DevfileDockerProcessTest : public DockerProcessTest {
 protected:
  // A component directory `dir` (relative to the sandbox) holding the
  // devfile, an environment file naming a fresh component, and index.html.
  std::string NewComponent(const std::string& dir) {
    const std::string name = WriteComponent(dir, "zevoproc",
                                            RuntimeDevfile({.name = "app",
                                                            .image = engine_.RuntimeImage(),
                                                            .build = "echo built >> /tmp/builds",
                                                            .run = "httpd -f -p 8080 -h /projects",
                                                            .port = 8080}));
    sandbox_.WriteFile(dir + "/index.html", "hello\n");
    return name;
  }

  RunResult Zevo(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& input = "") {
    return sandbox_.Run(args, input, cwd, std::chrono::seconds(180));
  }
};

// A push killed where an interrupted step leaves something behind: the
// supervisor volume just created (nothing copied yet), its copy ended but not
// marked complete, the containers started but no command run (with its own
// command the runtime has no supervisor yet). The next push mends it and the
// run command serves the page.
TEST_F(DevfileDockerProcessTest, APushKilledOnTheWayIsMendedByTheNext) {
  const struct {
    std::string moment;
    std::vector<std::string> command;
  } cases[] = {
      {"supervisord-volume-created", {}},
      {"bootstrap-copied", {}},
      {"component-containers-started", {"sleep", "100000"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    const std::string dir = sandbox_.Root() + "/kill" + std::to_string(++n);
    const std::string tag =
        engine_.NewBootstrapTag("kill-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    tags_.push_back(tag);
    sandbox_.SetEnv("ZEVO_BOOTSTRAPPER_IMAGE", tag);
    const std::string name = WriteComponent("kill" + std::to_string(n), "zevoproc",
                                            RuntimeDevfile({.name = "app",
                                                            .image = engine_.RuntimeImage(),
                                                            .build = "true",
                                                            .run = "httpd -f -p 8080 -h /projects",
                                                            .port = 8080,
                                                            .command = c.command}));
    sandbox_.WriteFile(dir + "/index.html", "hello\n");

    sandbox_.SetEnv("ZEVO_TEST_KILL_AT", c.moment);
    auto r = Zevo({"push"}, dir);
    EXPECT_EQ(r.status, 128 + 9) << r.out << r.err;
    sandbox_.SetEnv("ZEVO_TEST_KILL_AT", "");
    // What the killed push left counts as abandoned at once, not as another
    // zevo's work in progress.
    sandbox_.SetEnv("ZEVO_TEST_BOOTSTRAP_GRACE", "0");
    r = Zevo({"push"}, dir);
    sandbox_.SetEnv("ZEVO_TEST_BOOTSTRAP_GRACE", "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string id = Container(name);
    ASSERT_NE(id, "");
    // The server starts after the push returned: asked for at most 30 s.
    EXPECT_EQ(InContainer(id,
                          "for i in $(seq 300); do wget -qO- http://127.0.0.1:8080/index.html "
                          "2>/dev/null && exit; sleep 0.1; done"),
              "hello\n")
        << r.out << r.err;
    // Only the complete supervisor volume of that tag is left, and no
    // bootstrap container.
    const std::string version = "label=version=" + tag.substr(tag.rfind(':') + 1);
    EXPECT_EQ(Lines(Docker({"volume", "ls", "-q", "--filter", version})).size(), 1u);
    EXPECT_EQ(Docker({"ps", "-aq", "--filter", version}), "");
  }
}

TEST_F(DevfileDockerProcessTest, PushUnchangedChangeAndDelete) {
  const std::string name = NewComponent("comp");
  const std::string dir = sandbox_.Root() + "/comp";

  auto r = Zevo({"push"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("Creating Docker resources for component " + name));
  // The adapter's progress comes first, the command's own lines last.
  EXPECT_THAT(r.out, EndsWith("\n\nPushing devfile component " + name +
                              "\n ✓  Changes successfully pushed to component\n"));
  EXPECT_LT(r.out.find(" ✓  Executing devrun command"), r.out.find("Pushing devfile component"));
  std::string id = Container(name);
  ASSERT_NE(id, "");
  EXPECT_EQ(InContainer(id, "cat /projects/index.html"), "hello\n");
  EXPECT_EQ(InContainer(id, "cat /tmp/builds"), "built\n");

  r = Zevo({"push"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("No file changes detected, skipping build."));
  EXPECT_EQ(Container(name), id);
  EXPECT_EQ(InContainer(id, "cat /tmp/builds"), "built\n");

  sandbox_.WriteFile(dir + "/index.html", "changed\n");
  sandbox_.WriteFile(dir + "/more/page.html", "page\n");
  r = Zevo({"component", "push"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Changes successfully pushed to component"));
  EXPECT_EQ(InContainer(id, "cat /projects/index.html /projects/more/page.html"),
            "changed\npage\n");
  EXPECT_EQ(InContainer(id, "cat /tmp/builds"), "built\nbuilt\n");

  // Command names are matched in lower case; -f runs them without changes.
  r = Zevo({"push", "-f", "--build-command", "DevBuild", "--run-command", "DEVRUN"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(InContainer(id, "cat /tmp/builds"), "built\nbuilt\nbuilt\n");

  // A "no" deletes nothing, fails and keeps the environment file.
  r = Zevo({"delete", "--all"}, dir, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out,
              HasSubstr("Are you sure you want to delete the devfile component: " + name + "?"));
  EXPECT_THAT(r.err, HasSubstr("Aborting deletion of component"));
  EXPECT_EQ(Container(name), id);
  EXPECT_TRUE(stdfs::exists(dir + "/.zevo/env/env.yaml"));

  r = Zevo({"delete", "-f"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" ✓  Deleting devfile component " + name));
  EXPECT_THAT(r.out, EndsWith(" ✓  Successfully deleted component\n"));
  EXPECT_EQ(Docker({"ps", "-aq", "--filter", "label=component=" + name}), "");
  EXPECT_TRUE(stdfs::exists(dir + "/.zevo/env/env.yaml"));

  // What is gone is what a deletion is after: said, and -a -f still removes
  // the environment file.
  r = Zevo({"delete", "-f", "-a"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Component " + name +
                               " was not found on the Docker engine: nothing was deleted there"));
  EXPECT_THAT(r.out, HasSubstr("Successfully deleted env file"));
  EXPECT_FALSE(stdfs::exists(dir + "/.zevo/env/env.yaml"));
}

TEST_F(DevfileDockerProcessTest, ContextNamesTheComponentDirectoryFromElsewhere) {
  const std::string name = NewComponent("work/comp");
  sandbox_.WriteFile("work/outside.txt", "not part of the component\n");
  // A working directory with an environment file of its own, naming another
  // component, must not steer the push or the deletion.
  sandbox_.WriteFile("elsewhere/.zevo/env/env.yaml", "ComponentSettings:\n  Name: other\n");
  const std::string cwd = sandbox_.Root() + "/elsewhere";

  auto r = Zevo({"push", "--context", "../work/comp"}, cwd);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Pushing devfile component " + name));
  const std::string id = Container(name);
  ASSERT_NE(id, "");
  const std::string listing = InContainer(id, "cd /projects && ls -A");
  EXPECT_THAT(listing, HasSubstr("index.html"));
  EXPECT_THAT(listing, Not(HasSubstr("outside.txt")));
  EXPECT_THAT(listing, Not(HasSubstr("comp")));
  EXPECT_TRUE(stdfs::exists(sandbox_.Root() + "/work/comp/.zevo/zevo-file-index.json"));
  EXPECT_FALSE(stdfs::exists(sandbox_.Root() + "/work/.zevo"));

  r = Zevo({"delete", "--context", "../work/comp", "--all"}, cwd, "y\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("Are you sure you want to delete the devfile component: " + name + "?"));
  EXPECT_THAT(r.out, HasSubstr("Successfully deleted env file"));
  EXPECT_EQ(Docker({"ps", "-aq", "--filter", "label=component=" + name}), "");
  EXPECT_FALSE(stdfs::exists(sandbox_.Root() + "/work/comp/.zevo"));
  EXPECT_TRUE(stdfs::exists(cwd + "/.zevo/env/env.yaml"));
}

// `url` on the Docker target: a URL binds a local port of 127.0.0.1 to the
// component port, and nothing asks a cluster (the kubeconfig does not exist).
TEST_F(DevfileDockerProcessTest, URLsBindLocalPortsWithoutACluster) {
  const std::string name = NewComponent("urls");
  const std::string dir = sandbox_.Root() + "/urls";
  sandbox_.SetEnv("KUBECONFIG", sandbox_.Root() + "/no-kubeconfig");
  auto exposed_port = [](const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("with exposed port: (\\d+)")) ? m[1].str() : "";
  };

  auto r = Zevo({"url", "create"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string first = "local-" + name + "-8080";
  EXPECT_THAT(r.out, HasSubstr("URL " + first + " created for component: " + name));
  const std::string port = exposed_port(r.out);
  ASSERT_NE(port, "");

  r = Zevo({"url", "list"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Found the following URLs for component " + name));
  EXPECT_THAT(r.out, HasSubstr(first + "     http://127.0.0.1:" + port + "     8080     " + port));
  r = Zevo({"url", "describe", first}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("http://127.0.0.1:" + port));
  r = Zevo({"-o", "json", "url", "describe", first}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"host\": \"127.0.0.1:" + port + "\""));
  EXPECT_THAT(Zevo({"url", "describe", "nope"}, dir), FailsWith("the url nope does not exist"));

  // Port 8080 already has an exposed port: "no" keeps everything.
  const std::string env_before = sandbox_.ReadFile(dir + "/.zevo/env/env.yaml");
  r = Zevo({"url", "create", "web", "--port", "8080"}, dir, "n\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Port 8080 already has an exposed port " + port +
                               " set for it. Do you want to override the exposed port"));
  EXPECT_THAT(r.out, HasSubstr("Aborted by the user"));
  EXPECT_EQ(sandbox_.ReadFile(dir + "/.zevo/env/env.yaml"), env_before);

  // "yes" replaces the entry.
  r = Zevo({"url", "create", "web", "--port", "8080"}, dir, "y\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string second = exposed_port(r.out);
  ASSERT_NE(second, "");
  const std::string env = sandbox_.ReadFile(dir + "/.zevo/env/env.yaml");
  EXPECT_THAT(env, HasSubstr("Name: web"));
  EXPECT_THAT(env, Not(HasSubstr(first)));

  // A Kubernetes entry of that name belongs to the other target.
  sandbox_.WriteFile(dir + "/.zevo/env/env.yaml",
                     env + "  - Name: kube\n    Port: 8080\n    host: h.test\n");
  EXPECT_THAT(Zevo({"url", "create", "kube", "--port", "8080", "-f"}, dir),
              FailsWith("the url kube already exists for a different push target"));
  sandbox_.WriteFile(dir + "/.zevo/env/env.yaml", env);

  // The push binds the exposed port on 127.0.0.1.
  r = Zevo({"push"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string id = Container(name);
  ASSERT_NE(id, "");
  EXPECT_THAT(Docker({"port", id, "8080/tcp"}), HasSubstr("127.0.0.1:" + second));

  r = Zevo({"url", "delete", "web", "-f"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("URL web removed from the env file"));
  EXPECT_THAT(Zevo({"url", "list"}, dir), FailsWith("no URLs found for component " + name));
}

}  // namespace
}  // namespace zevo::testing
