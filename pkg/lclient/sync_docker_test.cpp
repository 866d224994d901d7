// SyncFiles into a real container of the local Docker engine through the
// Docker client. Containers carry the label zevo.test and are removed by it.
// The tests skip when no engine answers, unless ZEVO_TEST_DOCKER=required.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/docker/engine.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/lclient/engine_test_util.h"
#include "pkg/lclient/lclient.h"
#include "pkg/log/capture_test.h"
#include "pkg/log/log.h"
#include "pkg/sync/listing_test_util.h"
#include "pkg/sync/sync.h"
#include "pkg/sync/sync_road_test_util.h"

namespace zevo::sync {
namespace {

using ::testing::HasSubstr;
namespace stdfs = std::filesystem;
using testing::kListing;
using testing::LocalListing;

using lclient::testing::Env;

// Fails the extraction once, after the engine has read part of the stream.
class FlakyClient : public SyncClient {
 public:
  // Holds only a reference, so the wrapped client has to outlive this object. Commands pass
  // straight through; extraction alone can be made to fail.
  explicit FlakyClient(SyncClient& inner) : inner_(inner) {}
  bool fail_next = false;

  Status ExecCMDInContainer(const ComponentInfo& info, const std::vector<std::string>& command,
                            stream::Writer* out, stream::Writer* err, stream::Reader* in,
                            bool tty) override {
    return inner_.ExecCMDInContainer(info, command, out, err, in, tty);
  }
  Status ExtractProjectToComponent(const ComponentInfo& info, const std::string& target,
                                   stream::Reader& tar) override {
    // The flag is cleared before the stream is cut, so exactly one extraction fails and a retry
    // through the same client goes through whole.
    if (!fail_next) return inner_.ExtractProjectToComponent(info, target, tar);
    fail_next = false;
    struct Cut : stream::Reader {
      stream::Reader& inner;
      // Budget of bytes handed on before the cut. With a 1500-byte buffer that the inner reader
      // fills, the first read gives 1500 bytes, the second is capped at 548, and the third fails.
      std::size_t left = 2048;
      explicit Cut(stream::Reader& r) : inner(r) {}
      Result<std::size_t> Read(std::span<char> buffer) override {
        // An error, not a read of zero bytes, so that the cut cannot be taken for a normal end of
        // stream. A tar shorter than the budget would end without ever failing.
        if (left == 0) return Fail("connection reset by peer");
        auto n = inner.Read(buffer.subspan(0, std::min(buffer.size(), left)));
        // A failed inner read costs nothing. The subspan above caps each request at the budget,
        // which keeps this unsigned subtraction from wrapping.
        if (n) left -= *n;
        return n;
      }
    } cut(tar);
    return inner_.ExtractProjectToComponent(info, target, cut);
  }

 private:
  SyncClient& inner_;
};

// Gives each test its own running container, an empty source directory and captured log output.
// The container and the local index file carry the state from one push to the next.
class SyncDockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lclient::testing::ExpectTestImage(engine_, ctx_, image_);
    // A skip or fatal failure inside the helper returns only from the helper, so it has to be
    // checked here before the engine is used further.
    if (IsSkipped() || HasFatalFailure()) return;
    auto client = lclient::New();
    ASSERT_TRUE(client) << client.error().What();
    client_ = std::make_unique<lclient::Client>(*client);
    // Process id and test name make the label value differ between tests and parallel runs, so the
    // lookup below finds one container and TearDown removes only this test's.
    run_ = fmt::format("sync-{}-{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Set before the container is started: TearDown runs even when a later ASSERT ends SetUp, and
    // then still removes whatever was created.
    ready_ = true;

    // The sleep keeps the container running so that commands can be executed in it; after 600
    // seconds it would exit by itself.
    auto config = client_->GenerateContainerConfig(image_, {"/bin/sleep"}, {"600"}, {},
                                                   {{"component", "app"}, {"zevo.test", run_}}, {});
    auto host = client_->GenerateHostConfig(false, false, {});
    host.NetworkMode = "none";
    ASSERT_TRUE(client_->StartContainer(&config, &host, nullptr));
    docker::ContainerListOptions list;
    list.Filters = {{"label", {"zevo.test=" + run_}}};
    auto found = engine_.ContainerList(ctx_, list);
    ASSERT_TRUE(found && found->size() == 1);
    // The lookup result supplies the ID, which is used where a container name is expected;
    // SyncDockerRoadTest reads it back as info_.ContainerName.
    info_ = {"", found->front().ID};
    ASSERT_TRUE(Exec({"mkdir", "-p", "/projects"}));

    src_ = testingutil::FreshTestDir("zevo-sync-docker");
    log_.emplace();
  }

  void TearDown() override {
    if (!ready_) return;
    // Gives the log its normal streams back before the cleanup, so the remaining steps no longer
    // write into the capture.
    log_.reset();
    lclient::testing::RemoveContainers(engine_, ctx_, {{"label", {"zevo.test=" + run_}}});
    // The path is still empty when SetUp stopped before creating the directory.
    if (!src_.empty()) stdfs::remove_all(src_);
  }

  // `out` receives all of standard output followed by all of standard error, not the order in
  // which they were written. An exact comparison of it therefore also proves that the command
  // printed no errors.
  Status Exec(std::vector<std::string> command, std::string* out = nullptr) {
    stream::StringWriter o, e;
    auto status = client_->ExecCMDInContainer(info_, command, &o, &e, nullptr, false);
    if (out) *out = o.str() + e.str();
    return status;
  }
  std::string ContainerListing() {
    std::string out;
    // The braces make the whole listing depend on the cd, so a missing /projects cannot yield a
    // listing of some other directory.
    EXPECT_TRUE(
        Exec({"/bin/sh", "-c", std::string("cd /projects && { ") + kListing + "; }"}, &out));
    return out;
  }
  void Write(const std::string& rel, const std::string& content) {
    stdfs::create_directories((src_ / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // a following push scans the tree.
    std::ofstream(src_ / rel, std::ios::binary | std::ios::trunc) << content;
  }

  // Builds a new adapter for every push, so nothing is remembered in memory between pushes.
  // `exists` says whether the component was there before.
  Result<SyncResult> Push(SyncClient& client, bool exists) {
    Adapter adapter;
    adapter.ComponentName = "app";
    adapter.Client = &client;
    SyncParameters params;
    params.PushParams.Path = src_.string();
    params.PushParams.IgnoredFiles = {".git", ".zevo"};
    params.CompInfo = info_;
    params.ComponentExists = exists;
    auto result = adapter.SyncFiles(params);
    if (result) {
      // The index is committed only after a successful sync. A failed push leaves the old one in
      // place, which is what makes the next push send the same changes again.
      auto committed = result->CommitIndex();
      EXPECT_TRUE(committed);
    }
    return result;
  }

  // A missing index file reads as an empty string.
  std::string IndexText() {
    std::ifstream in(src_ / ".zevo/zevo-file-index.json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  docker::Context ctx_ = docker::Context::Background();
  docker::Engine engine_;
  std::unique_ptr<lclient::Client> client_;
  ComponentInfo info_;
  std::string image_, run_;
  bool ready_ = false;
  stdfs::path src_;
  std::optional<log::capture::Output> log_;
};

TEST_F(SyncDockerTest, ContainerTreeFollowsTheSourceTree) {
  Write("index.js", "console.log('v1')\n");
  Write("lib/util.js", "module.exports = 1\n");
  Write("lib/old.js", "old\n");
  // The relative path has 120 + 1 + 64 = 185 characters, more than the 100-byte name field of a
  // tar header holds, so the archive has to use a longer form.
  Write(std::string(120, 'd') + "/" + std::string(60, 'n') + ".txt", "deep\n");
  Write("big.bin", std::string(3 << 20, 'b'));
  stdfs::create_directories(src_ / "empty");
  stdfs::create_symlink("lib/util.js", src_ / "link.js");
  Write(".git/HEAD", "ref\n");
  ::chmod((src_ / "index.js").c_str(), 0750);

  auto first = Push(*client_, false);
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_TRUE(first->Pushed);
  EXPECT_EQ(ContainerListing(), LocalListing(src_));
  // The listing comparison is backed by a direct check that the permission bits set by chmod
  // arrive unchanged.
  std::string mode;
  ASSERT_TRUE(Exec({"stat", "-c", "%a", "/projects/index.js"}, &mode));
  EXPECT_EQ(mode, "750\n");

  // The new text has the same 18 bytes as the old, so the change cannot be noticed by file size
  // alone.
  Write("index.js", "console.log('v2')\n");
  Write("lib/new.js", "new\n");
  auto changed = Push(*client_, true);
  ASSERT_TRUE(changed) << changed.error().What();
  EXPECT_TRUE(changed->Pushed);
  EXPECT_EQ(ContainerListing(), LocalListing(src_));

  // This push has only removals: a file, an empty directory and a symbolic link, each of which has
  // to vanish from the container too.
  stdfs::remove(src_ / "lib/old.js");
  stdfs::remove_all(src_ / "empty");
  stdfs::remove(src_ / "link.js");
  auto deleted = Push(*client_, true);
  ASSERT_TRUE(deleted) << deleted.error().What();
  EXPECT_EQ(ContainerListing(), LocalListing(src_));

  // Nothing was touched since the last push, so this one reports no work only if the index
  // committed there describes the tree as it is now.
  auto unchanged = Push(*client_, true);
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->Pushed);
}

TEST_F(SyncDockerTest, AFailureMidStreamLeavesTheIndexAndTheNextPushResends) {
  Write("a.txt", "a\n");
  Write("data.bin", std::string(1 << 20, 'x'));
  ASSERT_TRUE(Push(*client_, false));
  const std::string before = IndexText();

  Write("b.txt", "b\n");
  // At 2 MiB the file makes the stream far longer than the 2048 bytes FlakyClient lets through, so
  // the cut is certain to fall inside it.
  Write("data.bin", std::string(2 << 20, 'y'));
  // Adds a deletion to the failed push, to show that the next one carries out removals as well as
  // uploads.
  stdfs::remove(src_ / "a.txt");
  FlakyClient flaky(*client_);
  flaky.fail_next = true;
  auto failed = Push(flaky, true);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().What(),
              HasSubstr("failed to sync to component with name app: unable push files to pod"));
  EXPECT_EQ(IndexText(), before) << "a failed push keeps the old index";

  // The flag was used up by the failed push, so the same client now passes the full stream.
  auto resent = Push(flaky, true);
  ASSERT_TRUE(resent) << resent.error().What();
  EXPECT_TRUE(resent->Pushed);
  EXPECT_EQ(ContainerListing(), LocalListing(src_));
  EXPECT_NE(IndexText(), before);
}

// Containers on a named volume mounted at /projects, as the Docker adapter
// makes them: a replaced container finds the old one's files in the volume.
class DockerRoad : public testing::Road {
 public:
  DockerRoad(lclient::Client& client, docker::Engine& engine, std::string image, std::string run)
      : client_(client), engine_(engine), image_(std::move(image)), run_(std::move(run)) {}

  Status Start() {
    // The counter goes up before the call, so even a volume whose creation fails is covered by
    // RemoveVolumes.
    auto volume =
        client_.CreateVolume(fmt::format("{}-v{}", run_, ++volumes_), {{"zevo.test", run_}});
    if (!volume) return std::unexpected(volume.error());
    volume_ = volume->Name;
    return Create();
  }

  SyncClient& Client() override { return client_; }
  ComponentInfo Info() override { return {"", id_}; }
  std::string TargetID() override { return "docker/" + id_; }
  void Replace(bool keep_files) override {
    docker::ContainerRemoveOptions options;
    options.Force = true;
    // The container goes first, because Docker refuses to remove a volume that a container still
    // uses. Force is needed since the sleep is still running.
    ASSERT_TRUE(engine_.ContainerRemove(ctx_, id_, options));
    if (!keep_files) {
      ASSERT_TRUE(engine_.VolumeRemove(ctx_, volume_, true));
      auto volume =
          client_.CreateVolume(fmt::format("{}-v{}", run_, ++volumes_), {{"zevo.test", run_}});
      ASSERT_TRUE(volume) << volume.error().What();
      volume_ = volume->Name;
    }
    // id_ still holds the removed container's ID here; Create relies on it to recognise the new
    // one.
    auto created = Create();
    ASSERT_TRUE(created) << created.error().What();
  }
  std::string Listing() override {
    return Exec(
        {"/bin/sh", "-c", std::string("cd /projects && { ") + testing::kStrictListing + "; }"});
  }
  void PutStale(const std::string& rel, const std::string& content) override {
    // Path and content travel as $1 and $2 and never become part of the script, so quotes and
    // blanks in them stay literal. The extra "sh" fills $0, and printf %s adds no newline.
    Exec({"/bin/sh", "-c", "mkdir -p \"$(dirname \"$1\")\" && printf %s \"$2\" > \"$1\"", "sh",
          "/projects/" + rel, content});
  }
  void RemoveVolumes() {
    // Tries every number handed out. After two calls of Replace(false) that is v1 to v3, of which
    // the first two are already gone, hence the ignored results. The containers must be removed
    // beforehand.
    for (int i = 1; i <= volumes_; ++i) {
      (void)engine_.VolumeRemove(ctx_, fmt::format("{}-v{}", run_, i), true);
    }
  }

 private:
  Status Create() {
    auto config = client_.GenerateContainerConfig(image_, {"/bin/sleep"}, {"600"}, {},
                                                  {{"zevo.test", run_}}, {});
    auto host = client_.GenerateHostConfig(false, false, {});
    host.NetworkMode = "none";
    host.Mounts = {docker::Mount{"volume", volume_, "/projects", false}};
    if (auto s = client_.StartContainer(&config, &host, nullptr); !s) return s;
    docker::ContainerListOptions list;
    list.Filters = {{"label", {"zevo.test=" + run_}}};
    auto found = engine_.ContainerList(ctx_, list);
    if (!found) return std::unexpected(found.error());
    for (const auto& c : *found) {
      // Takes the first listed ID that differs from the previous one, which is right only while no
      // other container carries this label.
      if (c.ID != id_) {
        id_ = c.ID;
        return {};
      }
    }
    return Fail("the new container is not listed");
  }
  std::string Exec(std::vector<std::string> command) {
    stream::StringWriter o, e;
    auto status = client_.ExecCMDInContainer({"", id_}, command, &o, &e, nullptr, false);
    // Standard error appears only in the failure message, so callers get standard output alone.
    EXPECT_TRUE(status) << status.error().What() << e.str();
    return o.str();
  }

  lclient::Client& client_;
  docker::Engine& engine_;
  docker::Context ctx_ = docker::Context::Background();
  std::string image_, run_, volume_, id_;
  int volumes_ = 0;
};

class SyncDockerRoadTest : public SyncDockerTest {
 protected:
  void SetUp() override {
    SyncDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The fixture's own container is not used here.
    docker::ContainerRemoveOptions options;
    options.Force = true;
    // It carries the same label as the road's containers, and DockerRoad::Create could pick it as
    // the new one if it were still listed.
    ASSERT_TRUE(engine_.ContainerRemove(ctx_, info_.ContainerName, options));
    road_.emplace(*client_, engine_, image_, run_);
    auto started = road_->Start();
    ASSERT_TRUE(started) << started.error().What();
    scenario_.emplace(*road_, src_ / "app");
  }
  void TearDown() override {
    // The base removes the containers by their shared label first; only then are the volumes free
    // to be removed.
    SyncDockerTest::TearDown();
    if (road_) road_->RemoveVolumes();
  }

  static constexpr int kRandomSteps = 30;
  std::optional<DockerRoad> road_;
  std::optional<testing::Scenario> scenario_;
};

}  // namespace

namespace testing {
// Runs the shared cases on this fixture. It stands in namespace testing because the macro refers
// to names that the suite's registration created there.
INSTANTIATE_TYPED_TEST_SUITE_P(Docker, RoadCases, SyncDockerRoadTest);
}  // namespace testing
}  // namespace zevo::sync
