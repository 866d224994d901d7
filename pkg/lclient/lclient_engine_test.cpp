// The client against the real local Docker engine. Every container and
// volume a test makes carries the label zevo.test=<test's own value> and is
// removed by that label afterwards. The tests skip when no engine answers,
// unless ZEVO_TEST_DOCKER=required (set by the test script) makes that a
// failure. Images: ZEVO_TEST_IMAGE (local), ZEVO_TEST_REGISTRY_IMAGE (held
// by the local registry only); nothing is pulled from anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/docker/engine.h"
#include "lib/klog/klog.h"
#include "pkg/lclient/engine_test_util.h"
#include "pkg/lclient/lclient.h"

namespace zevo::lclient {
namespace {

using devfile::adapters::common::ComponentInfo;

using testing::Env;
using testing::Required;

// A tar archive produced on the fly, so that a large one never sits in
// memory: directories, and files whose bytes are numbered lines.
class TarStream : public stream::Reader {
 public:
  // One archive member. `lines` wins over `content`, and a directory has no data whatever the two
  // hold. The name goes into the header's 100-byte name field, so it must stay shorter than that.
  struct Entry {
    std::string name;
    bool directory = false;
    std::string content;    // used when lines == 0
    std::size_t lines = 0;  // else this many lines "line 0000000\n"
  };
  // "line " is 5 bytes, the number 7 and the newline 1, so 13 together. This holds for line
  // numbers up to 9999999; a longer number would make the data outgrow the size announced in the
  // header.
  static constexpr std::size_t kLine = 13;

  explicit TarStream(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Fills the whole buffer from as many pieces as it takes, so a short count comes only with the
  // end of the archive, and later calls return 0.
  Result<std::size_t> Read(std::span<char> buffer) override {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      if (pending_.empty()) {
        // Next may succeed and still queue nothing, as after data that needs no padding, so the
        // loop looks at `pending_` again instead of copying straight away.
        if (!Next()) break;
        continue;
      }
      std::size_t n = std::min(buffer.size() - filled, pending_.size());
      std::memcpy(buffer.data() + filled, pending_.data(), n);
      // What did not fit stays at the front of `pending_` for the next pass or the next call.
      pending_.erase(0, n);
      filled += n;
    }
    return filled;
  }

 private:
  // The digits take width - 1 places and leave the last byte of the field to the caller: Octal(8,
  // 12) is "00000000010", 11 characters. The value must fit in those places, since the subtraction
  // is unsigned and would wrap around otherwise.
  static std::string Octal(std::size_t value, std::size_t width) {
    std::string digits = fmt::format("{:o}", value);
    return std::string(width - 1 - digits.size(), '0') + digits;
  }

  // Builds the 512-byte ustar header. The block starts as zero bytes, so text fields shorter than
  // their place end in NUL without further work.
  static std::string Header(const Entry& e, std::size_t size) {
    std::string h(512, '\0');
    // Replaces as many bytes as the text has, so the block keeps its length and later offsets stay
    // right.
    auto put = [&](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
    put(0, e.name);
    put(100, e.directory ? "0000755" : "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, Octal(size, 12));
    put(136, Octal(1700000000, 12));
    // The checksum is defined over the header with its own field read as eight spaces, so the
    // spaces must be in place before the sum is taken.
    put(148, "        ");
    h[156] = e.directory ? '5' : '0';
    // The explicit length keeps the NUL that belongs to the magic; without it the string would end
    // after five characters.
    put(257, std::string("ustar\0", 6));
    put(263, "00");
    unsigned sum = 0;
    // Bytes are added as unsigned values; a signed char would subtract for bytes above 127.
    for (unsigned char c : h) sum += c;
    // Six digits are enough: 512 bytes of 255 give 130560, which is 377000 in octal.
    put(148, Octal(sum, 7));
    h[155] = ' ';
    return h;
  }

  // Queues the next piece: a header, a slice of file data, padding or the
  // end blocks. False once everything was produced.
  bool Next() {
    if (index_ == entries_.size()) {
      if (ended_) return false;
      // A tar archive ends with two 512-byte blocks of zeros. `ended_` makes sure that they are
      // queued once.
      pending_.assign(1024, '\0');
      ended_ = true;
      return true;
    }
    const Entry& e = entries_[index_];
    // The header carries the size before any data exists, so it is computed from the line count:
    // 2000000 lines give 26000000 bytes. The slices below must add up to exactly this.
    std::size_t size = e.directory ? 0 : (e.lines > 0 ? e.lines * kLine : e.content.size());
    if (!header_done_) {
      pending_ = Header(e, size);
      header_done_ = true;
      offset_ = 0;
      return true;
    }
    if (offset_ < size) {
      if (e.lines == 0) {
        // Short literal content goes out in one piece; moving the offset to the end sends the next
        // call on to the padding.
        pending_ = e.content;
        offset_ = size;
      } else {
        // The offset advances by whole lines only, so this division has no remainder.
        std::size_t line = offset_ / kLine;
        // At most 4096 lines, or 53248 bytes, are held at a time. For 2000000 lines that makes 488
        // full slices and a last one of 1152 lines.
        std::size_t last = std::min(e.lines, line + 4096);
        // Appending is enough because Read calls Next only when `pending_` is empty.
        for (; line < last; ++line) pending_ += fmt::format("line {:07}\n", line);
        offset_ = last * kLine;
      }
      return true;
    }
    // File data is filled up to a 512-byte boundary, where the next header must begin: 8 bytes of
    // content are followed by 504 zeros, and a size that is a multiple of 512 by none.
    if (size % 512 != 0) pending_.assign(512 - size % 512, '\0');
    ++index_;
    header_done_ = false;
    return true;
  }

  std::vector<Entry> entries_;
  std::size_t index_ = 0;
  bool header_done_ = false;
  // Bytes of the current entry's data already queued, not yet necessarily read.
  std::size_t offset_ = 0;
  bool ended_ = false;
  // Produced but not yet handed out; Read takes from its front.
  std::string pending_;
};

// Delivers up to 512 bytes once and fails on the next read, so the error comes after the transfer
// has begun rather than before it.
class FailingReader : public stream::Reader {
 public:
  Result<std::size_t> Read(std::span<char> buffer) override {
    if (sent_) return Fail("source went away");
    sent_ = true;
    std::fill(buffer.begin(), buffer.begin() + std::min<std::size_t>(buffer.size(), 512), 'x');
    return std::min<std::size_t>(buffer.size(), 512);
  }

 private:
  bool sent_ = false;
};

// Each test drives `client_`, the code under test, and uses `engine_` directly for what the client
// does not offer, such as listing stopped containers or waiting. Both talk to the same engine, and
// `run_` ties everything a test creates to that test.
class LclientEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ExpectTestImage(engine_, ctx_, image_);
    // A skip or fatal failure inside a helper ends only the helper, so SetUp has to check for it
    // and return by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    auto client = New();
    ASSERT_TRUE(client) << client.error().What();
    client_ = *client;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name together keep runs apart, for example
    // "lclient-4711-ExecFeedsStandardInput", so parallel processes do not find or remove each
    // other's containers.
    run_ = fmt::format("lclient-{}-{}", ::getpid(), info->name());
    // Set last, so that TearDown does nothing after a SetUp that stopped early, when `run_` may
    // still be empty.
    ready_ = true;
  }

  void TearDown() override {
    if (!ready_) return;
    // Containers go before volumes, because the engine refuses to remove a volume that a container
    // still uses, even by force. Going by label also catches what a test left behind when an
    // assertion ended it early.
    testing::RemoveContainers(engine_, ctx_, {{"label", {"zevo.test=" + run_}}});
    if (auto volumes = engine_.VolumeList(ctx_, {{"label", {"zevo.test=" + run_}}})) {
      for (const auto& v : volumes->Volumes) EXPECT_TRUE(engine_.VolumeRemove(ctx_, v.Name, true));
    }
  }

  std::string Name(const std::string& what) const { return run_ + "-" + what; }

  docker::Labels Labels(const std::string& component, const std::string& alias) const {
    return {{"component", component}, {"alias", alias}, {"zevo.test", run_}};
  }

  // Starts a container of the test image running `cmd` (a long sleep by
  // default) with no network; its identifier.
  std::string Start(const std::string& component, const std::string& alias,
                    std::vector<docker::Mount> mounts = {},
                    std::vector<std::string> cmd = {"600"}) {
    auto config = client_.GenerateContainerConfig(image_, {"/bin/sleep"}, cmd, {"ZEVO_T=1"},
                                                  Labels(component, alias), {});
    // The default {"600"} is the argument of /bin/sleep. Any other command names its own program,
    // as {"true"} does, so the sleep entrypoint must be dropped or it would receive the command as
    // arguments.
    if (cmd.size() != 1 || cmd[0] != "600") {
      config.Entrypoint = {};
      config.Cmd = cmd;
    }
    auto host = client_.GenerateHostConfig(false, false, {});
    host.NetworkMode = "none";
    host.Mounts = std::move(mounts);
    // StartContainer returns only a status, so the identifier has to be looked up by labels
    // afterwards.
    auto started = client_.StartContainer(&config, &host, nullptr);
    EXPECT_TRUE(started) << started.error().What();
    docker::ContainerListOptions list;
    // A short command may have ended before this listing, and the default listing shows running
    // containers only.
    list.All = true;
    // The three labels must match exactly one container, so a test cannot call Start twice with
    // the same component and alias.
    list.Filters = {{"label", {"zevo.test=" + run_, "component=" + component, "alias=" + alias}}};
    auto found = engine_.ContainerList(ctx_, list);
    if (!found || found->size() != 1) {
      ADD_FAILURE() << "started container not found";
      // A non-void helper cannot use a fatal assertion; the empty identifier tells the caller to
      // stop, which is why tests assert on it.
      return "";
    }
    return found->front().ID;
  }

  Status Exec(const std::string& id, std::vector<std::string> command, std::string* out,
              std::string* err = nullptr, stream::Reader* in = nullptr) {
    // Local writers let both texts be handed over whatever the status is, so a test can check the
    // output of a failed command. `out` and `err` are replaced, not appended to, and may be null.
    stream::StringWriter o, e;
    auto status = client_.ExecCMDInContainer({"", id}, command, &o, &e, in, false);
    if (out != nullptr) *out = o.str();
    if (err != nullptr) *err = e.str();
    return status;
  }

  docker::Context ctx_ = docker::Context::Background();
  docker::Engine engine_;
  Client client_;
  std::string image_;
  std::string run_;
  bool ready_ = false;
};

// The walk the Docker adapter makes: a labelled volume, a container with it
// mounted, found by its labels, a command run in it, and both removed.
TEST_F(LclientEngineTest, VolumeAndContainerLifecycle) {
  const std::string component = Name("web");
  docker::Labels volume_labels = {{"component", component}, {"zevo.test", run_}};
  auto volume = client_.CreateVolume(Name("data"), volume_labels);
  ASSERT_TRUE(volume) << volume.error().What();
  EXPECT_EQ(volume->Name, Name("data"));

  auto found = client_.GetVolumesByLabel(volume_labels);
  ASSERT_TRUE(found) << found.error().What();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().Name, Name("data"));
  // A subset of the labels does not match.
  auto subset = client_.GetVolumesByLabel({{"zevo.test", run_}});
  ASSERT_TRUE(subset);
  EXPECT_TRUE(subset->empty());

  std::string id = Start(component, "runtime", {{"volume", Name("data"), "/data", false}});
  ASSERT_FALSE(id.empty());

  // This lists everything running on the machine, other programs' containers included; the
  // component name contains `run_`, so the filter leaves only this test's.
  auto listed = client_.GetContainerList();
  ASSERT_TRUE(listed) << listed.error().What();
  auto mine = client_.GetContainersByComponent(component, *listed);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].ID, id);
  EXPECT_EQ(mine[0].Labels.at("alias"), "runtime");
  auto by_alias = client_.GetContainersByComponentAndAlias(component, "runtime");
  ASSERT_TRUE(by_alias);
  ASSERT_EQ(by_alias->size(), 1u);
  EXPECT_EQ(by_alias->front().ID, id);
  EXPECT_TRUE(client_.GetContainersByComponentAndAlias(component, "other")->empty());

  auto settings = client_.GetContainerConfigHostConfigAndMounts(id);
  ASSERT_TRUE(settings) << settings.error().What();
  EXPECT_EQ(settings->Config.User, "root");
  EXPECT_EQ(settings->Config.Image, image_);
  EXPECT_EQ(settings->Config.Labels.at("component"), component);
  // Looks for the variable instead of comparing the list, since the engine adds the image's own
  // environment to it.
  EXPECT_NE(std::find(settings->Config.Env.begin(), settings->Config.Env.end(), "ZEVO_T=1"),
            settings->Config.Env.end());
  ASSERT_EQ(settings->Mounts.size(), 1u);
  EXPECT_EQ(settings->Mounts[0].Type, "volume");
  EXPECT_EQ(settings->Mounts[0].Name, Name("data"));
  EXPECT_EQ(settings->Mounts[0].Destination, "/data");
  EXPECT_EQ(settings->HostConfig.Mounts.size(), 1u);

  std::string out, err;
  ASSERT_TRUE(
      Exec(id, {"sh", "-c", "echo kept > /data/f && cat /data/f && echo warn >&2"}, &out, &err));
  EXPECT_EQ(out, "kept\n");
  EXPECT_EQ(err, "warn\n");

  // A volume in use stays, even when its removal is forced.
  auto in_use = client_.RemoveVolume(Name("data"));
  ASSERT_FALSE(in_use);
  // rfind with position 0 tests for a prefix; the text after it is the engine's own.
  EXPECT_EQ(in_use.error().What().rfind("unable to remove volume " + Name("data") + ": ", 0), 0u)
      << in_use.error().What();

  ASSERT_TRUE(client_.RemoveContainer(id));
  EXPECT_TRUE(client_.GetContainersByComponentAndAlias(component, "runtime")->empty());
  auto gone = client_.GetContainerConfigHostConfigAndMounts(id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsNotFound()) << gone.error().What();
  EXPECT_EQ(gone.error().What().rfind("unable to inspect container " + id + ": ", 0), 0u);

  ASSERT_TRUE(client_.RemoveVolume(Name("data")));
  EXPECT_TRUE(client_.GetVolumesByLabel(volume_labels)->empty());
}

TEST_F(LclientEngineTest, ExecNonZeroExitIsAnError) {
  std::string id = Start(Name("c"), "a");
  ASSERT_FALSE(id.empty());
  std::string out, err;
  auto status = Exec(id, {"sh", "-c", "echo partial; echo failing >&2; exit 3"}, &out, &err);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().What(), "command terminated with exit code 3");
  // Output written before the failing exit must still reach the writers.
  EXPECT_EQ(out, "partial\n");
  EXPECT_EQ(err, "failing\n");

  // A program that does not exist: the engine's exit code 126/127 is an error too.
  EXPECT_FALSE(Exec(id, {"/no/such/program"}, &out, &err));
}

TEST_F(LclientEngineTest, ExecCapturesLargeInterleavedStreams) {
  std::string id = Start(Name("c"), "a");
  ASSERT_FALSE(id.empty());
  std::string out, err;
  ASSERT_TRUE(Exec(id,
                   {"sh", "-c",
                    "i=0; while [ $i -lt 3000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done;"
                    " head -c 3000000 /dev/zero | tr '\\0' x"},
                   &out, &err));
  std::string want_out, want_err;
  for (int i = 0; i < 3000; ++i) {
    want_out += fmt::format("out{}\n", i);
    want_err += fmt::format("err{}\n", i);
  }
  want_out += std::string(3000000, 'x');
  EXPECT_EQ(out.size(), want_out.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the size check above
  // gives the useful numbers.
  EXPECT_TRUE(out == want_out);
  // Each stream is compared by itself, since the order between the two is not fixed.
  EXPECT_EQ(err, want_err);

  // Both streams into one writer, as the push engine passes them.
  stream::StringWriter both;
  ASSERT_TRUE(client_.ExecCMDInContainer({"", id}, {"sh", "-c", "echo one; echo two >&2"}, &both,
                                         &both, nullptr, false));
  // "one\n" and "two\n" make 8 bytes. Only the size is checked, because either line may arrive
  // first.
  EXPECT_EQ(both.str().size(), 8u);
}

TEST_F(LclientEngineTest, ExecFeedsStandardInput) {
  std::string id = Start(Name("c"), "a");
  ASSERT_FALSE(id.empty());
  std::string input;
  for (int i = 0; i < 20000; ++i) input += fmt::format("input line {}\n", i);
  stream::StringReader in(input);
  std::string out;
  // cat ends only when its input does, so a return at all shows that the end of `in` was passed
  // on. It also echoes while still being fed, with about 329 kB going each way.
  ASSERT_TRUE(Exec(id, {"cat"}, &out, nullptr, &in));
  EXPECT_TRUE(out == input) << out.size() << " of " << input.size();
}

TEST_F(LclientEngineTest, ExecInMissingContainerFails) {
  std::string out;
  auto status = Exec("zevo-no-such-container", {"true"}, &out);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().IsNotFound()) << status.error().What();
  EXPECT_EQ(status.error().What(),
            "Error response from daemon: No such container: zevo-no-such-container");

  // The start of an exec the engine does not know fails before the stream
  // is taken over, with the engine's message.
  auto attached = engine_.ContainerExecAttach(ctx_, "zevo-no-such-exec", {});
  ASSERT_FALSE(attached);
  EXPECT_TRUE(attached.error().IsNotFound()) << attached.error().What();
  EXPECT_NE(attached.error().What().find("zevo-no-such-exec"), std::string::npos)
      << attached.error().What();
}

TEST_F(LclientEngineTest, ExtractCopiesATarStreamIntoTheContainer) {
  std::string id = Start(Name("c"), "a");
  ASSERT_FALSE(id.empty());
  // Extraction does not create its target; a missing directory is a not-found error, as
  // ExtractFailures shows.
  ASSERT_TRUE(Exec(id, {"mkdir", "-p", "/projects"}, nullptr));

  // Produced by another thread through a bounded pipe, as file sync does.
  constexpr std::size_t kLines = 2'000'000;  // 26 MB
  // Holds far less than the 26 MB archive, so producer and extraction have to run at the same
  // time.
  stream::Pipe pipe(64 * 1024);
  std::jthread producer([&pipe] {
    TarStream tar({{"src", true, "", 0},
                   {"src/main.sh", false, "echo hello\n", 0},
                   {"src/big.txt", false, "", kLines},
                   {"README", false, "read me\n", 0}});
    auto copied = stream::Copy(pipe.writer(), tar);
    // The outcome of the copy closes the pipe, so a broken source reaches the reader as an error
    // and not as an ordinary end of data.
    pipe.CloseWrite(copied ? Status() : Status(std::unexpected(copied.error())));
  });
  auto extracted = client_.ExtractProjectToComponent({"", id}, "/projects", pipe.reader());
  // Comes before the join: if extraction stopped early, the producer may still have data to write
  // into a pipe nobody reads, and the join would wait for it.
  pipe.CloseRead();
  producer.join();
  ASSERT_TRUE(extracted) << extracted.error().What();

  std::string out;
  ASSERT_TRUE(Exec(id, {"sh", "-c", "cat /projects/src/main.sh /projects/README"}, &out));
  EXPECT_EQ(out, "echo hello\nread me\n");
  ASSERT_TRUE(Exec(
      id, {"sh", "-c", "wc -c < /projects/src/big.txt; tail -n 1 /projects/src/big.txt"}, &out));
  EXPECT_EQ(out, fmt::format("{}\nline {:07}\n", kLines * TarStream::kLine, kLines - 1));
}

TEST_F(LclientEngineTest, ExtractFailures) {
  std::string id = Start(Name("c"), "a");
  ASSERT_FALSE(id.empty());
  TarStream tar({{"f", false, "x", 0}});
  // A target that does not exist in the container.
  auto missing_dir = client_.ExtractProjectToComponent({"", id}, "/no/such/dir", tar);
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().IsNotFound()) << missing_dir.error().What();
  // A source that fails half-way.
  FailingReader failing;
  auto broken = client_.ExtractProjectToComponent({"", id}, "/tmp", failing);
  ASSERT_FALSE(broken);
  // The reader's own error comes back unchanged, rather than an engine message about an incomplete
  // archive.
  EXPECT_EQ(broken.error().What(), "source went away");
  // A container that does not exist.
  TarStream tar2({{"f", false, "x", 0}});
  // Uses a fresh archive, as an earlier call may have read part of `tar`.
  auto no_container = client_.ExtractProjectToComponent({"", "zevo-no-such-container"}, "/", tar2);
  ASSERT_FALSE(no_container);
  EXPECT_TRUE(no_container.error().IsNotFound()) << no_container.error().What();
}

TEST_F(LclientEngineTest, StoppedContainersAreNotListed) {
  const std::string component = Name("web");
  std::string id = Start(component, "job", {}, {"true"});
  ASSERT_FALSE(id.empty());
  // The condition also holds for a container that has already exited, so it does not matter
  // whether "true" ends before or after this call.
  auto wait = engine_.ContainerWait(ctx_, id, docker::WaitCondition::NotRunning);
  ASSERT_TRUE(wait) << wait.error().What();
  auto result = wait->Get();
  ASSERT_TRUE(result) << result.error().What();
  EXPECT_EQ(result->StatusCode, 0);
  EXPECT_TRUE(client_.GetContainersByComponentAndAlias(component, "job")->empty());
  docker::ContainerListOptions all;
  all.All = true;
  all.Filters = {{"label", {"zevo.test=" + run_}}};
  auto listed = engine_.ContainerList(ctx_, all);
  ASSERT_TRUE(listed);
  // The container still exists, so its absence from the client's listing comes from its state and
  // not from a removal.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().State, "exited");
}

// A stop request is the way out of a call that would wait for a long time.
TEST_F(LclientEngineTest, StoppedContextAbortsAWaitInFlight) {
  std::string id = Start(Name("c"), "a");
  ASSERT_FALSE(id.empty());
  std::stop_source stop;
  // A context of its own: stopping `ctx_` would make the calls in TearDown fail too.
  docker::Context ctx{stop.get_token()};
  auto wait = engine_.ContainerWait(ctx, id, docker::WaitCondition::NotRunning);
  ASSERT_TRUE(wait) << wait.error().What();
  // The container sleeps for 600 seconds and the wait is already registered, so only this request
  // can end Get soon.
  stop.request_stop();
  auto result = wait->Get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), "request to the Docker engine cancelled");

  // Stopped before it starts, a call fails at once.
  auto listed = engine_.ContainerList(ctx, {});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().What(), "request to the Docker engine cancelled");
}

TEST_F(LclientEngineTest, StartContainerWithAMissingImageFailsAtCreation) {
  auto config = client_.GenerateContainerConfig("zevo-test-absent:never", {}, {"true"}, {},
                                                Labels(Name("c"), "a"), {});
  auto host = client_.GenerateHostConfig(false, false, {});
  host.NetworkMode = "none";
  auto started = client_.StartContainer(&config, &host, nullptr);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().IsNotFound()) << started.error().What();
  docker::ContainerListOptions all;
  all.All = true;
  all.Filters = {{"label", {"zevo.test=" + run_}}};
  // The failure comes from creation, so no container with this test's label may be left, not even
  // a stopped one.
  EXPECT_TRUE(engine_.ContainerList(ctx_, all)->empty());
}

TEST_F(LclientEngineTest, PullImageFromTheLocalRegistry) {
  const std::string image = Env("ZEVO_TEST_REGISTRY_IMAGE");
  const std::string registry = Env("ZEVO_TEST_REGISTRY");
  if (image.empty() || registry.empty()) {
    // Missing settings skip the test on a developer's machine but fail it where the engine tests
    // are required.
    if (Required()) FAIL() << "ZEVO_TEST_REGISTRY_IMAGE and ZEVO_TEST_REGISTRY are not set";
    GTEST_SKIP() << "no local registry (scripts/test starts one)";
  }
  klog::SetVerbosity(0);
  ::testing::internal::CaptureStdout();
  auto pulled = client_.PullImage(image);
  // The capture ends before the assertion, which would otherwise leave the test with standard
  // output still redirected.
  std::string quiet = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pulled) << pulled.error().What();
  EXPECT_EQ(quiet, "");
  docker::ImageListOptions options;
  options.Filters = {{"reference", {image}}};
  auto images = engine_.ImageList(ctx_, options);
  ASSERT_TRUE(images);
  EXPECT_EQ(images->size(), 1u);

  auto inspected = engine_.DistributionInspect(ctx_, image, "");
  ASSERT_TRUE(inspected) << inspected.error().What();
  EXPECT_EQ(inspected->Descriptor.Digest.rfind("sha256:", 0), 0u);

  // At verbosity 4 the engine's JSON progress reaches standard output.
  klog::SetVerbosity(4);
  ::testing::internal::CaptureStdout();
  pulled = client_.PullImage(image);
  std::string shown = ::testing::internal::GetCapturedStdout();
  // Verbosity is shared by the whole process, so it is reset before an assertion can return and
  // leave later tests verbose.
  klog::SetVerbosity(0);
  ASSERT_TRUE(pulled) << pulled.error().What();
  EXPECT_NE(shown.find("\"status\""), std::string::npos) << shown;

  auto missing = client_.PullImage(registry + "/zevo-test-missing:latest");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What().rfind("Unable to pull image: ", 0), 0u)
      << missing.error().What();
}

// A container run to its end gives its exit status, and a bound on the wait
// is kept: the slow one is reported, not waited for.
TEST_F(LclientEngineTest, RunContainerToExitReportsTheStatusWithinItsBound) {
  auto host = client_.GenerateHostConfig(false, false, {});
  host.NetworkMode = "none";
  struct Case {
    std::vector<std::string> cmd;
    std::int64_t status;
  };
  for (const Case& c : {Case{{"true"}, 0}, Case{{"sh", "-c", "exit 3"}, 3}}) {
    auto config =
        client_.GenerateContainerConfig(image_, {}, c.cmd, {}, Labels(Name("c"), "a"), {});
    auto ran = client_.RunContainerToExit(config, &host, std::chrono::seconds(60));
    ASSERT_TRUE(ran) << ran.error().What();
    // A non-zero exit is a value here and not an error, unlike with ExecCMDInContainer.
    EXPECT_EQ(*ran, c.status);
  }
  auto slow = client_.GenerateContainerConfig(image_, {}, {"sleep", "600"}, {},
                                              Labels(Name("slow"), "a"), {});
  auto ran = client_.RunContainerToExit(slow, &host, std::chrono::milliseconds(1500));
  ASSERT_FALSE(ran);
  // The bound of 1500 ms appears in the message as whole seconds, cut down to "1s". The container
  // itself keeps running, and TearDown removes it by its label.
  EXPECT_THAT(ran.error().What(), ::testing::HasSubstr("did not exit within 1s"));
  auto missing = client_.GenerateContainerConfig("zevo-test-absent:never", {}, {"true"}, {},
                                                 Labels(Name("m"), "a"), {});
  auto not_run = client_.RunContainerToExit(missing, &host, std::chrono::seconds(60));
  ASSERT_FALSE(not_run);
  // An absent image fails at creation, before any wait, and the error keeps its not-found kind.
  EXPECT_TRUE(not_run.error().IsNotFound()) << not_run.error().What();
}

}  // namespace
}  // namespace zevo::lclient
