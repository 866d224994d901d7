// The Docker component adapter against the real local engine. Images come
// from the loopback registry only: ZEVO_TEST_RUNTIME_IMAGE and
// ZEVO_TEST_BOOTSTRAP_IMAGE (scripts/services/docker/devfile-images.sh, run
// here when they are not set). Every component a test pushes is named
// "zevotest-<pid>-<n>"; its containers and volumes are removed by that label
// afterwards. The supervisor volume is shared by every Docker component of
// the machine and stays, as it does for users. The tests skip when no engine
// answers, unless ZEVO_TEST_DOCKER=required.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/docker/engine.h"
#include "lib/http/http.h"
#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/devfile/adapters/docker/component/adapter.h"
#include "pkg/devfile/adapters/docker/utils/utils.h"
#include "pkg/devfile/devfile.h"
#include "pkg/lclient/engine_test_util.h"
#include "pkg/lclient/mock_docker_client.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/sync/listing_test_util.h"

namespace zevo::devfile::adapters::docker::component {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace stdfs = std::filesystem;

using lclient::testing::Env;
using lclient::testing::Required;

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Waits up to `bound` for `ready`, looking every 100 ms.
template <class F>
bool WaitFor(F ready, std::chrono::seconds bound = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

struct DevfileSpec {
  std::string greeting = "hello";
  std::string tool = "one";
  std::string build = "true";
  bool mountSources = true;
  // The runtime's own command, so that the supervisor is started by exec.
  bool runtimeCommand = false;
};

class DockerAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lclient::testing::ExpectEngine(engine_, ctx_);
    if (IsSkipped() || HasFatalFailure()) return;
    runtime_ = Env("ZEVO_TEST_RUNTIME_IMAGE");
    bootstrap_ = Env("ZEVO_TEST_BOOTSTRAP_IMAGE");
    if ((runtime_.empty() || bootstrap_.empty()) && !Env("ZEVO_TEST_REGISTRY").empty()) {
      // The same script the test service runs; it builds only what the
      // registry lacks.
      std::string out = sync::testing::ShellOutput(
          "bash '" + Env("ZEVO_SOURCE_DIR") + "/scripts/services/docker/devfile-images.sh' 2>&1");
      for (std::size_t at = 0; at < out.size();) {
        std::size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? nl : nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        if (line.starts_with("ZEVO_TEST_RUNTIME_IMAGE=")) runtime_ = line.substr(24);
        if (line.starts_with("ZEVO_TEST_BOOTSTRAP_IMAGE=")) bootstrap_ = line.substr(26);
      }
      if (runtime_.empty() || bootstrap_.empty()) ADD_FAILURE() << out;
    }
    if (runtime_.empty() || bootstrap_.empty()) {
      if (Required()) FAIL() << "the devfile test images are not available";
      GTEST_SKIP() << "the devfile test images are not available";
    }
    // Nothing reaches a registry off this machine, nor a proxy.
    env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", bootstrap_);
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      env_.Unset(proxy);
    }
    auto client = lclient::New();
    ASSERT_TRUE(client) << client.error().What();
    client_ = *client;
    EnsureSupervisorVolume();
    src_ = testingutil::FreshTestDir("zevo-docker-adapter");
    log_.emplace();
    ready_ = true;
  }

  void TearDown() override {
    if (!ready_) return;
    log_.reset();
    for (const auto& name : components_) {
      lclient::testing::RemoveContainers(engine_, ctx_, {{"label", {"component=" + name}}});
      if (auto volumes = engine_.VolumeList(ctx_, {{"label", {"component=" + name}}})) {
        for (const auto& v : volumes->Volumes) {
          // With whatever still uses it (a bootstrap container filling it).
          lclient::testing::RemoveContainers(engine_, ctx_, {{"volume", {v.Name}}});
          EXPECT_TRUE(engine_.VolumeRemove(ctx_, v.Name, true));
        }
      }
    }
    for (const auto& ref : tags_) {
      const std::string version = ref.substr(ref.rfind(':') + 1);
      if (auto volumes =
              engine_.VolumeList(ctx_, {{"label", {"type=supervisord", "version=" + version}}})) {
        for (const auto& v : volumes->Volumes) {
          lclient::testing::RemoveContainers(engine_, ctx_, {{"volume", {v.Name}}});
          EXPECT_TRUE(engine_.VolumeRemove(ctx_, v.Name, true));
        }
      }
      sync::testing::ShellOutput("docker rmi '" + ref + "' >/dev/null 2>&1");
    }
    stdfs::remove_all(src_);
  }

  // The bootstrap image under a tag of this test's own, in the loopback
  // registry: what an upgrade of the bootstrap image brings, with supervisor
  // volumes no other test uses (removed at the end).
  std::string NewBootstrapTag(const std::string& suffix) {
    const std::string ref =
        fmt::format("{}:t{}-{}", bootstrap_.substr(0, bootstrap_.rfind(':')), ::getpid(), suffix);
    const std::string out = sync::testing::ShellOutput(fmt::format(
        "{{ docker pull -q '{0}' && docker tag '{0}' '{1}' && timeout 120 docker push -q '{1}' &&"
        " docker rmi '{1}'; }} >/dev/null 2>&1 && echo pushed",
        bootstrap_, ref));
    EXPECT_EQ(out, "pushed\n") << "cannot push " << ref;
    tags_.push_back(ref);
    return ref;
  }

  // Containers of every state with all the given labels.
  std::vector<engine::Container> AllContainers(const std::vector<std::string>& labels) {
    engine::ContainerListOptions options;
    options.All = true;
    options.Filters = {{"label", labels}};
    auto listed = engine_.ContainerList(ctx_, options);
    EXPECT_TRUE(listed) << listed.error().What();
    return listed ? *listed : std::vector<engine::Container>{};
  }

  // The bootstrap containers of the bootstrap image in use, whatever their
  // state.
  std::vector<engine::Container> BootstrapContainers() {
    std::vector<std::string> labels;
    for (const auto& [key, value] : utils::GetSupervisordVolumeLabels()) {
      labels.push_back(key + "=" + value);
    }
    return AllContainers(labels);
  }

  // The supervisor volume of the current bootstrap image, made once for all
  // the tests that run side by side (one bootstrap copy, never two at once).
  void EnsureSupervisorVolume() {
    int fd = ::open((stdfs::temp_directory_path() / "zevo-docker-supervisor.lock").c_str(),
                    O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto found = utils::FindSupervisordVolume(client_);
    if (found && !*found) {
      auto created = utils::CreateAndInitSupervisordVolume(client_);
      EXPECT_TRUE(created) << created.error().What();
    }
    ::close(fd);
    ASSERT_TRUE(found) << found.error().What();
  }

  std::string NewComponent() {
    static int next = 0;
    components_.push_back(fmt::format("zevotest-{}-{}", ::getpid(), ++next));
    return components_.back();
  }

  std::string Devfile(const DevfileSpec& spec) const {
    return fmt::format(
        R"(apiVersion: 1.0.0
metadata:
  name: app
components:
  - type: dockerimage
    alias: runtime
    image: {0}
    memoryLimit: 64Mi
    mountSources: {1}
{5}    env:
      - name: GREETING
        value: "{2}"
    endpoints:
      - name: http
        port: 8080
    volumes:
      - name: data
        containerPath: /data
  - type: dockerimage
    alias: tools
    image: {0}
    memoryLimit: 64Mi
    command: ["sleep"]
    args: ["100000"]
    env:
      - name: TOOL
        value: "{3}"
    volumes:
      - name: data
        containerPath: /shared
commands:
  - name: devbuild
    actions:
      - type: exec
        component: runtime
        command: "echo built >> /tmp/builds && {4}"
        workdir: /projects
  - name: devrun
    actions:
      - type: exec
        component: runtime
        command: "httpd -f -p 8080 -h /projects"
        workdir: /projects
)",
        runtime_, spec.mountSources ? "true" : "false", spec.greeting, spec.tool, spec.build,
        spec.runtimeCommand ? "    command: [\"sleep\"]\n    args: [\"100000\"]\n" : "");
  }

  void Write(const std::string& rel, const std::string& content) {
    stdfs::create_directories((src_ / rel).parent_path());
    std::ofstream(src_ / rel, std::ios::binary | std::ios::trunc) << content;
  }

  void AddURL(int exposedPort, int port = 8080) {
    auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(src_.string());
    ASSERT_TRUE(env) << env.error().What();
    envinfo::EnvInfoURL url;
    url.Name = fmt::format("url-{}", exposedPort);
    url.Port = port;
    url.ExposedPort = exposedPort;
    ASSERT_TRUE(env->SetConfiguration("url", url));
  }

  // Parses the devfile of the source directory and pushes it as `name`.
  // `carryEnv` false pushes as the watch loop does, without the environment
  // record.
  Status Push(const std::string& name, const DevfileSpec& spec = {}, bool carryEnv = true) {
    // The devfile is part of the source: rewritten only when it changes.
    const std::string text = Devfile(spec);
    std::ifstream current(src_ / "devfile.yaml");
    if (std::string(std::istreambuf_iterator<char>(current), {}) != text) {
      Write("devfile.yaml", text);
    }
    auto devfile = devfile::Parse((src_ / "devfile.yaml").string());
    if (!devfile) return std::unexpected(devfile.error());
    auto env = envinfo::EnvSpecificInfo::NewEnvSpecificInfo(src_.string());
    if (!env) return std::unexpected(env.error());
    common::PushParameters params;
    params.Path = src_.string();
    params.IgnoredFiles = {".git", ".zevo"};
    if (carryEnv) {
      params.EnvSpecificInfo = std::make_shared<envinfo::EnvSpecificInfo>(std::move(*env));
    }
    auto adapter = New(client_, common::AdapterContext{name, *devfile});
    return adapter->Push(params);
  }

  std::string Output() { return log_->Text(); }

  // Running containers of the component, alias to container.
  std::map<std::string, engine::Container> Containers(const std::string& name) {
    std::map<std::string, engine::Container> byAlias;
    engine::ContainerListOptions options;
    options.Filters = {{"label", {"component=" + name}}};
    auto listed = engine_.ContainerList(ctx_, options);
    EXPECT_TRUE(listed) << listed.error().What();
    if (!listed) return byAlias;
    for (const auto& c : *listed) {
      EXPECT_FALSE(byAlias.contains(c.Labels.at("alias"))) << "two containers for one alias";
      byAlias[c.Labels.at("alias")] = c;
    }
    return byAlias;
  }

  std::string Exec(const std::string& id, const std::string& script) {
    stream::StringWriter out, err;
    auto status =
        client_.ExecCMDInContainer({"", id}, {"/bin/sh", "-c", script}, &out, &err, nullptr, false);
    EXPECT_TRUE(status) << script << ": " << status.error().What() << err.str();
    return out.str();
  }

  std::string LocalListing() { return sync::testing::LocalListing(src_); }
  std::string ContainerListing(const std::string& id) {
    return Exec(id, std::string("cd /projects && { ") + sync::testing::kListing + "; }");
  }

  std::string Get(int port, const std::string& path) {
    http::Request request;
    request.url = fmt::format("http://127.0.0.1:{}/{}", port, path);
    request.timeout = std::chrono::seconds(5);
    auto response = http::Do(request);
    return response && response->Ok() ? response->body : "";
  }

  engine::Volume VolumeNamed(const std::string& name) {
    auto volumes = engine_.VolumeList(ctx_, {{"name", {name}}});
    EXPECT_TRUE(volumes);
    for (const auto& v : volumes->Volumes) {
      if (v.Name == name) return v;
    }
    return {};
  }

  engine::Context ctx_ = engine::Context::Background();
  engine::Engine engine_;
  lclient::Client client_;
  std::string runtime_, bootstrap_;
  std::vector<std::string> components_;
  std::vector<std::string> tags_;
  stdfs::path src_;
  bool ready_ = false;
  std::optional<log::capture::Output> log_;
  testingutil::ScopedEnv env_;
};

std::string MountAt(const engine::ContainerJSON& c, const std::string& destination) {
  for (const auto& m : c.Mounts) {
    if (m.Destination == destination || m.Destination + "/" == destination) {
      return m.Type + ":" + m.Name;
    }
  }
  return "";
}

TEST_F(DockerAdapterTest, PushCreatesTheComponentAndKeepsItInStep) {
  const std::string name = NewComponent();
  const int port = FreePort();
  ASSERT_NE(port, 0);
  AddURL(port);
  Write("index.html", "v1\n");
  Write("lib/b.txt", "b\n");
  Write("lib/c.txt", "c\n");
  stdfs::create_symlink("lib/b.txt", src_ / "link");

  ASSERT_TRUE(Push(name)) << Output();
  EXPECT_THAT(Output(), HasSubstr(fmt::format("URL 127.0.0.1:{} created", port)));

  auto containers = Containers(name);
  ASSERT_EQ(containers.size(), 2u) << Output();
  const std::string runtimeID = containers.at("runtime").ID;
  const std::string toolsID = containers.at("tools").ID;
  auto runtime = engine_.ContainerInspect(ctx_, runtimeID);
  auto tools = engine_.ContainerInspect(ctx_, toolsID);
  ASSERT_TRUE(runtime && tools);

  EXPECT_EQ(runtime->Config.Labels, (engine::Labels{{"component", name}, {"alias", "runtime"}}));
  EXPECT_EQ(tools->Config.Labels, (engine::Labels{{"component", name}, {"alias", "tools"}}));
  EXPECT_EQ(runtime->Config.Image, runtime_);
  EXPECT_EQ(runtime->Config.User, "root");
  EXPECT_EQ(runtime->Config.Entrypoint, std::vector<std::string>{"/opt/zevo/bin/supervisord"});
  EXPECT_EQ(runtime->Config.Cmd,
            (std::vector<std::string>{"-c", "/opt/zevo/conf/devfile-supervisor.conf"}));
  EXPECT_THAT(runtime->Config.Env, AllOf(Contains("GREETING=hello"),
                                         Contains("ZEVO_COMMAND_RUN=httpd -f -p 8080 -h /projects"),
                                         Contains("ZEVO_COMMAND_RUN_WORKING_DIR=/projects"),
                                         Contains("VELK_PROJECTS_ROOT=/projects")));
  EXPECT_THAT(runtime->Config.ExposedPorts, Contains("8080/tcp"));
  EXPECT_EQ(runtime->HostConfig.PortBindings,
            (engine::PortMap{{"8080/tcp", {{"127.0.0.1", std::to_string(port)}}}}));
  // The tools keep their own command, mount no source and no supervisor.
  EXPECT_EQ(tools->Config.Entrypoint, std::vector<std::string>{"sleep"});
  EXPECT_THAT(tools->Config.Env, AllOf(Contains("TOOL=one"), Not(Contains(HasSubstr("ZEVO_")))));
  EXPECT_EQ(MountAt(*tools, "/projects"), "");
  EXPECT_EQ(MountAt(*tools, "/opt/zevo/"), "");

  // One devfile volume serves both containers; the project source and the
  // supervisor each have theirs, found by their labels.
  const std::string data = MountAt(*runtime, "/data");
  EXPECT_EQ(data, MountAt(*tools, "/shared"));
  ASSERT_TRUE(data.starts_with("volume:data-" + name + "-")) << data;
  EXPECT_EQ(VolumeNamed(data.substr(7)).Labels,
            (engine::Labels{{"component", name}, {"storage-name", "data"}}));
  const std::string source = MountAt(*runtime, "/projects");
  ASSERT_TRUE(source.starts_with("volume:zevo-project-source-" + name + "-")) << source;
  EXPECT_EQ(VolumeNamed(source.substr(7)).Labels,
            (engine::Labels{{"type", "projects"}, {"component", name}}));
  const std::string supervisor = MountAt(*runtime, "/opt/zevo/");
  ASSERT_TRUE(supervisor.starts_with("volume:zevo-supervisord-shared-data-")) << supervisor;
  EXPECT_EQ(VolumeNamed(supervisor.substr(7)).Labels, utils::GetSupervisordVolumeLabels());

  EXPECT_EQ(ContainerListing(runtimeID), LocalListing());
  EXPECT_EQ(Exec(runtimeID, "wc -l < /tmp/builds"), "1\n");
  // The run command serves the synced source on the loopback binding.
  EXPECT_TRUE(WaitFor([&] { return Get(port, "index.html") == "v1\n"; })) << Output();

  // Nothing changed: nothing is re-created, sent or run.
  ASSERT_TRUE(Push(name)) << Output();
  EXPECT_THAT(Output(), HasSubstr("No file changes detected"));
  containers = Containers(name);
  EXPECT_EQ(containers.at("runtime").ID, runtimeID);
  EXPECT_EQ(containers.at("tools").ID, toolsID);
  EXPECT_EQ(Exec(runtimeID, "wc -l < /tmp/builds"), "1\n");

  // One changed file: only it is sent (a file changed in the container
  // alone stays as it is), and the commands run again.
  Exec(runtimeID, "echo container-side > /projects/lib/c.txt");
  Write("index.html", "v2\n");
  ASSERT_TRUE(Push(name)) << Output();
  EXPECT_EQ(Exec(runtimeID, "cat /projects/index.html /projects/lib/c.txt"),
            "v2\ncontainer-side\n");
  EXPECT_EQ(Exec(runtimeID, "wc -l < /tmp/builds"), "2\n");
  EXPECT_TRUE(WaitFor([&] { return Get(port, "index.html") == "v2\n"; }));

  // Deleted files go in the container too.
  stdfs::remove(src_ / "lib/c.txt");
  stdfs::remove(src_ / "link");
  ASSERT_TRUE(Push(name)) << Output();
  EXPECT_EQ(ContainerListing(runtimeID), LocalListing());

  // The supervisor restarts the run command when it ends.
  const std::string starts = Exec(runtimeID, "cat /tmp/.zevo-supervisord/starts");
  Exec(runtimeID, "kill $(cat /tmp/.zevo-supervisord/child)");
  EXPECT_TRUE(WaitFor([&] {
    return Exec(runtimeID, "cat /tmp/.zevo-supervisord/starts") != starts &&
           Get(port, "index.html") == "v2\n";
  }));
}

TEST_F(DockerAdapterTest, AChangedDevfileRecreatesExactlyTheContainerThatNeedsIt) {
  const std::string name = NewComponent();
  Write("index.html", "v1\n");
  ASSERT_TRUE(Push(name)) << Output();
  auto before = Containers(name);
  ASSERT_EQ(before.size(), 2u);

  DevfileSpec changed;
  changed.tool = "two";
  ASSERT_TRUE(Push(name, changed)) << Output();
  EXPECT_THAT(Output(), HasSubstr("Updating the component tools"));
  EXPECT_THAT(Output(), Not(HasSubstr("Updating the component runtime")));
  auto after = Containers(name);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("runtime").ID, before.at("runtime").ID);
  EXPECT_NE(after.at("tools").ID, before.at("tools").ID);
  auto tools = engine_.ContainerInspect(ctx_, after.at("tools").ID);
  ASSERT_TRUE(tools);
  EXPECT_THAT(tools->Config.Env, Contains("TOOL=two"));
  // A re-created container counts as new: everything is sent and run again.
  EXPECT_EQ(Exec(after.at("runtime").ID, "wc -l < /tmp/builds"), "2\n");

  // A URL with an exposed port re-creates the container with the endpoint,
  // bound on loopback, and leaves the one without endpoints. A push that
  // carries no environment record reads the component's own file (not the
  // one of the working directory).
  const int port = FreePort();
  AddURL(port);
  ASSERT_NE(stdfs::current_path(), src_);
  ASSERT_TRUE(Push(name, changed, /*carryEnv=*/false)) << Output();
  auto bound = Containers(name);
  EXPECT_NE(bound.at("runtime").ID, after.at("runtime").ID);
  EXPECT_EQ(bound.at("tools").ID, after.at("tools").ID);
  EXPECT_THAT(Output(), HasSubstr(fmt::format("URL 127.0.0.1:{} created", port)));
  EXPECT_TRUE(WaitFor([&] { return Get(port, "index.html") == "v1\n"; })) << Output();
}

TEST_F(DockerAdapterTest, AFailingBuildFailsThePushAndTheNextPushRunsItAgain) {
  const std::string name = NewComponent();
  Write("index.html", "v1\n");
  DevfileSpec spec;
  spec.build = "test -e /tmp/allow-build";
  auto failed = Push(name, spec);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              AllOf(HasSubstr("failed to execute devfile commands for component " + name),
                    HasSubstr("exit code 1")));
  EXPECT_FALSE(stdfs::exists(src_ / ".zevo/zevo-file-index.json"));

  const std::string runtimeID = Containers(name).at("runtime").ID;
  Exec(runtimeID, "touch /tmp/allow-build");
  ASSERT_TRUE(Push(name, spec)) << Output();
  EXPECT_EQ(Exec(runtimeID, "wc -l < /tmp/builds"), "2\n");
  EXPECT_TRUE(stdfs::exists(src_ / ".zevo/zevo-file-index.json"));

  ASSERT_TRUE(Push(name, spec)) << Output();
  EXPECT_EQ(Exec(runtimeID, "wc -l < /tmp/builds"), "2\n");
}

TEST_F(DockerAdapterTest, DeleteRemovesTheContainersAndTheSourceVolumeOnly) {
  const std::string name = NewComponent();
  Write("index.html", "v1\n");
  ASSERT_TRUE(Push(name)) << Output();
  auto runtime = engine_.ContainerInspect(ctx_, Containers(name).at("runtime").ID);
  ASSERT_TRUE(runtime);
  const std::string source = MountAt(*runtime, "/projects").substr(7);
  const std::string data = MountAt(*runtime, "/data").substr(7);
  const std::string supervisor = MountAt(*runtime, "/opt/zevo/").substr(7);

  auto devfile = devfile::Parse((src_ / "devfile.yaml").string());
  ASSERT_TRUE(devfile);
  auto adapter = New(client_, common::AdapterContext{name, *devfile});
  EXPECT_TRUE(adapter->DoesComponentExist(name));
  auto missing_label = adapter->Delete({{"alias", "runtime"}});
  ASSERT_FALSE(missing_label);
  EXPECT_EQ(missing_label.error().What(), "unable to delete component without a component label");

  // Tests beside this one make (and, when killed on purpose, leave) their own
  // bootstrap containers: the stopped ones seen now are the ones Delete must
  // remove.
  std::set<std::string> stopped;
  for (const auto& c : BootstrapContainers()) {
    if (c.State == "exited") stopped.insert(c.ID);
  }
  ASSERT_TRUE(adapter->Delete({{"component", name}}));
  EXPECT_TRUE(Containers(name).empty());
  EXPECT_FALSE(adapter->DoesComponentExist(name));
  EXPECT_EQ(VolumeNamed(source).Name, "");
  // The devfile's volume keeps the user's data for the next push, and the
  // supervisor volume serves every Docker component; no bootstrap container
  // is left.
  EXPECT_EQ(VolumeNamed(data).Name, data);
  EXPECT_EQ(VolumeNamed(supervisor).Name, supervisor);
  for (const auto& c : BootstrapContainers()) {
    EXPECT_FALSE(stopped.contains(c.ID)) << "a stopped bootstrap container stays: " << c.ID;
  }

  auto again = adapter->Delete({{"component", name}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().What(), "the component " + name + " doesn't exist");

  // Pushed anew, the component finds its devfile volume again.
  ASSERT_TRUE(Push(name)) << Output();
  auto recreated = engine_.ContainerInspect(ctx_, Containers(name).at("runtime").ID);
  ASSERT_TRUE(recreated);
  EXPECT_EQ(MountAt(*recreated, "/data"), "volume:" + data);
  EXPECT_NE(MountAt(*recreated, "/projects"), "volume:" + source);
}

TEST_F(DockerAdapterTest, PushFailuresSayWhatIsWrong) {
  Write("index.html", "v1\n");
  {
    const std::string name = NewComponent();
    DevfileSpec spec;
    spec.mountSources = false;
    auto failed = Push(name, spec);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().What(),
                HasSubstr("in order to sync files, zevo requires at least one component in a "
                          "devfile to set 'mountSources: true'"));
    EXPECT_EQ(Containers(name).size(), 2u) << "the containers start before the check";
  }
  {
    const std::string name = NewComponent();
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client_.CreateVolume(fmt::format("{}-src{}", name, i),
                                       utils::GetProjectVolumeLabels(name)));
    }
    auto failed = Push(name);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().What(),
                HasSubstr("Error, multiple source volumes found for component " + name));
    EXPECT_TRUE(Containers(name).empty());
  }
  {
    const std::string name = NewComponent();
    AddURL(FreePort(), 9090);
    auto failed = Push(name);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().What(),
                HasSubstr("Error creating url: zevo url config's port is not present in the "
                          "devfile. Please re-create zevo url with the new devfile port"));
  }
}

// The bootstrap copy has ended when the call returns; a copy that fails is
// an error naming the image.
TEST_F(DockerAdapterTest, TheBootstrapContainerIsWaitedFor) {
  const std::string name = NewComponent();
  const std::string volume = name + "-supervisor";
  ASSERT_TRUE(client_.CreateVolume(volume, {{"component", name}}));
  ASSERT_TRUE(utils::StartBootstrapSupervisordInitContainer(client_, volume));
  ASSERT_TRUE(client_.PullImage(runtime_));

  engine::HostConfig host;
  host.NetworkMode = "none";
  utils::AddVolumeToContainer(volume, "/opt/zevo/", host);
  auto check = client_.GenerateContainerConfig(
      runtime_, {},
      {"sh", "-c", "test -x /opt/zevo/bin/supervisord && test -x /opt/zevo/bin/busybox"}, {},
      {{"component", name}}, {});
  auto checked = client_.RunContainerToExit(check, &host, std::chrono::seconds(60));
  ASSERT_TRUE(checked) << checked.error().What();
  EXPECT_EQ(*checked, 0);

  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", runtime_);
  auto failed = utils::StartBootstrapSupervisordInitContainer(client_, volume);
  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", bootstrap_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "the bootstrap container of image " + runtime_ + " exited with status 1");

  // No blank volume is made for a copy into one that is not there.
  const std::string gone = name + "-gone";
  auto missing = utils::StartBootstrapSupervisordInitContainer(client_, gone);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "the supervisor volume " + gone + " does not exist");
  EXPECT_EQ(VolumeNamed(gone).Name, "");
}

// What a kill between the creation of the supervisor volume and the end of
// its copy leaves: a volume with the supervisor labels and nothing (or half)
// in it. It is never used: the push fills a new one, and the empty one goes.
TEST_F(DockerAdapterTest, AnInterruptedSupervisorCopyIsMadeAgain) {
  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", NewBootstrapTag("cut"));
  const std::string empty = fmt::format("zevo-supervisord-shared-data-cut-{}", ::getpid());
  ASSERT_TRUE(client_.CreateVolume(empty, utils::GetSupervisordVolumeLabels()));
  // Old enough not to be another zevo's work in progress.
  env_.Set("ZEVO_TEST_BOOTSTRAP_GRACE", "0");
  const int port = FreePort();
  AddURL(port);
  Write("index.html", "v1\n");
  const std::string name = NewComponent();
  ASSERT_TRUE(Push(name)) << Output();

  auto runtime = engine_.ContainerInspect(ctx_, Containers(name).at("runtime").ID);
  ASSERT_TRUE(runtime);
  const std::string supervisor = MountAt(*runtime, "/opt/zevo/");
  ASSERT_TRUE(supervisor.starts_with("volume:zevo-supervisord-shared-data-t")) << supervisor;
  EXPECT_NE(supervisor, "volume:" + empty);
  EXPECT_EQ(VolumeNamed(empty).Name, "") << "the incomplete volume stays";
  auto complete = utils::IsSupervisordVolumeComplete(client_, supervisor.substr(7));
  ASSERT_TRUE(complete) << complete.error().What();
  EXPECT_TRUE(*complete);
  EXPECT_TRUE(WaitFor([&] { return Get(port, "index.html") == "v1\n"; })) << Output();
  // Tests beside this one make their own one-off bootstrap containers, which
  // go when their copy ends: none may stay.
  EXPECT_TRUE(WaitFor([&] { return BootstrapContainers().empty(); }));
}

// Another zevo filling a supervisor volume leaves it without the marker for
// a while: after making it and before its copy container exists (it pulls
// the image), between creating that container and starting it, and while it
// writes the marker through a container it never starts (the copy ended). A
// push leaves all that alone and fills a volume of its own, and the other
// zevo can go on; what such a zevo leaves when it dies goes once it is older
// than the grace (here none).
TEST_F(DockerAdapterTest, AnotherZevosUnfinishedSupervisorVolumeIsLeftAlone) {
  const std::string image = NewBootstrapTag("busy");
  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", image);
  ASSERT_TRUE(client_.PullImage(image));
  const auto labels = utils::GetSupervisordVolumeLabels();
  const std::string entrypoint(hvclient::BootstrapCopyCommand);
  std::vector<std::string> copyArgs;
  for (auto arg : hvclient::BootstrapCopyArgs) copyArgs.emplace_back(arg);
  const auto copy = client_.GenerateContainerConfig(image, {entrypoint}, copyArgs, {}, labels, {});
  const auto viewer = client_.GenerateContainerConfig(image, {entrypoint}, {}, {}, labels, {});

  const struct {
    std::string stage;
    bool copyCreated;  // its copy container, created and not started
    bool marking;      // its copy ended, its marker's container created
  } stages[] = {
      {"made", false, false},
      {"copy-created", true, false},
      {"marking", false, true},
  };
  std::map<std::string, std::vector<std::string>> held;  // volume: its containers
  // Ended copies: any zevo's delete may remove those (tests beside this one
  // delete components), so they are only looked for once all should be gone.
  std::vector<std::string> ended;
  std::string copyCreated;
  for (const auto& stage : stages) {
    const std::string volume =
        fmt::format("zevo-supervisord-shared-data-busy-{}-{}", ::getpid(), stage.stage);
    ASSERT_TRUE(client_.CreateVolume(volume, labels));
    engine::HostConfig host;
    utils::AddVolumeToContainer(volume, "/opt/zevo/", host);
    auto& ids = held[volume];
    if (stage.copyCreated) {
      auto created = client_.CreateContainer(copy, &host);
      ASSERT_TRUE(created) << created.error().What();
      ids.push_back(copyCreated = *created);
    }
    if (stage.marking) {
      std::string copied;
      auto ran = client_.RunContainerToExit(copy, &host, std::chrono::seconds(60), &copied);
      ASSERT_TRUE(ran && *ran == 0) << stage.stage;
      ended.push_back(copied);
      auto created = client_.CreateContainer(viewer, &host);
      ASSERT_TRUE(created) << created.error().What();
      ids.push_back(*created);
    }
  }
  auto supervisorOf = [&](const std::string& name) {
    auto runtime = engine_.ContainerInspect(ctx_, Containers(name).at("runtime").ID);
    EXPECT_TRUE(runtime);
    return runtime ? MountAt(*runtime, "/opt/zevo/").substr(7) : "";
  };
  auto exists = [&](const std::string& volume, const std::vector<std::string>& ids) {
    bool all = VolumeNamed(volume).Labels == labels;
    for (const auto& id : ids) all = all && engine_.ContainerInspect(ctx_, id).has_value();
    return all;
  };

  Write("index.html", "v1\n");
  const std::string first = NewComponent();
  ASSERT_TRUE(Push(first)) << Output();
  const std::string own = supervisorOf(first);
  EXPECT_FALSE(held.contains(own)) << own;
  for (const auto& [volume, ids] : held) EXPECT_TRUE(exists(volume, ids)) << volume;
  // The other zevo's copy still starts.
  ASSERT_TRUE(engine_.ContainerStart(ctx_, copyCreated, {}));

  // Once ended, another test's delete may remove it.
  ASSERT_TRUE(WaitFor([&] {
    auto state = engine_.ContainerInspect(ctx_, copyCreated);
    return !state || !state->State.Running;
  }));

  // Without the complete volume, which a push would take before it looks
  // further.
  lclient::testing::RemoveContainers(engine_, ctx_, {{"label", {"component=" + first}}});
  ASSERT_TRUE(engine_.VolumeRemove(ctx_, own, true));
  env_.Set("ZEVO_TEST_BOOTSTRAP_GRACE", "0");
  const std::string second = NewComponent();
  ASSERT_TRUE(Push(second)) << Output();
  EXPECT_FALSE(held.contains(supervisorOf(second)));
  for (const auto& [volume, ids] : held) {
    EXPECT_EQ(VolumeNamed(volume).Name, "") << volume;
    for (const auto& id : ids) EXPECT_FALSE(engine_.ContainerInspect(ctx_, id)) << volume;
  }
  for (const auto& id : ended) EXPECT_FALSE(engine_.ContainerInspect(ctx_, id)) << id;
}

// The engine connection of a zevo on which another zevo's clean-up strikes
// once, just before the `at`th container is created (1: the bootstrap copy,
// 2: the container that writes the marker), with the volume it mounts.
std::shared_ptr<lclient::DockerClient> StruckEngine(
    int at, std::function<void(const std::string&)> strike) {
  auto real = std::make_shared<lclient::EngineDockerClient>();
  auto mock = std::make_shared<::testing::NiceMock<lclient::MockDockerClient>>();
#define ZEVO_FORWARD(method)                                    \
  ON_CALL(*mock, method).WillByDefault([real](auto&&... args) { \
    return real->method(std::forward<decltype(args)>(args)...); \
  })
  ZEVO_FORWARD(ContainerExecAttach);
  ZEVO_FORWARD(ContainerExecCreate);
  ZEVO_FORWARD(ContainerExecInspect);
  ZEVO_FORWARD(ContainerInspect);
  ZEVO_FORWARD(ContainerList);
  ZEVO_FORWARD(ContainerRemove);
  ZEVO_FORWARD(ContainerStart);
  ZEVO_FORWARD(ContainerWait);
  ZEVO_FORWARD(CopyToContainer);
  ZEVO_FORWARD(CopyFromContainer);
  ZEVO_FORWARD(DistributionInspect);
  ZEVO_FORWARD(ImageList);
  ZEVO_FORWARD(ImagePull);
  ZEVO_FORWARD(VolumeCreate);
  ZEVO_FORWARD(VolumeList);
  ZEVO_FORWARD(VolumeRemove);
#undef ZEVO_FORWARD
  auto created = std::make_shared<int>(0);
  ON_CALL(*mock, ContainerCreate)
      .WillByDefault([real, created, at, strike](
                         const engine::Context& ctx, const engine::ContainerConfig& config,
                         const engine::HostConfig* host, const engine::NetworkingConfig* network,
                         const std::string& name) {
        if (++*created == at && host != nullptr && !host->Mounts.empty()) {
          strike(host->Mounts.front().Source);
        }
        return real->ContainerCreate(ctx, config, host, network, name);
      });
  return mock;
}

// A zevo whose supervisor volume another one removed anyway (its bound
// passed while this one pulled the image, say) does not go on with the blank
// volume the engine makes in its place, which no later push would trust or
// clean up: the fill fails, and nothing of it stays.
TEST_F(DockerAdapterTest, AFillWhoseVolumeIsRemovedMeanwhileFails) {
  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", NewBootstrapTag("struck"));
  const struct {
    std::string moment;
    int at;
  } cases[] = {{"before the copy", 1}, {"before the marker", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    std::string removed;
    auto struck = lclient::NewWith(StruckEngine(c.at, [&](const std::string& volume) {
      removed = volume;
      // The ended bootstrap containers on it first, as a clean-up does.
      lclient::testing::RemoveContainers(engine_, ctx_, {{"volume", {volume}}});
      EXPECT_TRUE(engine_.VolumeRemove(ctx_, volume, true));
    }));
    auto filled = utils::CreateAndInitSupervisordVolume(struck);
    ASSERT_FALSE(filled) << *filled;
    EXPECT_THAT(filled.error().What(),
                HasSubstr("the supervisor volume " + removed +
                          " was removed while the supervisor was copied into it"));
    EXPECT_EQ(VolumeNamed(removed).Name, "");
    EXPECT_TRUE(BootstrapContainers().empty());
  }
}

// After an upgrade of the bootstrap image the supervisor is copied into a
// volume of its own, never over the files of one that running containers
// use; no bootstrap container is left, whether the copy succeeds or fails.
TEST_F(DockerAdapterTest, ANewBootstrapTagGetsAVolumeOfItsOwn) {
  const std::string name = NewComponent();
  Write("index.html", "v1\n");
  ASSERT_TRUE(Push(name)) << Output();
  const std::string runtimeID = Containers(name).at("runtime").ID;
  auto runtime = engine_.ContainerInspect(ctx_, runtimeID);
  ASSERT_TRUE(runtime);
  const std::string before = MountAt(*runtime, "/opt/zevo/");

  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", NewBootstrapTag("upgrade"));
  for (int i = 2; i <= 3; ++i) {
    Write("index.html", fmt::format("v{}\n", i));
    auto pushed = Push(name);
    ASSERT_TRUE(pushed) << "push " << i << ": " << pushed.error().What() << Output();
    EXPECT_EQ(Exec(runtimeID, "cat /projects/index.html"), fmt::format("v{}\n", i));
    EXPECT_TRUE(BootstrapContainers().empty()) << "push " << i;
  }
  // The running container keeps the supervisor it started with; a new one
  // gets the new copy.
  EXPECT_EQ(Containers(name).at("runtime").ID, runtimeID);
  const std::string other = NewComponent();
  ASSERT_TRUE(Push(other)) << Output();
  auto fresh = engine_.ContainerInspect(ctx_, Containers(other).at("runtime").ID);
  ASSERT_TRUE(fresh);
  const std::string after = MountAt(*fresh, "/opt/zevo/");
  EXPECT_NE(after, before);
  EXPECT_EQ(VolumeNamed(after.substr(7)).Labels, utils::GetSupervisordVolumeLabels());

  // A bootstrap image that cannot copy: no volume and no container stay.
  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", runtime_);
  auto failed = utils::CreateAndInitSupervisordVolume(client_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(), HasSubstr("exited with status 1"));
  // Tests beside this one make their own one-off bootstrap containers, which
  // go when their copy ends: none may stay.
  EXPECT_TRUE(WaitFor([&] { return BootstrapContainers().empty(); }));
  auto left = client_.GetVolumesByLabel(utils::GetSupervisordVolumeLabels());
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

// Looking into a supervisor volume takes a container of its own: it is done
// for a container about to be created, not by a push into running ones. A
// volume that has lost its marker since is never given to a new container.
TEST_F(DockerAdapterTest, OnlyANewContainerLooksForACompleteSupervisorVolume) {
  env_.Set("ZEVO_BOOTSTRAPPER_IMAGE", NewBootstrapTag("once"));
  const std::string name = NewComponent();
  Write("index.html", "v1\n");
  ASSERT_TRUE(Push(name)) << Output();
  const std::string runtimeID = Containers(name).at("runtime").ID;
  auto runtime = engine_.ContainerInspect(ctx_, runtimeID);
  ASSERT_TRUE(runtime);
  const std::string first = MountAt(*runtime, "/opt/zevo/");
  Exec(runtimeID, std::string("rm /opt/zevo/") + std::string(utils::supervisordCompleteMarker));
  auto volumes = [&] {
    std::vector<std::string> names;
    auto listed = client_.GetVolumesByLabel(utils::GetSupervisordVolumeLabels());
    EXPECT_TRUE(listed) << listed.error().What();
    if (listed) {
      for (const auto& v : *listed) names.push_back("volume:" + v.Name);
    }
    return names;
  };

  Write("index.html", "v2\n");
  ASSERT_TRUE(Push(name)) << Output();
  EXPECT_EQ(Containers(name).at("runtime").ID, runtimeID);
  EXPECT_EQ(Exec(runtimeID, "cat /projects/index.html"), "v2\n");
  EXPECT_EQ(volumes(), std::vector<std::string>{first}) << "a push into running containers filled "
                                                           "or looked into a supervisor volume";

  DevfileSpec changed;
  changed.greeting = "again";
  ASSERT_TRUE(Push(name, changed)) << Output();
  auto recreated = engine_.ContainerInspect(ctx_, Containers(name).at("runtime").ID);
  ASSERT_TRUE(recreated);
  ASSERT_NE(recreated->ID, runtimeID);
  const std::string second = MountAt(*recreated, "/opt/zevo/");
  EXPECT_NE(second, first);
  EXPECT_THAT(volumes(), Contains(second));
  auto complete = utils::IsSupervisordVolumeComplete(client_, second.substr(7));
  ASSERT_TRUE(complete) << complete.error().What();
  EXPECT_TRUE(*complete);
}

// A first push that fails after the containers started (here its build)
// leaves a runtime whose own command runs but no supervisor: the next push
// starts it, and the run command runs.
TEST_F(DockerAdapterTest, AFailedFirstPushLeavesTheSupervisorToBeStartedByTheNext) {
  const std::string name = NewComponent();
  const int port = FreePort();
  AddURL(port);
  Write("index.html", "v1\n");
  DevfileSpec spec;
  spec.runtimeCommand = true;
  spec.build = "test -e /tmp/allow-build";
  ASSERT_FALSE(Push(name, spec));
  const std::string runtimeID = Containers(name).at("runtime").ID;
  Exec(runtimeID, "touch /tmp/allow-build");

  auto pushed = Push(name, spec);
  ASSERT_TRUE(pushed) << pushed.error().What() << Output();
  EXPECT_EQ(Containers(name).at("runtime").ID, runtimeID);
  EXPECT_TRUE(WaitFor([&] { return Get(port, "index.html") == "v1\n"; })) << Output();
  // Later pushes find it running and leave it be.
  Write("index.html", "v2\n");
  ASSERT_TRUE(Push(name, spec)) << Output();
  EXPECT_TRUE(WaitFor([&] { return Get(port, "index.html") == "v2\n"; })) << Output();
}

// Containers of the component that stopped or crashed still hold its source
// volume: delete removes them too, whether some or all of them stopped.
TEST_F(DockerAdapterTest, DeleteRemovesStoppedContainersBeforeTheVolumes) {
  Write("index.html", "v1\n");
  for (const std::vector<std::string>& stopped :
       {std::vector<std::string>{"runtime"}, std::vector<std::string>{"runtime", "tools"}}) {
    const std::string name = NewComponent();
    ASSERT_TRUE(Push(name)) << Output();
    auto containers = Containers(name);
    auto runtime = engine_.ContainerInspect(ctx_, containers.at("runtime").ID);
    ASSERT_TRUE(runtime);
    const std::string source = MountAt(*runtime, "/projects").substr(7);
    for (const auto& alias : stopped) {
      EXPECT_EQ(sync::testing::ShellOutput("docker kill " + containers.at(alias).ID +
                                           " >/dev/null 2>&1 && echo killed"),
                "killed\n");
    }
    ASSERT_TRUE(WaitFor([&] { return Containers(name).size() == 2 - stopped.size(); }));

    auto devfile = devfile::Parse((src_ / "devfile.yaml").string());
    ASSERT_TRUE(devfile);
    auto adapter = New(client_, common::AdapterContext{name, *devfile});
    auto deleted = adapter->Delete({{"component", name}});
    ASSERT_TRUE(deleted) << stopped.size() << " stopped: " << deleted.error().What();
    EXPECT_TRUE(AllContainers({"component=" + name}).empty());
    EXPECT_EQ(VolumeNamed(source).Name, "");
  }
}

}  // namespace
}  // namespace zevo::devfile::adapters::docker::component
