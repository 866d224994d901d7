// The client's own logic over an in-memory engine: selections, messages,
// the exec's streams and exit code, and pull failures.
#include "pkg/lclient/lclient.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "lib/docker/stdcopy_testing.h"
#include "lib/klog/klog.h"

namespace zevo::lclient {
namespace {

using devfile::adapters::common::ComponentInfo;

// A canned engine stream, read in small pieces.
class FakeConnection : public docker::HijackedConnection {
 public:
  // Takes the whole engine output up front; reading starts at its first byte.
  explicit FakeConnection(std::string data) : reader_(std::move(data)) {}
  stream::Reader& Reader() override { return reader_; }
  stream::Writer& Writer() override { return written_; }
  // Succeeds without recording anything, so no test can observe whether the client half-closed its
  // input side. Close below is equally silent.
  Status CloseWrite() override { return {}; }
  void Close() override {}

 private:
  // Hands out at most five bytes a Read, fewer than the eight of a stdcopy frame header. The
  // client therefore has to join several reads before it knows a frame's stream and length: the
  // first read holds five header bytes, the second the other three and the start of the payload.
  class Chunked : public stream::Reader {
   public:
    explicit Chunked(std::string data) : data_(std::move(data)) {}
    Result<std::size_t> Read(std::span<char> buffer) override {
      // The smallest of the caller's room, the bytes left and five. Because n never exceeds the
      // bytes left, at_ stops at data_.size() and the subtraction cannot wrap; from then on each
      // Read returns 0 rather than an error. The explicit size_t keeps the three values one type,
      // which the list form of std::min needs.
      std::size_t n = std::min({buffer.size(), data_.size() - at_, std::size_t{5}});
      std::copy_n(data_.data() + at_, n, buffer.data());
      at_ += n;
      return n;
    }

   private:
    std::string data_;
    std::size_t at_ = 0;
  };
  Chunked reader_;
  stream::StringWriter written_;
};

// The body of an image pull: one fixed text with no extra limit on the size of a read, unlike the
// exec connection above.
class FakeStream : public docker::ReadCloser {
 public:
  explicit FakeStream(std::string data) : reader_(std::move(data)) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return reader_.Read(buffer); }
  void Close() override {}

 private:
  stream::StringReader reader_;
};

// Answers from fields; fails every call it was not given an answer for, and
// counts the calls.
class FakeDocker : public DockerClient {
 public:
  // Goes up before fail is looked at, so failed calls count too, and a value of 0 proves that the
  // client never reached the engine.
  int calls = 0;
  std::optional<Error> fail;  // every call fails with this when set
  std::vector<docker::Container> containers;
  std::vector<docker::Volume> volumes;
  std::string exec_stream;
  // Inspect answers in order. The last one is kept and repeated, so a single entry serves any
  // number of calls, but the deque must not be empty when an inspect succeeds, since front() needs
  // an element.
  std::deque<docker::ExecInspect> exec_states;
  std::string pull_stream;
  // Set only by a successful exec create, and overwritten by the next one. The two removal fields
  // below are set even when the removal fails.
  docker::ExecConfig last_exec;
  std::string last_removed;
  docker::ContainerRemoveOptions last_remove_options;

  // Each override goes through here exactly once, which is what makes calls a true count and lets
  // the single fail field break the whole engine.
  Status Failure() {
    ++calls;
    if (fail) return std::unexpected(*fail);
    return {};
  }

  Result<docker::ContainerCreateResponse> ContainerCreate(const docker::Context&,
                                                          const docker::ContainerConfig&,
                                                          const docker::HostConfig*,
                                                          const docker::NetworkingConfig*,
                                                          const std::string&) override {
    // The error is wrapped again because Status and this method's Result are different types; the
    // same step recurs in the overrides below.
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    return docker::ContainerCreateResponse{"new", {}};
  }
  Result<std::unique_ptr<docker::HijackedConnection>> ContainerExecAttach(
      const docker::Context&, const std::string&, const docker::ExecStartCheck&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    // Every attach gets a new connection holding its own copy of exec_stream, so a test can run
    // several execs and each reads the output from the beginning.
    return std::unique_ptr<docker::HijackedConnection>(
        std::make_unique<FakeConnection>(exec_stream));
  }
  Result<std::string> ContainerExecCreate(const docker::Context&, const std::string&,
                                          const docker::ExecConfig& config) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    last_exec = config;
    return std::string("exec1");
  }
  Result<docker::ExecInspect> ContainerExecInspect(const docker::Context&,
                                                   const std::string&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    // Copied before the pop, which destroys the front element. With {running, running, Exited(5)}
    // the calls return running, running, 5, and then 5 again for as long as anyone asks.
    auto state = exec_states.front();
    if (exec_states.size() > 1) exec_states.pop_front();
    return state;
  }
  Result<docker::ContainerJSON> ContainerInspect(const docker::Context&,
                                                 const std::string&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    docker::ContainerJSON c;
    c.Config.User = "root";
    c.Mounts = {{"volume", "data", "", "/data", "local", "z", true}};
    return c;
  }
  Result<std::vector<docker::Container>> ContainerList(
      const docker::Context&, const docker::ContainerListOptions&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    // The list options are ignored and the full list is returned, so the selection seen in the
    // tests is done by the client.
    return containers;
  }
  Status ContainerRemove(const docker::Context&, const std::string& container,
                         const docker::ContainerRemoveOptions& options) override {
    // Recorded ahead of the failure check, so the arguments can be inspected whatever the outcome.
    last_removed = container;
    last_remove_options = options;
    return Failure();
  }
  Status ContainerStart(const docker::Context&, const std::string&,
                        const docker::ContainerStartOptions&) override {
    return Failure();
  }
  Result<docker::PendingWait> ContainerWait(const docker::Context&, const std::string&,
                                            docker::WaitCondition) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    // Reports an error even when fail is unset: there is no successful answer for a wait in these
    // tests.
    return Fail("not used");
  }
  Status CopyToContainer(const docker::Context&, const std::string&, const std::string&,
                         stream::Reader&, const docker::CopyToContainerOptions&) override {
    return Failure();
  }
  Result<std::string> CopyFromContainer(const docker::Context&, const std::string&,
                                        const std::string&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    return std::string();
  }
  Result<docker::DistributionInspect> DistributionInspect(const docker::Context&,
                                                          const std::string&,
                                                          const std::string&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    return docker::DistributionInspect{};
  }
  Result<std::vector<docker::ImageSummary>> ImageList(const docker::Context&,
                                                      const docker::ImageListOptions&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    return std::vector<docker::ImageSummary>{};
  }
  Result<std::unique_ptr<docker::ReadCloser>> ImagePull(const docker::Context&, const std::string&,
                                                        const docker::ImagePullOptions&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    return std::unique_ptr<docker::ReadCloser>(std::make_unique<FakeStream>(pull_stream));
  }
  Result<docker::Volume> VolumeCreate(const docker::Context&,
                                      const docker::VolumeCreateBody& body) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    // Echoes the requested name and labels, as if the engine had stored them.
    docker::Volume v;
    v.Name = body.Name;
    v.Labels = body.Labels;
    return v;
  }
  Result<docker::VolumeListResponse> VolumeList(const docker::Context&,
                                                const docker::Filters&) override {
    if (auto f = Failure(); !f) return std::unexpected(f.error());
    // The filters are ignored, as in ContainerList, so matching on labels is left to the client.
    return docker::VolumeListResponse{volumes, {}};
  }
  Status VolumeRemove(const docker::Context&, const std::string&, bool) override {
    return Failure();
  }
};

// Keeps only success or the error and throws the value away, so that calls with different result
// types fit the one Status() signature of the case table.
template <class T>
Status Drop(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

docker::Container MakeContainer(std::string id, docker::Labels labels) {
  docker::Container c;
  c.ID = std::move(id);
  c.Labels = std::move(labels);
  return c;
}

docker::Volume MakeVolume(std::string name, docker::Labels labels) {
  docker::Volume v;
  v.Name = std::move(name);
  v.Labels = std::move(labels);
  return v;
}

class LclientTest : public ::testing::Test {
 protected:
  // Must stay above client: members are initialised in declaration order, and client is built from
  // this pointer. The test keeps its share to set answers and read back what was recorded.
  // GoogleTest builds a new fixture for each test, so counters and answers start fresh.
  std::shared_ptr<FakeDocker> fake = std::make_shared<FakeDocker>();
  Client client = NewWith(fake);
};

TEST_F(LclientTest, RemoveVolumeWithBlankIdentifierFailsWithoutCallingTheEngine) {
  for (std::string id : {"", "   ", "\t"}) {
    auto removed = client.RemoveVolume(id);
    ASSERT_FALSE(removed);
    // The message quotes the identifier as it was passed in, with its whitespace intact.
    EXPECT_EQ(removed.error().What(), "A valid volume ID must be specified " + gofmt::Quote(id));
  }
  // The same message spelled out by hand, so the check does not depend only on the quoting
  // function used above.
  EXPECT_EQ(client.RemoveVolume("   ").error().What(),
            "A valid volume ID must be specified \"   \"");
  EXPECT_EQ(fake->calls, 0);
}

TEST_F(LclientTest, ErrorsAreWrappedWithTheirContext) {
  // Every engine call now fails with the bare word, so whatever surrounds it in a result was added
  // by the client.
  fake->fail = Error("boom");
  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* want;
  };
  std::vector<Case> cases = {
      {"list", [&] { return Drop(client.GetContainerList()); },
       "Unable to retrieve Docker containers: boom"},
      {"by alias", [&] { return Drop(client.GetContainersByComponentAndAlias("c", "a")); },
       "Unable to retrieve Docker containers: boom"},
      {"remove container", [&] { return client.RemoveContainer("abc"); },
       "unable to remove container abc: boom"},
      {"remove volume", [&] { return client.RemoveVolume("vol"); },
       "unable to remove volume vol: boom"},
      {"inspect", [&] { return Drop(client.GetContainerConfigHostConfigAndMounts("abc")); },
       "unable to inspect container abc: boom"},
      {"pull", [&] { return client.PullImage("img"); }, "Unable to pull image: boom"},
      {"create volume", [&] { return Drop(client.CreateVolume("v", {})); },
       "error creating docker volume: boom"},
      {"volumes by label", [&] { return Drop(client.GetVolumesByLabel({})); },
       "unable to get list of docker volumes: boom"},
      // Unchanged: the engine's own errors.
      {"start", [&] { return client.StartContainer(nullptr, nullptr, nullptr); }, "boom"},
      {"exec",
       [&] {
         // No exec state is set up here, which is fine: each engine call fails before the fake
         // would read one.
         return client.ExecCMDInContainer({"", "abc"}, {"ls"}, nullptr, nullptr, nullptr, false);
       },
       "boom"},
      {"extract",
       [&] {
         stream::StringReader tar("");
         return client.ExtractProjectToComponent({"", "abc"}, "/projects", tar);
       },
       "boom"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure report, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    auto status = c.call();
    // Has to stop the test on an unexpected success, because error() may only be read when the
    // status holds one.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().What(), c.want);
  }
}

TEST_F(LclientTest, RemoveContainerIsForcedAndKeepsVolumesAndLinks) {
  ASSERT_TRUE(client.RemoveContainer("abc"));
  EXPECT_EQ(fake->last_removed, "abc");
  EXPECT_TRUE(fake->last_remove_options.Force);
  // Removing a container must not take its volumes along, or data meant to outlive it would be
  // lost.
  EXPECT_FALSE(fake->last_remove_options.RemoveVolumes);
  EXPECT_FALSE(fake->last_remove_options.RemoveLinks);
}

TEST_F(LclientTest, ContainerSelectionByLabels) {
  fake->containers = {
      MakeContainer("1", {{"component", "web"}, {"alias", "runtime"}}),
      MakeContainer("2", {{"component", "web"}, {"alias", "db"}}),
      MakeContainer("3", {{"component", "api"}, {"alias", "runtime"}}),
      MakeContainer("4", {{"component", "web"}}),
      MakeContainer("5", {}),
  };
  // Cuts the result down to IDs; comparing vectors also checks that the engine's order is kept.
  auto ids = [](const std::vector<docker::Container>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.ID);
    return out;
  };
  // Container 3 belongs to another component and 5 has no component label. The alias plays no
  // part, so 4 is included without one.
  EXPECT_EQ(ids(client.GetContainersByComponent("web", fake->containers)),
            (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(ids(client.GetContainersByComponent("", fake->containers)),
            (std::vector<std::string>{"5"}));
  // This form fetches the list from the engine itself. Both labels must match: 2 fails on the
  // alias, 3 on the component, and 4 has no alias.
  EXPECT_EQ(ids(*client.GetContainersByComponentAndAlias("web", "runtime")),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(ids(*client.GetContainersByComponentAndAlias("web", "")),
            (std::vector<std::string>{"4"}));
  // No match is a successful, empty list and not an error.
  EXPECT_TRUE(client.GetContainersByComponentAndAlias("none", "runtime")->empty());
}

TEST_F(LclientTest, VolumesMatchOnTheWholeLabelMap) {
  fake->volumes = {
      MakeVolume("a", {{"component", "web"}}),
      MakeVolume("b", {{"component", "web"}, {"storage-name", "data"}}),
      MakeVolume("c", {}),
      MakeVolume("d", {{"component", "web"}}),
  };
  auto names = [](const std::vector<docker::Volume>& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.Name);
    return out;
  };
  // Volume b also has component web but carries one label more, so it is left out: the maps must
  // be equal, and containing the wanted labels is not enough.
  EXPECT_EQ(names(*client.GetVolumesByLabel({{"component", "web"}})),
            (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(names(*client.GetVolumesByLabel({{"component", "web"}, {"storage-name", "data"}})),
            (std::vector<std::string>{"b"}));
  EXPECT_EQ(names(*client.GetVolumesByLabel({})), (std::vector<std::string>{"c"}));
}

TEST_F(LclientTest, GeneratedConfigurationsHoldOnlyWhatWasGiven) {
  auto config = client.GenerateContainerConfig("img", {"/bin/sh"}, {"-c", "x"}, {"A=1"},
                                               {{"component", "web"}}, {"8080/tcp"});
  docker::ContainerConfig want;
  // Not among the arguments above: the client sets this user on its own.
  want.User = "root";
  want.Image = "img";
  want.Entrypoint = {"/bin/sh"};
  want.Cmd = {"-c", "x"};
  want.Env = {"A=1"};
  want.Labels = {{"component", "web"}};
  want.ExposedPorts = {"8080/tcp"};
  EXPECT_EQ(config, want);

  // Container port 8080/tcp is published on loopback port 40001; the map must come back unchanged
  // in the host configuration.
  docker::PortMap ports = {{"8080/tcp", {{"127.0.0.1", "40001"}}}};
  auto host = client.GenerateHostConfig(true, true, ports);
  docker::HostConfig want_host;
  want_host.Privileged = true;
  want_host.PublishAllPorts = true;
  want_host.PortBindings = ports;
  EXPECT_EQ(host, want_host);
}

// A finished exec: only the exit code is set, and Running keeps its default.
docker::ExecInspect Exited(int code) {
  docker::ExecInspect state;
  state.ExitCode = code;
  return state;
}

TEST_F(LclientTest, ExecSeparatesStreamsAndAttachesWhatIsGiven) {
  // Stream 1 is standard output and 2 is error output. The frames are interleaved, so the client
  // must sort them by header and join the first and third. The 20 payload bytes and three 8-byte
  // headers make 44 bytes, at least nine reads of five.
  fake->exec_stream = docker::StdcopyFrame(1, "out one\n") + docker::StdcopyFrame(2, "err\n") +
                      docker::StdcopyFrame(1, "out two\n");
  fake->exec_states = {Exited(0)};
  stream::StringWriter out, err;
  ASSERT_TRUE(client.ExecCMDInContainer({"", "abc"}, {"ls", "-l"}, &out, &err, nullptr, false));
  EXPECT_EQ(out.str(), "out one\nout two\n");
  EXPECT_EQ(err.str(), "err\n");
  EXPECT_EQ(fake->last_exec.Cmd, (std::vector<std::string>{"ls", "-l"}));
  EXPECT_TRUE(fake->last_exec.AttachStdout);
  EXPECT_TRUE(fake->last_exec.AttachStderr);
  EXPECT_FALSE(fake->last_exec.AttachStdin);

  // Without an error writer that stream is not attached. The canned output still contains a frame
  // for it, which must not make the call fail.
  ASSERT_TRUE(client.ExecCMDInContainer({"", "abc"}, {"ls"}, &out, nullptr, nullptr, false));
  EXPECT_FALSE(fake->last_exec.AttachStderr);
}

TEST_F(LclientTest, ExecNonZeroExitIsAnErrorAndKeepsTheErrorOutput) {
  fake->exec_stream = docker::StdcopyFrame(2, "no such file\n");
  fake->exec_states = {Exited(2)};
  stream::StringWriter out, err;
  auto status = client.ExecCMDInContainer({"", "abc"}, {"ls", "x"}, &out, &err, nullptr, false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().What(), "command terminated with exit code 2");
  // The output is delivered even though the call fails, so a caller can show why the command did.
  EXPECT_EQ(err.str(), "no such file\n");
}

TEST_F(LclientTest, ExecWaitsForTheEngineToRecordTheExitCode) {
  fake->exec_stream = "";
  docker::ExecInspect running;
  running.Running = true;
  // The output ends at once while the engine still reports the exec as running for two inspects.
  // The client has to ask again instead of trusting the exit code of a running exec; only the
  // third answer carries the 5 expected below.
  fake->exec_states = {running, running, Exited(5)};
  auto status = client.ExecCMDInContainer({"", "abc"}, {"true"}, nullptr, nullptr, nullptr, false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().What(), "command terminated with exit code 5");
}

TEST_F(LclientTest, ExecBrokenStreamIsAnError) {
  // The full frame is 15 bytes, 8 of header and 7 of payload. Ten bytes leave the header and "pa",
  // so the stream ends five bytes short of the announced length. The exit code is 0, so the
  // failure can only come from the stream.
  fake->exec_stream = docker::StdcopyFrame(1, "partial").substr(0, 10);
  fake->exec_states = {Exited(0)};
  stream::StringWriter out;
  EXPECT_FALSE(client.ExecCMDInContainer({"", "abc"}, {"ls"}, &out, &out, nullptr, false));
}

TEST_F(LclientTest, PullFailsOnAnErrorMessageInTheProgressStream) {
  // The pull call itself succeeds here and the failure arrives later, as a message in the body.
  // The client must therefore read the stream to learn the outcome.
  fake->pull_stream =
      "{\"status\":\"Pulling from app\"}\r\n"
      "{\"errorDetail\":{\"message\":\"manifest unknown\"},\"error\":\"manifest unknown\"}\r\n";
  auto status = client.PullImage("127.0.0.1:1/app:latest");
  ASSERT_FALSE(status);
  // Carries the same prefix as a pull that the engine refuses outright.
  EXPECT_EQ(status.error().What(), "Unable to pull image: manifest unknown");

  // A status message alone is a success, and a plain newline ends a message as well as the earlier
  // CR LF.
  fake->pull_stream = "{\"status\":\"Status: Image is up to date\"}\n";
  EXPECT_TRUE(client.PullImage("127.0.0.1:1/app:latest"));
}

TEST_F(LclientTest, PullShowsProgressOnlyAtVerbosityFour) {
  fake->pull_stream = "{\"status\":\"Downloading\"}\n{\"status\":\"Done\"}\n";
  // Level 3 is just below the threshold and 4 is on it.
  for (int level : {0, 3, 4}) {
    SCOPED_TRACE(level);
    klog::SetVerbosity(level);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client.PullImage("app"));
    std::string printed = testing::internal::GetCapturedStdout();
    // At level 4 the stream is printed byte for byte; below it nothing is printed, though the pull
    // still succeeds.
    EXPECT_EQ(printed, level >= 4 ? fake->pull_stream : "");
  }
  // The verbosity is global to the process, so it is put back for the tests that follow.
  klog::SetVerbosity(0);
}

}  // namespace
}  // namespace zevo::lclient
