/*
 * Checks how Docker API records turn into JSON and back, and how the engine client handles text,
 * all without a running engine. Writing tests build a record, convert it and compare the dumped
 * bytes; reading tests parse a literal document and compare the result through the record's
 * defaulted equality. FullConfig and FullHostConfig supply filled records to several tests, which
 * ties the expected strings to their values. The tests share no mutable state, so they can run in
 * any order.
 */
#include "lib/docker/types.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/docker/engine.h"

namespace zevo::docker {
namespace {

using nlohmann::json;

// If a call tried to connect first, the missing socket would give a different error text and the
// exact comparisons below would fail.
TEST(DockerEngineTest, TextThatIsNotUtf8IsAnErrorBeforeAnythingIsSent) {
  // No engine listens here: the error must come before any connection.
  Engine engine({.socket_path = "/nonexistent/zevo-test.sock"});
  ContainerConfig config;
  config.Image = "busybox";
  // 0xE9 opens a three-byte UTF-8 sequence, but the string ends right after it, so the text is
  // malformed. It is the second entry of Env, which gives index 1 in the reported path.
  config.Env = {"A=1", "GREETING=caf\xe9"};
  auto created = engine.ContainerCreate(Context::Background(), config, nullptr, nullptr, "web");
  // Stops the test on an unexpected success, so error() is read only when there is an error.
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().What(), "invalid UTF-8 in container \"web\" at \"/Env/1\"");

  ExecConfig exec;
  // 0xFF can't occur anywhere in UTF-8. The bad byte sits in the third argument, hence "/Cmd/2" in
  // the message.
  exec.Cmd = {"/bin/sh", "-c", "echo \xff"};
  auto id = engine.ContainerExecCreate(Context::Background(), "web", exec);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().What(), "invalid UTF-8 in exec in container \"web\" at \"/Cmd/2\"");
}

TEST(DockerTypesTest, ContainerConfigRoundTripsAndOmitsUnsetFields) {
  ContainerConfig config;
  config.User = "root";
  config.Image = "busybox";
  config.Entrypoint = {"/bin/sh"};
  config.Cmd = {"-c", "sleep 1"};
  config.Env = {"A=1"};
  config.Labels = {{"component", "web"}};
  config.ExposedPorts = {"8080/tcp"};
  json j = config;
  // The record holds ports as a list, while the JSON form is an object with the ports as keys and
  // empty objects as values.
  EXPECT_EQ(j["ExposedPorts"], json::parse(R"({"8080/tcp": {}})"));
  EXPECT_FALSE(j.contains("WorkingDir"));
  EXPECT_FALSE(j.contains("Hostname"));
  // Equality holds here because there is a single port. With several, reading returns them in key
  // order, which may differ from the order in the list.
  EXPECT_EQ(j.get<ContainerConfig>(), config);
}

// Covers shapes that differ from the written form: a command given as plain text, null in place of
// lists and maps, and a port with null bindings.
TEST(DockerTypesTest, InspectAnswerWithNullsAndTextCommands) {
  auto j = json::parse(R"({
    "Id": "abc", "Name": "/x",
    "State": {"Status": "running", "Running": true, "ExitCode": 0},
    "Config": {"User": "", "Cmd": "sleep 5", "Entrypoint": null, "Env": null, "Labels": null,
               "ExposedPorts": {"80/tcp": {}}},
    "HostConfig": {"PortBindings": {"80/tcp": [{"HostIp": "127.0.0.1", "HostPort": "8080"}],
                                    "81/tcp": null},
                   "Mounts": [{"Type": "volume", "Source": "v", "Target": "/data"}]},
    "Mounts": [{"Type": "volume", "Name": "v", "Destination": "/data", "RW": true}]
  })");
  auto c = j.get<ContainerJSON>();
  EXPECT_EQ(c.ID, "abc");
  EXPECT_TRUE(c.State.Running);
  // The text becomes one list element and is not split at the space.
  EXPECT_EQ(c.Config.Cmd, std::vector<std::string>{"sleep 5"});
  EXPECT_TRUE(c.Config.Entrypoint.empty());
  EXPECT_EQ(c.Config.ExposedPorts, PortSet{"80/tcp"});
  // The size check is an ASSERT because the next line indexes the list, which would be undefined
  // behaviour if it were empty.
  ASSERT_EQ(c.HostConfig.PortBindings.at("80/tcp").size(), 1u);
  EXPECT_EQ(c.HostConfig.PortBindings.at("80/tcp")[0].HostPort, "8080");
  // A port with null bindings stays in the map with an empty list. If it were dropped, at() would
  // throw.
  EXPECT_TRUE(c.HostConfig.PortBindings.at("81/tcp").empty());
  ASSERT_EQ(c.Mounts.size(), 1u);
  EXPECT_EQ(c.Mounts[0].Name, "v");
  // The document has no ReadOnly key, so the field keeps its default of false.
  EXPECT_EQ(c.HostConfig.Mounts[0], (Mount{"volume", "v", "/data", false}));
}

TEST(DockerTypesTest, ExecInspectExitCodeOnlyWhenSet) {
  // The comparison is with an optional, so an absent exit code would count as unequal to 3 and
  // fail.
  EXPECT_EQ(json::parse(R"({"Running": false, "ExitCode": 3})").get<ExecInspect>().ExitCode, 3);
  EXPECT_FALSE(json::parse(R"({"Running": true, "ExitCode": null})").get<ExecInspect>().ExitCode);
}

TEST(DockerTypesTest, FiltersUseTheMapForm) {
  // Values become keys set to true, so one filter key can carry several values. Both levels come
  // out in sorted order.
  EXPECT_EQ(FiltersJSON({{"label", {"a=b", "c"}}}), R"({"label":{"a=b":true,"c":true}})");
}

TEST(DockerEngineTextTest, EscapeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(Escape("abc-1.2_~"), "abc-1.2_~");
  // Dots are unreserved and stay, while the slash becomes %2F, so "../x" turns into a single path
  // segment.
  EXPECT_EQ(Escape("../x?y=1&z#"), "..%2Fx%3Fy%3D1%26z%23");
  // The second argument lists further bytes to leave as they are; without it the slash here would
  // become %2F.
  EXPECT_EQ(Escape("a/b:c", "/:"), "a/b:c");
}

TEST(DockerEngineTextTest, SplitReference) {
  struct Case {
    const char* ref;
    const char* name;
    const char* tag;
  };
  for (const auto& c : std::vector<Case>{
           {"busybox", "busybox", "latest"},
           {"busybox:1.36", "busybox", "1.36"},
           {"127.0.0.1:5000/team/app", "127.0.0.1:5000/team/app", "latest"},
           {"127.0.0.1:5000/app:v2", "127.0.0.1:5000/app", "v2"},
           {"app@sha256:abcd", "app", "sha256:abcd"},
       }) {
    SCOPED_TRACE(c.ref);
    auto split = SplitReference(c.ref);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, c.name);
    EXPECT_EQ(split->second, c.tag);
  }
  // Empty references and names holding a space or a newline are refused, not split.
  EXPECT_FALSE(SplitReference(""));
  EXPECT_FALSE(SplitReference("bad name"));
  EXPECT_FALSE(SplitReference("bad\nname"));
}

// Every field set, so that each key of the written form shows.
ContainerConfig FullConfig() {
  // Designated initializers must follow the order of declaration in the struct. The ports are not
  // in key order: the written form puts "53/udp" first, so a record read back from it has a
  // different list order.
  return {.Hostname = "h",
          .User = "u",
          .AttachStdin = true,
          .AttachStdout = true,
          .AttachStderr = true,
          .ExposedPorts = {"80/tcp", "53/udp"},
          .Tty = true,
          .OpenStdin = true,
          .Env = {"A=1"},
          .Cmd = {"sleep", "5"},
          .Image = "busybox",
          .WorkingDir = "/w",
          .Entrypoint = {"/bin/sh"},
          .Labels = {{"k", "v"}}};
}

// The two mounts differ in ReadOnly, which shows both outcomes when written: the key appears for
// true and is left out for false.
HostConfig FullHostConfig() {
  return {.Binds = {"/a:/b"},
          .NetworkMode = "host",
          .PortBindings = {{"80/tcp", {{"127.0.0.1", "8080"}}}},
          .AutoRemove = true,
          .Privileged = true,
          .PublishAllPorts = true,
          .Mounts = {{"volume", "v", "/data", true}, {"bind", "/src", "/s", false}}};
}

// Pins the exact bytes, including which empty fields are left out. Some are still written: an
// empty Image gives "", an empty exec Cmd gives [], and Privileged is written as false, whereas a
// false AutoRemove disappears. Keys are sorted because nlohmann::json keeps objects in an ordered
// map.
TEST(DockerTypesTest, WrittenFormsAreStable) {
  struct Case {
    const char* what;
    json written;
    const char* want;
  };
  const Case cases[] = {
      {"port binding", PortBinding{"127.0.0.1", "80"}, R"({"HostIp":"127.0.0.1","HostPort":"80"})"},
      {"empty port binding", PortBinding{}, R"({"HostIp":"","HostPort":""})"},
      {"empty mount", Mount{}, R"({})"},
      {"config", FullConfig(),
       R"({"AttachStderr":true,"AttachStdin":true,"AttachStdout":true,"Cmd":["sleep","5"],)"
       R"("Entrypoint":["/bin/sh"],"Env":["A=1"],"ExposedPorts":{"53/udp":{},"80/tcp":{}},)"
       R"("Hostname":"h","Image":"busybox","Labels":{"k":"v"},"OpenStdin":true,"Tty":true,)"
       R"("User":"u","WorkingDir":"/w"})"},
      {"empty config", ContainerConfig{},
       R"({"AttachStderr":false,"AttachStdin":false,"AttachStdout":false,"Image":"",)"
       R"("OpenStdin":false,"Tty":false})"},
      {"host config", FullHostConfig(),
       R"({"AutoRemove":true,"Binds":["/a:/b"],"Mounts":[{"ReadOnly":true,"Source":"v",)"
       R"("Target":"/data","Type":"volume"},{"Source":"/src","Target":"/s","Type":"bind"}],)"
       R"("NetworkMode":"host","PortBindings":{"80/tcp":[{"HostIp":"127.0.0.1",)"
       R"("HostPort":"8080"}]},"Privileged":true,"PublishAllPorts":true})"},
      {"empty host config", HostConfig{}, R"({"Privileged":false,"PublishAllPorts":false})"},
      {"networking", NetworkingConfig{{{"net", json{{"Aliases", {"web"}}}}}},
       R"({"EndpointsConfig":{"net":{"Aliases":["web"]}}})"},
      {"empty networking", NetworkingConfig{}, R"({})"},
      {"exec",
       ExecConfig{.User = "u",
                  .Privileged = true,
                  .Tty = true,
                  .AttachStdin = true,
                  .AttachStderr = true,
                  .AttachStdout = true,
                  .Detach = true,
                  .DetachKeys = "ctrl-x",
                  .Env = {"A=1"},
                  .WorkingDir = "/w",
                  .Cmd = {"ls"}},
       R"({"AttachStderr":true,"AttachStdin":true,"AttachStdout":true,"Cmd":["ls"],"Detach":true,)"
       R"("DetachKeys":"ctrl-x","Env":["A=1"],"Privileged":true,"Tty":true,"User":"u",)"
       R"("WorkingDir":"/w"})"},
      {"empty exec", ExecConfig{},
       R"({"AttachStderr":false,"AttachStdin":false,"AttachStdout":false,"Cmd":[],"Detach":false,)"
       R"("Privileged":false,"Tty":false})"},
      {"exec start", ExecStartCheck{.Detach = true}, R"({"Detach":true,"Tty":false})"},
      {"volume",
       VolumeCreateBody{
           .Name = "v", .Driver = "local", .DriverOpts = {{"o", "bind"}}, .Labels = {{"k", "v"}}},
       R"({"Driver":"local","DriverOpts":{"o":"bind"},"Labels":{"k":"v"},"Name":"v"})"},
      {"empty volume", VolumeCreateBody{}, R"({})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.written.dump(), c.want) << c.what;
  }
}

// A written form read back and written again keeps its bytes.
TEST(DockerTypesTest, WrittenFormsReadBackToTheSameBytes) {
  // Usable only with types that have both to_json and from_json. Returning a pair of strings lets
  // records of different types share the list in the loop below. The parentheses in json(record)
  // matter: braces would wrap the record in an array.
  auto again = []<class T>(const T& record) {
    std::string once = json(record).dump();
    return std::make_pair(once, json(json::parse(once).get<T>()).dump());
  };
  for (const auto& [once, twice] :
       {again(PortBinding{"127.0.0.1", "80"}), again(Mount{"volume", "v", "/data", true}),
        again(Mount{}), again(FullConfig()), again(ContainerConfig{}), again(FullHostConfig()),
        again(HostConfig{})}) {
    // Bytes are compared, not records, so FullConfig passes although its port list comes back
    // reordered; the first write has already sorted the ports.
    EXPECT_EQ(twice, once);
  }
}

// The expected records are initialized by position, while the JSON is read by key. Reordering
// members in the header therefore requires the same change here.
TEST(DockerTypesTest, EngineAnswersReadEveryField) {
  const MountPoint mount{"volume", "v", "/var/lib/v", "/data", "local", "z", true};
  const char* mount_json =
      R"({"Type": "volume", "Name": "v", "Source": "/var/lib/v", "Destination": "/data",
          "Driver": "local", "Mode": "z", "RW": true})";
  const Labels labels{{"k", "v"}};

  EXPECT_EQ(json::parse(R"({"Id": "c1", "Warnings": ["w"]})").get<ContainerCreateResponse>(),
            (ContainerCreateResponse{"c1", {"w"}}));
  // fmt needs literal braces doubled; the single pair in Mounts is where the mount's JSON goes in.
  EXPECT_EQ(json::parse(fmt::format(R"({{"Id": "c1", "Names": ["/web"], "Image": "busybox",
              "ImageID": "sha256:1", "Command": "sleep 5", "Created": 1700000000,
              "Labels": {{"k": "v"}}, "State": "running", "Status": "Up 3 seconds",
              "Mounts": [{}]}})",
                                    mount_json))
                .get<Container>(),
            (Container{"c1",
                       {"/web"},
                       "busybox",
                       "sha256:1",
                       "sleep 5",
                       1700000000,
                       labels,
                       "running",
                       "Up 3 seconds",
                       {mount}}));
  // The flags are all true, even beside the status "exited", so that a field left unread would
  // show up as false. Reading copies the values and doesn't check that they agree.
  const ContainerState state{"exited",
                             true,
                             true,
                             true,
                             true,
                             true,
                             42,
                             3,
                             "oops",
                             "2024-01-01T00:00:00Z",
                             "2024-01-01T00:00:01Z"};
  const char* state_json =
      R"({"Status": "exited", "Running": true, "Paused": true, "Restarting": true,
          "OOMKilled": true, "Dead": true, "Pid": 42, "ExitCode": 3, "Error": "oops",
          "StartedAt": "2024-01-01T00:00:00Z", "FinishedAt": "2024-01-01T00:00:01Z"})";
  EXPECT_EQ(json::parse(state_json).get<ContainerState>(), state);
  ContainerConfig config = FullConfig();
  // Reading yields the ports in key order, and list equality depends on order, so the expected
  // value has to be sorted as well.
  config.ExposedPorts = {"53/udp", "80/tcp"};
  EXPECT_EQ(json::parse(fmt::format(R"({{"Id": "c1", "Name": "/web", "Image": "sha256:1",
              "Created": "2024-01-01T00:00:00Z", "State": {}, "Config": {}, "HostConfig": {},
              "Mounts": [{}]}})",
                                    state_json, json(config).dump(), json(FullHostConfig()).dump(),
                                    mount_json))
                .get<ContainerJSON>(),
            (ContainerJSON{"c1",
                           "/web",
                           "sha256:1",
                           "2024-01-01T00:00:00Z",
                           state,
                           config,
                           FullHostConfig(),
                           {mount}}));
  // The API nests the message in an object, which is flattened into the plain Error string.
  EXPECT_EQ(json::parse(R"({"StatusCode": 137, "Error": {"Message": "gone"}})")
                .get<ContainerWaitResponse>(),
            (ContainerWaitResponse{137, "gone"}));
  // The exec's id is read from "ID", unlike the "Id" of containers. An exit code of 0 counts as
  // set, even with Running true, so only null or a missing key leaves it empty.
  EXPECT_EQ(json::parse(R"({"ID": "e1", "ContainerID": "c1", "Running": true, "ExitCode": 0,
                            "Pid": 7})")
                .get<ExecInspect>(),
            (ExecInspect{"e1", "c1", true, 0, 7}));
  const Volume volume{"v",    "local",      "/var/lib/v", "2024-01-01T00:00:00Z",
                      labels, {{"o", "x"}}, "local"};
  const char* volume_json =
      R"({"Name": "v", "Driver": "local", "Mountpoint": "/var/lib/v",
          "CreatedAt": "2024-01-01T00:00:00Z", "Labels": {"k": "v"}, "Options": {"o": "x"},
          "Scope": "local"})";
  EXPECT_EQ(json::parse(volume_json).get<Volume>(), volume);
  EXPECT_EQ(json::parse(fmt::format(R"({{"Volumes": [{}], "Warnings": ["w"]}})", volume_json))
                .get<VolumeListResponse>(),
            (VolumeListResponse{{volume}, {"w"}}));
  EXPECT_EQ(
      json::parse(R"({"Id": "sha256:1", "ParentId": "sha256:0", "RepoTags": ["a:1"],
                            "RepoDigests": ["a@sha256:2"], "Created": 1700000000, "Size": 1024,
                            "Labels": {"k": "v"}})")
          .get<ImageSummary>(),
      (ImageSummary{"sha256:1", "sha256:0", {"a:1"}, {"a@sha256:2"}, 1700000000, 1024, labels}));
  // These keys begin in lower case, unlike most of the API's. Platform entries that aren't
  // objects, here null and 5, become default platforms, so the list keeps its three elements.
  EXPECT_EQ(json::parse(R"({"Descriptor": {"mediaType": "m", "digest": "sha256:3", "size": 9},
                            "Platforms": [{"architecture": "amd64", "os": "linux",
                                           "variant": "v8"}, null, 5]})")
                .get<DistributionInspect>(),
            (DistributionInspect{{"m", "sha256:3", 9}, {{"amd64", "linux", "v8"}, {}, {}}}));
}

TEST(DockerTypesTest, MissingAndNullFieldsKeepTheirDefaults) {
  // The last two documents aren't objects at all; they read as if every field were missing and
  // raise no error.
  for (const char* doc :
       {"{}", R"({"Id": null, "State": null, "Config": null, "Mounts": null})", "[]", "5"}) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(json::parse(doc).get<ContainerJSON>(), ContainerJSON{});
    EXPECT_EQ(json::parse(doc).get<Container>(), Container{});
    EXPECT_EQ(json::parse(doc).get<DistributionInspect>(), DistributionInspect{});
    EXPECT_EQ(json::parse(doc).get<ExecInspect>(), ExecInspect{});
  }
}

// Leniency ends at a field that is present with the wrong type: reading throws, also for fields
// nested in maps, lists and inner records.
TEST(DockerTypesTest, WrongTypesNameTheTypes) {
  struct Case {
    std::function<void()> read;
    const char* want;
  };
  // T can't be deduced from the argument, so callers name it through operator(). The inner lambda
  // keeps only the pointer, which stays valid because the documents are string literals, and
  // parsing waits until the case runs.
  auto read = []<class T>(const char* doc) { return [doc] { (void)json::parse(doc).get<T>(); }; };
  const Case cases[] = {
      {read.operator()<Container>(R"({"Id": 5})"),
       "[json.exception.type_error.302] type must be string, but is number"},
      {read.operator()<Container>(R"({"Created": "yesterday"})"),
       "[json.exception.type_error.302] type must be number, but is string"},
      {read.operator()<Container>(R"({"Names": "web"})"),
       "[json.exception.type_error.302] type must be array, but is string"},
      {read.operator()<Container>(R"({"Labels": {"k": 1}})"),
       "[json.exception.type_error.302] type must be string, but is number"},
      {read.operator()<ContainerJSON>(R"({"State": {"Running": "yes"}})"),
       "[json.exception.type_error.302] type must be boolean, but is string"},
      {read.operator()<ContainerConfig>(R"({"Cmd": 5})"),
       "[json.exception.type_error.302] type must be array, but is number"},
      {read.operator()<HostConfig>(R"({"PortBindings": {"80/tcp": [{"HostPort": 8080}]}})"),
       "[json.exception.type_error.302] type must be string, but is number"},
      {read.operator()<ContainerWaitResponse>(R"({"Error": {"Message": 1}})"),
       "[json.exception.type_error.302] type must be string, but is number"},
      {read.operator()<DistributionInspect>(R"({"Descriptor": {"size": "9"}})"),
       "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      // Reached only when nothing was thrown. The failure is recorded without ending the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "no error, want: " << c.want;
    } catch (const json::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

}  // namespace
}  // namespace zevo::docker
