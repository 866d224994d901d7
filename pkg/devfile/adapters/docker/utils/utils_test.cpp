/*
 * Checks the Docker helpers by feeding them hand-built containers and configs or mocked engine
 * replies, and comparing exact results, whole error texts included. The pure helpers get plain
 * structs; those that talk to the engine get a client wrapped round a mock. Strict mocks serve
 * where an unplanned engine call has to fail the test, a nice mock where only the removals are
 * counted. Tests whose outcome depends on environment variables set or unset them through a
 * ScopedEnv first.
 */
#include "pkg/devfile/adapters/docker/utils/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "lib/scratch/scoped_env.h"
#include "pkg/lclient/mock_docker_client.h"
#include "pkg/util/file_time.h"

namespace zevo::devfile::adapters::docker::utils {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

// Fills only the ID and the two labels the lookups go by. State and creation time keep their
// defaults, so a test that depends on them sets them itself.
engine::Container ContainerOf(const std::string& id, const std::string& component,
                              const std::string& alias) {
  engine::Container c;
  c.ID = id;
  c.Labels = {{"component", component}, {"alias", alias}};
  return c;
}

TEST(SupervisordVolumeLabels, CarryTheTagOfTheBootstrapImage) {
  testingutil::ScopedEnv env;
  const struct {
    const char* image;  // nullptr: the variable is unset
    std::string version;
  } cases[] = {
      {"registry.example/zevo/init:2.0.1", "2.0.1"},
      {"init", "latest"},
      {"127.0.0.1:5000/zevo/init:7", "7"},
      {"127.0.0.1:5000/zevo/init", "latest"},
      {nullptr, "1.1.2"},
  };
  for (const auto& c : cases) {
    env.SetOrUnset("ZEVO_BOOTSTRAPPER_IMAGE", c.image);
    // The whole label map is compared, so an added label fails the test just as a wrong version
    // does.
    EXPECT_EQ(GetSupervisordVolumeLabels(),
              (engine::Labels{{"name", "zevo-supervisord-shared-data"},
                              {"type", "supervisord"},
                              {"version", c.version}}))
        << (c.image ? c.image : "(unset)");
  }
}

TEST(ComponentExists, CountsOnlyTheComponentsContainersAndReportsAFailedListing) {
  auto mock = std::make_shared<StrictMock<lclient::MockDockerClient>>();
  auto client = lclient::NewWith(mock);
  // The replies are used up in order, one per ComponentExists call: only another component's
  // container, then one labelled "web" as well, then an error. Each call therefore has to list
  // exactly once; a cached answer or a second listing would fail.
  EXPECT_CALL(*mock, ContainerList(_, _))
      .WillOnce(Return(std::vector<engine::Container>{ContainerOf("1", "other", "a")}))
      .WillOnce(Return(std::vector<engine::Container>{ContainerOf("1", "other", "a"),
                                                      ContainerOf("2", "web", "a")}))
      .WillOnce(Return(std::unexpected(Error("engine down"))));
  // Comparing the result with a plain bool also requires that it holds a value, so an error cannot
  // pass for "does not exist".
  EXPECT_EQ(ComponentExists(client, "web"), false);
  EXPECT_EQ(ComponentExists(client, "web"), true);
  auto failed = ComponentExists(client, "web");
  // An ASSERT, because the next line reads error(), which is only valid when the result holds no
  // value.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "Unable to retrieve Docker containers: engine down");
}

TEST(GetContainerIDForAlias, IsTheLastContainerOfTheAlias) {
  std::vector<engine::Container> containers = {ContainerOf("1", "web", "runtime"),
                                               ContainerOf("2", "web", "tools"),
                                               ContainerOf("3", "web", "runtime")};
  // "1" and "3" share this alias and the later one wins. An alias without a container gives an
  // empty string rather than an error, so a caller has to test for it.
  EXPECT_EQ(GetContainerIDForAlias(containers, "runtime"), "3");
  EXPECT_EQ(GetContainerIDForAlias(containers, "tools"), "2");
  EXPECT_EQ(GetContainerIDForAlias(containers, "db"), "");
}

TEST(ConvertPorts, IsOneTcpKeyPerPort) {
  // Three endpoints give two keys: 8080 is listed under two names, and the names play no part in
  // the key.
  EXPECT_EQ(ConvertPorts({{"http", 8080}, {"debug", 5858}, {"again", 8080}}),
            (engine::PortSet{"8080/tcp", "5858/tcp"}));
}

// What the container has beyond the devfile never makes it stale; what it
// lacks always does.
TEST(DoesContainerNeedUpdating, AsksForWhatTheContainerLacks) {
  // The baseline container has everything asked for plus extras: two more variables, port 9090
  // with its binding, a mount at /gone and a command. It must count as up to date. Each case below
  // then changes one thing, so a wrong answer points at one rule.
  DevfileComponent component;
  component.Alias = "runtime";
  component.Dockerimage.Image = "img:1";
  component.Dockerimage.Env = {{"A", "1"}, {"B", "2"}};
  component.Dockerimage.Endpoints = {{"http", 8080}};
  const std::vector<engine::Mount> mounts = {{"volume", "data-x", "/data", false}};
  const engine::PortMap wanted = {{"8080/tcp", {{"127.0.0.1", "30000"}}}};

  engine::ContainerConfig config;
  config.Image = "img:1";
  config.Env = {"A=1", "B=2", "PATH=/bin", "OLD=1"};
  config.ExposedPorts = {"8080/tcp", "9090/tcp"};
  config.Cmd = {"something", "else"};
  engine::HostConfig host;
  host.PortBindings = {{"8080/tcp", {{"127.0.0.1", "30000"}}},
                       {"9090/tcp", {{"127.0.0.1", "30001"}}}};
  std::vector<engine::MountPoint> points(2);
  points[0].Type = "volume";
  points[0].Name = "data-x";
  points[0].Destination = "/data";
  points[1].Type = "volume";
  points[1].Name = "gone";
  points[1].Destination = "/gone";

  EXPECT_FALSE(DoesContainerNeedUpdating(component, config, host, mounts, points, wanted));

  struct Case {
    const char* name;
    // Takes the copies in the order component, container config, host config, mount points, wanted
    // bindings. The desired mounts are not among them: the mount cases alter what the container
    // has instead.
    std::function<void(DevfileComponent&, engine::ContainerConfig&, engine::HostConfig&,
                       std::vector<engine::MountPoint>&, engine::PortMap&)>
        change;
    bool stale;
  };
  const Case cases[] = {
      {"another image", [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Image = "img:2"; },
       true},
      {"mount elsewhere", [](auto&, auto&, auto&, auto& p, auto&) { p[0].Destination = "/d"; },
       true},
      {"another volume", [](auto&, auto&, auto&, auto& p, auto&) { p[0].Name = "data-y"; }, true},
      {"changed value",
       [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Env[1].Value = "3"; }, true},
      {"new variable",
       [](auto& d, auto&, auto&, auto&, auto&) {
         // C=1 is not in the container's list, hence stale. The next case is the reverse: dropping
         // B from the devfile leaves B=2 as a mere extra in the container.
         d.Dockerimage.Env.push_back({"C", "1"});
       },
       true},
      {"removed variable",
       [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Env.pop_back(); }, false},
      {"udp port satisfies",
       [](auto&, auto& c, auto&, auto&, auto&) { c.ExposedPorts = {"8080/udp"}; }, false},
      {"new endpoint",
       [](auto& d, auto&, auto&, auto&, auto&) {
         // The container exposes 8080 and 9090, so 5858 is lacking even though no host binding is
         // wanted for it. The case above shows that the protocol does not count: 8080/udp
         // satisfies endpoint 8080.
         d.Dockerimage.Endpoints.push_back({"debug", 5858});
       },
       true},
      {"binding missing", [](auto&, auto&, auto& h, auto&, auto&) { h.PortBindings.clear(); },
       true},
      {"binding empty",
       [](auto&, auto&, auto& h, auto&, auto&) { h.PortBindings["8080/tcp"].clear(); }, true},
      {"other host port",
       [](auto&, auto&, auto& h, auto&, auto&) {
         // The key exists and has a binding, but 30002 is not the wanted 30000. With the two cases
         // above, this covers a binding that is missing, empty and wrong.
         h.PortBindings["8080/tcp"][0].HostPort = "30002";
       },
       true},
      {"URL no longer wanted", [](auto&, auto&, auto&, auto&, auto& w) { w.clear(); }, false},
      {"changed command",
       [](auto& d, auto&, auto&, auto&, auto&) { d.Dockerimage.Command = {"run"}; }, false},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case keep one change from leaking into the next.
    DevfileComponent d = component;
    engine::ContainerConfig cc = config;
    engine::HostConfig h = host;
    auto p = points;
    engine::PortMap w = wanted;
    c.change(d, cc, h, p, w);
    EXPECT_EQ(DoesContainerNeedUpdating(d, cc, h, mounts, p, w), c.stale) << c.name;
  }
}

TEST(UpdateComponentWithSupervisord, RunsTheRunCommandUnderTheSupervisor) {
  DevfileCommand run;
  run.Name = "devrun";
  run.Actions = {
      {.Command = "npm start", .Component = "runtime", .Type = "exec", .Workdir = "/projects/app"}};
  // Expected whether or not the component has a start command of its own; only a component the run
  // command does not name goes without it.
  const engine::Mount supervisorMount{"volume", "sup-vol", "/opt/zevo/", false};

  DevfileComponent plain;
  // With no command, arguments or variables of its own, this component gets all three. The run
  // command travels in a variable, not in the supervisor's arguments.
  plain.Alias = "runtime";
  engine::HostConfig host;
  UpdateComponentWithSupervisord(plain, run, "sup-vol", host);
  EXPECT_EQ(host.Mounts, std::vector<engine::Mount>{supervisorMount});
  EXPECT_EQ(plain.Dockerimage.Command, std::vector<std::string>{"/opt/zevo/bin/supervisord"});
  EXPECT_EQ(plain.Dockerimage.Args,
            (std::vector<std::string>{"-c", "/opt/zevo/conf/devfile-supervisor.conf"}));
  EXPECT_EQ(ConvertEnvs(plain.Dockerimage.Env),
            (std::vector<std::string>{"ZEVO_COMMAND_RUN=npm start",
                                      "ZEVO_COMMAND_RUN_WORKING_DIR=/projects/app"}));

  // Its own command stays; a run command set in the devfile is kept; no
  // working directory adds none.
  DevfileComponent own;
  own.Alias = "runtime";
  // Arguments alone already count as the component's own start. Filling in just the command would
  // launch the supervisor with "serve" as its argument.
  own.Dockerimage.Args = {"serve"};
  own.Dockerimage.Env = {{"ZEVO_COMMAND_RUN", "mine"}};
  run.Actions[0].Workdir.reset();
  engine::HostConfig ownHost;
  UpdateComponentWithSupervisord(own, run, "sup-vol", ownHost);
  EXPECT_EQ(ownHost.Mounts, std::vector<engine::Mount>{supervisorMount});
  EXPECT_TRUE(own.Dockerimage.Command.empty());
  EXPECT_EQ(own.Dockerimage.Args, std::vector<std::string>{"serve"});
  EXPECT_EQ(ConvertEnvs(own.Dockerimage.Env), std::vector<std::string>{"ZEVO_COMMAND_RUN=mine"});

  // A component the run command does not name is left alone.
  DevfileComponent other;
  other.Alias = "tools";
  engine::HostConfig otherHost;
  UpdateComponentWithSupervisord(other, run, "sup-vol", otherHost);
  // Comparing whole components catches a change to any field, not just to the command and the
  // variables.
  EXPECT_EQ(other, DevfileComponent{.Alias = "tools"});
  EXPECT_TRUE(otherHost.Mounts.empty());
}

TEST(CreateAndInitSupervisordVolume, WrapsEachStepsFailure) {
  testingutil::ScopedEnv env;
  // This name returns in the pull expectation and in the error text below, so the three have to
  // agree.
  env.Set("ZEVO_BOOTSTRAPPER_IMAGE", "127.0.0.1:1/init:3");
  auto mock = std::make_shared<StrictMock<lclient::MockDockerClient>>();
  auto client = lclient::NewWith(mock);
  EXPECT_CALL(*mock, VolumeCreate(_, _)).WillOnce(Return(std::unexpected(Error("disk full"))));
  // Runs before the second VolumeCreate expectation is set. gmock tries the newest match first, so
  // with both set up front this call would receive the volume instead of "disk full".
  auto noVolume = CreateAndInitSupervisordVolume(client);
  ASSERT_FALSE(noVolume);
  EXPECT_EQ(noVolume.error().What(),
            "Unable to create supervisord volume for component: error creating docker volume: "
            "disk full");

  // A volume whose fill failed goes again.
  EXPECT_CALL(*mock, VolumeCreate(_, _))
      .WillOnce(Return(engine::Volume{.Name = "v", .Labels = GetSupervisordVolumeLabels()}));
  EXPECT_CALL(*mock, ImagePull(_, "127.0.0.1:1/init:3", _))
      .WillOnce(Return(std::unexpected(Error("connection refused"))));
  // The removal has to name the volume that the create call returned. It succeeds here, and the
  // error reported is still that of the pull.
  EXPECT_CALL(*mock, VolumeRemove(_, "v", true)).WillOnce(Return(Status{}));
  auto noPull = CreateAndInitSupervisordVolume(client);
  ASSERT_FALSE(noPull);
  EXPECT_EQ(noPull.error().What(),
            "Unable to start supervisord container for component: unable to pull "
            "127.0.0.1:1/init:3 image: Unable to pull image: connection refused");
}

// An incomplete supervisor volume goes, with its bootstrap containers, only
// when nothing on it may still be another zevo's work: neither the volume
// nor any of them is recent or of unknown age (a clock ahead counts as
// recent), none is running and no other container uses it. A container
// removed by someone else meanwhile does not keep it.
TEST(FindSupervisordVolume, RemovesAnIncompleteVolumeOnlyWhenNothingOnItMayBeAtWork) {
  testingutil::ScopedEnv env;
  // The rows rely on the default grace period falling between the 60 seconds of "recent" and the
  // 3600 of "old"; a value left in the environment could flip them.
  env.Unset("ZEVO_TEST_BOOTSTRAP_GRACE");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t old = now - 3600, recent = now - 60, ahead = now + 3600;
  // A volume's creation time is text while a container's is a number of seconds, so only the
  // former needs this conversion.
  auto rfc3339 = [](std::int64_t seconds) { return util::FormatFileTime({seconds, 0}); };
  auto bootstrap = [](std::string id, std::string state, std::int64_t created) {
    engine::Container c;
    c.ID = std::move(id);
    c.State = std::move(state);
    c.Created = created;
    c.Labels = GetSupervisordVolumeLabels();
    return c;
  };
  // As old and as finished as the bootstrap containers that may go; its different labels are what
  // must keep the volume.
  engine::Container component = ContainerOf("comp", "app", "runtime");
  component.State = "exited";
  component.Created = old;
  const struct {
    std::string what;
    std::string volumeMade;
    std::vector<engine::Container> users;
    // Holds for the volume and its users alike: either all of them are to be removed or none is.
    bool removed;
  } cases[] = {
      {"old, unused", rfc3339(old), {}, true},
      {"old, its ended copy removed meanwhile by another zevo",
       rfc3339(old),
       {bootstrap("gone", "exited", old)},
       true},
      {"old, ended and created bootstrap containers",
       rfc3339(old),
       {bootstrap("copy", "exited", old), bootstrap("viewer", "created", old)},
       true},
      {"made recently", rfc3339(recent), {}, false},
      {"made ahead of this clock", rfc3339(ahead), {}, false},
      {"of unknown age", "", {}, false},
      {"a copy created recently", rfc3339(old), {bootstrap("copy", "created", recent)}, false},
      {"a marker being written",
       rfc3339(old),
       {bootstrap("copy", "exited", old), bootstrap("viewer", "created", recent)},
       false},
      {"a container of unknown age", rfc3339(old), {bootstrap("copy", "created", 0)}, false},
      {"a copy running", rfc3339(old), {bootstrap("copy", "running", old)}, false},
      {"a component container", rfc3339(old), {component}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new mock per row, so that the call counts are checked row by row when it is destroyed. It
    // is nice because the listings and lookups are merely answered, not counted.
    auto mock = std::make_shared<NiceMock<lclient::MockDockerClient>>();
    auto client = lclient::NewWith(mock);
    engine::VolumeListResponse listed;
    listed.Volumes = {
        {.Name = "v", .CreatedAt = c.volumeMade, .Labels = GetSupervisordVolumeLabels()}};
    ON_CALL(*mock, VolumeList(_, _)).WillByDefault(Return(listed));
    // The look into it: a container that finds no marker.
    engine::ContainerCreateResponse look;
    look.ID = "look";
    ON_CALL(*mock, ContainerCreate(_, _, _, _, _)).WillByDefault(Return(look));
    // The 404 is what makes the volume incomplete: the look worked and the marker is absent, which
    // differs from a look that failed.
    ON_CALL(*mock, CopyFromContainer(_, "look", _))
        .WillByDefault(Return(std::unexpected(Error::Api(404, "", "no such file"))));
    ON_CALL(*mock, ContainerInspect(_, "look")).WillByDefault(Return(engine::ContainerJSON{}));
    ON_CALL(*mock, ContainerList(_, _)).WillByDefault(Return(c.users));
    ON_CALL(*mock, ContainerRemove(_, _, _)).WillByDefault(Return(Status{}));
    // Set after the general answer on purpose: gmock prefers the latest matching ON_CALL, so
    // "gone" gets the 404 and other IDs succeed.
    ON_CALL(*mock, ContainerRemove(_, "gone", _))
        .WillByDefault(Return(std::unexpected(Error::Api(404, "", "No such container: gone"))));
    ON_CALL(*mock, VolumeRemove(_, _, _)).WillByDefault(Return(Status{}));
    // The container made for the look has to be removed exactly once in every row, also where the
    // volume stays. Without an action of its own, the expectation uses the ON_CALL answer.
    EXPECT_CALL(*mock, ContainerRemove(_, "look", _));
    for (const auto& user : c.users) {
      // Times(0) makes a removal fail the test even on a nice mock. For "gone" one attempt is
      // expected, although it is answered with a 404.
      EXPECT_CALL(*mock, ContainerRemove(_, user.ID, _)).Times(c.removed ? 1 : 0);
    }
    EXPECT_CALL(*mock, VolumeRemove(_, "v", true)).Times(c.removed ? 1 : 0);
    auto found = FindSupervisordVolume(client);
    ASSERT_TRUE(found) << found.error().What();
    // A volume that was removed and one that was kept both read as "none usable", not as an error,
    // so only the call counts tell the rows apart.
    EXPECT_EQ(*found, std::nullopt);
  }
}

}  // namespace
}  // namespace zevo::devfile::adapters::docker::utils
