// Builds, rollouts, the pod and secret waits and deployment logs against the
// fake cluster.
#include <condition_variable>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/strings.h"
#include "lib/term/term.h"
#include "pkg/hvclient/fixture_test.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/testingutil/fakecluster/objects_test_util.h"

namespace zevo::hvclient {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// What the console printers write while alive.
class CaptureLog {
 public:
  // Unnamed temporary files take the place of the console, so a test can read back exactly what
  // was printed.
  CaptureLog() : out_(std::tmpfile()), err_(std::tmpfile()) {
    log::SetStreamsForTesting(out_, err_);
  }
  ~CaptureLog() {
    // The printers must let go of the files before these are closed, or a later print would write
    // to a closed stream.
    Release();
    std::fclose(out_);
    std::fclose(err_);
  }
  // Tests call this as soon as the code under test is done; the destructor's second call just sets
  // the same null streams again.
  void Release() { log::SetStreamsForTesting(nullptr, nullptr); }
  std::string Out() { return Read(out_); }
  std::string Err() { return Read(err_); }

 private:
  // Flushes first so that buffered text is included, then reads from the start, so each call
  // returns everything written so far.
  static std::string Read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    // The character is kept as an int because a char could not tell EOF from a byte of value 0xFF.
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    return text;
  }
  std::FILE* out_;
  std::FILE* err_;
};

// Fixture whose tests start the fake cluster themselves, because many need one of its controllers
// off so that they can write object states by hand.
class BuildsTest : public ClusterTest {
 protected:
  void SetUp() override {
    // Set before the base class runs its set-up, which leaves the start to each test's call of
    // Start.
    manual_start_ = true;
    ClusterTest::SetUp();
  }
  // The optional function changes the controllers before the cluster starts; without it they keep
  // their defaults.
  void Start(std::function<void(testingutil::fakecluster::Controllers&)> tune = {}) {
    testingutil::fakecluster::Options options;
    if (tune) tune(options.controllers);
    StartCluster(options);
  }
  // Gives the build, secret and pod waits one limit. It starts from fresh ObjectWaits, so the log
  // limit returns to its default and any earlier setting is replaced.
  void Bounds(std::chrono::milliseconds bound) {
    ObjectWaits waits;
    waits.build = bound;
    waits.secret = bound;
    waits.pod = bound;
    client_->SetObjectWaitsForTesting(waits);
  }
  // Takes the object by value, so the default namespace is added to a copy. A failed put is
  // recorded with EXPECT, as ASSERT cannot be used in a function that returns a value, and yields
  // a null object.
  json Put(json object) {
    if (!object["metadata"].contains("namespace")) object["metadata"]["namespace"] = kNs;
    auto put = cluster_->Put(object);
    EXPECT_TRUE(put) << put.error().What();
    return put ? *put : json();
  }
  void PutBuildConfig(const std::string& name) {
    Put({{"apiVersion", "build.halvoreen.io/v1"},
         {"kind", "BuildConfig"},
         {"metadata", {{"name", name}}},
         {"spec",
          {{"source", {{"type", "Git"}, {"git", {{"uri", "https://git.invalid/app"}}}}},
           {"strategy", {{"sourceStrategy", {{"from", {{"kind", "DockerImage"}, {"name", "b"}}}}}}},
           {"output", {{"to", {{"kind", "ImageStreamTag"}, {"name", name + ":latest"}}}}}}}});
  }
  // A deployment configuration that rolls out on a configuration change.
  void PutRollingDC(const std::string& name) {
    Put(fc::testing::RollingDeploymentConfig(name, {{{"name", name}, {"image", "busybox"}}}));
  }
};

// ---- Builds ----

TEST_F(BuildsTest, BuildOutcomesWithTheLogShown) {
  Start();
  struct Case {
    std::string phase;
    std::string log;
  };
  // The fake runs a build at once: the wait sees it ended, and shows the log
  // of a build that did not succeed.
  for (const auto& c : std::vector<Case>{{"Complete", ""},
                                         {"Failed", "error: npm install failed\n"},
                                         {"Cancelled", "build cancelled by the user\n"}}) {
    SCOPED_TRACE(c.phase);
    // One configuration per phase, so each has its own version count and its first build ends in
    // "-1", as in "app-failed-1".
    const std::string bc = "app-" + AsciiLower(c.phase);
    PutBuildConfig(bc);
    // Has to come before StartBuild, because the fake decides the build's end as soon as it is
    // started. An empty log in the table stands for a successful build, which gets a standard text
    // instead.
    cluster_->SetBuildOutcome(bc, c.phase, c.log.empty() ? "Push successful\n" : c.log);
    auto build = client_->StartBuild(bc);
    ASSERT_TRUE(build) << build.error().What();
    EXPECT_EQ(*build, bc + "-1");
    stream::StringWriter out;
    auto waited = client_->WaitForBuildToFinish(*build, out);
    if (c.log.empty()) {
      // A build seen while it still runs has its log followed; one seen
      // finished has nothing shown. Which one depends on timing.
      EXPECT_TRUE(out.str().empty() || out.str() == "Push successful\n") << out.str();
    } else {
      // Holds whichever way the wait went: the log is either followed while the build runs or
      // fetched once after it has ended, but not both.
      EXPECT_EQ(out.str(), c.log);
    }
    if (c.phase == "Complete") {
      EXPECT_TRUE(waited) << waited.error().What();
    } else {
      ASSERT_FALSE(waited);
      EXPECT_EQ(waited.error().What(), fmt::format("build {} status {}", *build, c.phase));
    }
  }
  // One build was started from this configuration, so its last version is 1.
  auto latest = client_->GetLatestBuildName("app-complete");
  ASSERT_TRUE(latest) << latest.error().What();
  EXPECT_EQ(*latest, "app-complete-1");
}

TEST_F(BuildsTest, ARunningBuildsLogIsStreamedAsItComes) {
  Start([](auto& c) { c.builds = false; });  // the test moves the build on
  auto phase = [&](const std::string& value) {
    Put({{"apiVersion", "build.halvoreen.io/v1"},
         {"kind", "Build"},
         {"metadata", {{"name", "app-1"}}},
         {"status", {{"phase", value}}}});
  };
  phase("New");
  // Left unfinished, so that the follow request stays open and text added later has to arrive
  // through it.
  cluster_->SetLog("builds", kNs, "app-1", "", "Cloning\n", /*finished=*/false);
  // Written by the waiting thread while this one reads it, so a plain string writer would not do.
  SharedWriter out;
  auto waited =
      std::async(std::launch::async, [&] { return client_->WaitForBuildToFinish("app-1", out); });
  // Makes sure that the wait is under way before the phase changes, so it really sees New and then
  // Running.
  ASSERT_TRUE(cluster_->WaitForWatches(1));
  phase("Running");
  ASSERT_TRUE(out.WaitFor("Cloning\n"));  // shown while the build still runs
  cluster_->AppendLog("builds", kNs, "app-1", "", "Push successful\n");
  ASSERT_TRUE(out.WaitFor("Push successful\n"));
  // The log must be finished before the outcome can be seen: while following it, the wait reads no
  // events, and Complete is picked up from the watch afterwards.
  cluster_->FinishLog("builds", kNs, "app-1", "");
  phase("Complete");
  auto result = waited.get();
  ASSERT_TRUE(result) << result.error().What();
  // Each part appears once, which shows that the log is not fetched again when the build
  // completes.
  EXPECT_EQ(out.Text(), "Cloning\nPush successful\n");
}

TEST_F(BuildsTest, TheFollowedLogIsBoundedAlsoWhileOpenAndSilent) {
  Start([](auto& c) { c.builds = false; });
  Put({{"apiVersion", "build.halvoreen.io/v1"},
       {"kind", "Build"},
       {"metadata", {{"name", "app-1"}}},
       {"status", {{"phase", "Running"}}}});
  // The log stays open and says nothing more.
  cluster_->SetLog("builds", kNs, "app-1", "", "Cloning\n", /*finished=*/false);
  // Only the log limit is changed; the others keep their defaults.
  ObjectWaits waits;
  waits.build_log = 1500ms;
  client_->SetObjectWaitsForTesting(waits);
  SharedWriter out;
  auto start = std::chrono::steady_clock::now();
  auto followed = client_->FollowBuildLog("app-1", out);
  ASSERT_FALSE(followed);
  // The writer did not fail, so the message is the one for a log that could not be got, although
  // part of it had been shown.
  EXPECT_THAT(followed.error().What(), StartsWith("unable get build log app-1: "));
  EXPECT_THAT(followed.error().What(), HasSubstr("not done within 1.5s"));
  EXPECT_TRUE(followed.error().Is(ErrorKind::kTimedOut));
  // Far above the 1.5 s limit, to leave room for a slow machine while still catching a stream that
  // never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(out.Text(), "Cloning\n");
}

TEST_F(BuildsTest, ABuildSeenCompleteIsNotFollowed) {
  Start([](auto& c) { c.builds = false; });
  Put({{"apiVersion", "build.halvoreen.io/v1"},
       {"kind", "Build"},
       {"metadata", {{"name", "app-3"}}},
       {"status", {{"phase", "Complete"}}}});
  stream::StringWriter out;
  // The build is there before the watch opens, so the first phase the wait sees is already
  // Complete.
  ASSERT_TRUE(client_->WaitForBuildToFinish("app-3", out));
  // A successful build that was never seen running causes no log request at all.
  EXPECT_EQ(CountRequests("GET", "/builds/app-3/log"), 0);
}

TEST_F(BuildsTest, BuildWaitBoundsAndFailures) {
  Start([](auto& c) { c.builds = false; });  // builds stay New
  PutBuildConfig("app");
  auto build = client_->StartBuild("app");
  ASSERT_TRUE(build) << build.error().What();
  // Set after the build was started, so it applies to the wait alone. The build stays New, its log
  // is never followed, and the message therefore says "to start" rather than "to finish".
  Bounds(200ms);
  stream::StringWriter out;
  auto waited = client_->WaitForBuildToFinish(*build, out);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().What(), "timeout waiting for build app-1 to start");
  EXPECT_TRUE(waited.error().Is(ErrorKind::kTimedOut));

  // Long enough that only the stop request can end the next wait.
  Bounds(60s);
  std::stop_source stop;
  auto cancelled = std::async(std::launch::async, [&] {
    return client_->WaitForBuildToFinish(*build, out, stop.get_token());
  });
  // Stopping before the watch is open would test a different path from cancelling a wait in
  // progress.
  ASSERT_TRUE(cluster_->WaitForWatches(1));
  stop.request_stop();
  auto result = cancelled.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kCancelled));

  auto missing = client_->StartBuild("nothing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(),
              StartsWith("unable to instantiate BuildConfig for nothing: "));
  // Only requests with a watch parameter fail, so the error has to come from watching and not from
  // another read of builds.
  cluster_->InjectFault(FaultOn("GET", "/builds", 500).Query("watch"));
  auto refused = client_->WaitForBuildToFinish(*build, out);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().What(), StartsWith("unable to watch build: "));
}

// ---- Rollouts ----

TEST_F(BuildsTest, StartDeploymentAndWaitForTheRollout) {
  Start();
  PutRollingDC("web");
  // Putting the configuration sets off a rollout of its own. It has to settle first, or the
  // version read next could still change.
  ASSERT_TRUE(cluster_->WaitForControllers());
  auto before = client_->GetDeploymentConfigFromName("web");
  ASSERT_TRUE(before);
  auto started = client_->StartDeployment("web");
  ASSERT_TRUE(started) << started.error().What();
  EXPECT_EQ(*started, "web");
  // Asks for the next revision. The rollout before it has finished, and with a lower number its
  // condition could satisfy the wait at once.
  auto dc = client_->WaitAndGetDC("web", before->LatestVersion() + 1, 10s, IsDCRolledOut);
  ASSERT_TRUE(dc) << dc.error().What();
  EXPECT_EQ(dc->LatestVersion(), before->LatestVersion() + 1);

  // Forgets the requests made so far, so that the empty list below proves that an empty name was
  // refused without contacting the cluster.
  cluster_->ClearRequests();
  auto empty = client_->StartDeployment("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(), "deployment name is empty");
  EXPECT_TRUE(cluster_->Requests().empty());
  auto missing = client_->StartDeployment("nothing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().What(), StartsWith("unable to instantiate Deployment for nothing: "));
}

// Builds a configuration directly, with no cluster. The default generation of 1 equals the
// observed generation in Progressing, so the status counts as current unless a case says
// otherwise.
DeploymentConfig DCWith(json status, json triggers = json::array({{{"type", "ConfigChange"}}}),
                        int64_t generation = 1) {
  return DeploymentConfig(json{{"metadata", {{"name", "web"}, {"generation", generation}}},
                               {"spec", {{"replicas", 1}, {"triggers", triggers}}},
                               {"status", status}});
}
// A status at version 2 whose replica counts are all complete, so that the reason alone decides
// the answer. The Progressing condition comes second, so the lookup has to pass over Available to
// find it.
json Progressing(const std::string& reason) {
  return {{"latestVersion", 2},
          {"observedGeneration", 1},
          {"replicas", 1},
          {"updatedReplicas", 1},
          {"availableReplicas", 1},
          {"conditions",
           {{{"type", "Available"}, {"reason", "MinimumReplicasAvailable"}},
            {{"type", "Progressing"}, {"reason", reason}, {"message", "rc web-2: " + reason}}}}};
}

TEST(IsDCRolledOutTest, Answers) {
  struct Case {
    std::string name;
    DeploymentConfig dc;
    int64_t desired;
    std::optional<bool> answer;  // nullopt: an error naming the reason
    std::string printed;
  };
  // One trigger of this type makes a configuration at version 0 wait for an image without printing
  // the manual hint.
  json image_trigger = {{{"type", "ImageChange"}}};
  std::vector<Case> cases = {
      {"rolled out", DCWith(Progressing("NewReplicationControllerAvailable")), 2, true, ""},
      {"older revision", DCWith(Progressing("NewReplicationControllerAvailable")), 3, false, ""},
      {"stale generation", DCWith(Progressing("NewReplicationControllerAvailable")), 2, false, ""},
      {"replicas alone",
       DCWith({{"latestVersion", 2},
               {"replicas", 1},
               {"updatedReplicas", 1},
               {"availableReplicas", 1},
               {"observedGeneration", 1}}),
       2, false, ""},
      {"waiting on image", DCWith({{"latestVersion", 0}}, image_trigger), 0, false, ""},
      {"waiting on manual update", DCWith({{"latestVersion", 0}}, json::array()), 0, false,
       "Deployment config \"web\" waiting on manual update (use 'hv rollout latest web')"},
      {"deadline exceeded", DCWith(Progressing("ProgressDeadlineExceeded")), 2, std::nullopt, ""},
      {"cancelled", DCWith(Progressing("RolloutCancelled")), 2, std::nullopt, ""},
      {"paused", DCWith(Progressing("DeploymentConfigPaused")), 2, std::nullopt,
       "Deployment config \"web\" waiting on manual update (use 'hv rollout latest web')\n"},
  };
  // Replaces the "stale generation" case by position: generation 2 against an observed 1 must give
  // false despite the finished condition. A case inserted above it in the table would shift the
  // index.
  cases[2].dc = DCWith(Progressing("NewReplicationControllerAvailable"),
                       json::array({{{"type", "ConfigChange"}}}), 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog captured;
    auto answer = IsDCRolledOut(c.dc, c.desired);
    // Gives the console back before the checks; the files stay open, so the text can still be
    // read.
    captured.Release();
    // Compares the exact text, including the newline that ends the hint for a paused configuration
    // but not the one for a manual update.
    EXPECT_EQ(captured.Out(), c.printed);
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error().What();
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer);
      // Index 1 is the Progressing condition as laid out by the helper of that name. The expected
      // text holds the reason twice, once by itself and once within the condition's message.
      std::string reason = c.dc.At({"status", "conditions"})->at(1)["reason"];
      EXPECT_EQ(answer.error().What(), "deployment config \"web\" did not roll out: " + reason +
                                           " (rc web-2: " + reason + ")");
    }
  }
}

TEST_F(BuildsTest, RolloutWaitEndings) {
  Start([](auto& c) { c.deployment_configs = false; });  // statuses as the test writes them
  auto put = [&](json status) {
    Put({{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"metadata", {{"name", "web"}}},
         {"spec", {{"replicas", 1}, {"triggers", {{{"type", "ConfigChange"}}}}}},
         {"status", status}});
  };
  // This reason means neither success nor failure, so the condition keeps answering false until
  // the limit is reached.
  put(Progressing("ReplicationControllerUpdated"));
  auto timed_out = client_->WaitAndGetDC("web", 2, 200ms, IsDCRolledOut);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().What(), "Timed out waiting for annotation to update");

  put(Progressing("ProgressDeadlineExceeded"));
  // The 10 s limit is not meant to be reached: the error from the condition ends the wait at the
  // first event.
  auto exceeded = client_->WaitAndGetDC("web", 2, 10s, IsDCRolledOut);
  ASSERT_FALSE(exceeded);
  EXPECT_THAT(exceeded.error().What(), HasSubstr("did not roll out: ProgressDeadlineExceeded"));

  // A watch the server ends is opened again; the rollout is still seen.
  put(Progressing("ReplicationControllerUpdated"));
  auto waited = std::async(std::launch::async,
                           [&] { return client_->WaitAndGetDC("web", 2, 20s, IsDCRolledOut); });
  ASSERT_TRUE(cluster_->WaitForWatches(1));
  // The finished status is put only after the watch has been closed, so the wait can learn of it
  // only by opening another one.
  cluster_->CloseWatches("deploymentconfigs");
  put(Progressing("NewReplicationControllerAvailable"));
  auto dc = waited.get();
  ASSERT_TRUE(dc) << dc.error().What();

  std::stop_source stop;
  // Puts the rollout back in progress; with the finished status left in place, the wait would
  // return before it could be cancelled.
  put(Progressing("ReplicationControllerUpdated"));
  auto cancelled = std::async(std::launch::async, [&] {
    return client_->WaitAndGetDC("web", 2, 20s, IsDCRolledOut, stop.get_token());
  });
  ASSERT_TRUE(cluster_->WaitForWatches(1));
  stop.request_stop();
  auto result = cancelled.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kCancelled));
}

// ---- Pods ----

json PodOf(const std::string& name, const std::string& dc, const std::string& phase = "") {
  json pod = {{"apiVersion", "v1"},
              {"kind", "Pod"},
              {"metadata", {{"name", name}, {"labels", {{"deploymentconfig", dc}}}}},
              {"spec", {{"containers", {{{"name", dc}, {"image", "x"}}}}}}};
  if (!phase.empty()) pod["status"] = {{"phase", phase}};
  return pod;
}

// The involved object appears in the message too, so a table row shows which object its warning
// was about.
json WarningEvent(const std::string& name, int count, const std::string& reason,
                  const std::string& object) {
  return {{"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", name}}},
          {"type", "Warning"},
          {"count", count},
          {"reason", reason},
          {"message", "about " + object},
          {"involvedObject", {{"kind", "Pod"}, {"name", object}}}};
}

TEST_F(BuildsTest, PodWaitOutcomes) {
  // With the kubelet off, the pods keep the phases that the test gives them.
  Start([](auto& c) { c.kubelet = false; });
  Put(PodOf("web-1-abcde", "web", "Running"));
  {
    CaptureLog captured;
    auto pod =
        client_->WaitAndGetPod("deploymentconfig=web", "Running", "Waiting for component to start");
    captured.Release();
    ASSERT_TRUE(pod) << pod.error().What();
    EXPECT_EQ(pod->Name(), "web-1-abcde");
    EXPECT_THAT(captured.Out(), HasSubstr("Waiting for component to start ["));
  }
  Put(PodOf("api-1-abcde", "api", "Failed"));
  {
    CaptureLog captured;
    // A failed pod ends the wait at once, so no short limit is needed for this case.
    auto failed = client_->WaitAndGetPod("deploymentconfig=api", "Running", "Waiting");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().What(), "pod api-1-abcde status Failed");
  }
  // Needed from here on, because no pod has the label "db" and only the time-out can end the wait.
  // No warnings are recorded either, so the error is the short form without a table.
  Bounds(200ms);
  {
    CaptureLog captured;
    auto none = client_->WaitAndGetPod("deploymentconfig=db", "Running", "Waiting");
    ASSERT_FALSE(none);
    EXPECT_EQ(
        none.error().What(),
        "waited 200ms but couldn't find running pod matching selector: 'deploymentconfig=db'");
    EXPECT_TRUE(none.error().Is(ErrorKind::kTimedOut));
  }
}

TEST_F(BuildsTest, PodWaitShowsAndListsRepeatedWarnings) {
  Start([](auto& c) { c.kubelet = false; });
  Put(PodOf("db-1-abcde", "db", "Pending"));
  // Leaves the collector time to receive the events put below before the wait gives up; the same
  // figure returns in the message as "waited 3s".
  Bounds(3s);
  CaptureLog captured;
  auto waited = std::async(std::launch::async, [&] {
    return client_->WaitAndGetPod("deploymentconfig=db", "Running",
                                  "Waiting for component to start");
  });
  ASSERT_TRUE(cluster_->WaitForWatches(2));                           // the pods and the events
  Put(WarningEvent("db-1-abcde.1", 4, "FailedMount", "db-1-abcde"));  // not yet repeated enough
  // A count of 5 is the lowest that is collected.
  Put(WarningEvent("db-1-abcde.2", 5, "BackOff", "db-1-abcde"));
  // Concerns a pod that the selector does not match. It is still listed, because the collector
  // takes in the whole namespace.
  Put(WarningEvent("other.1", 7, "FailedScheduling", "unrelated-pod"));
  auto result = waited.get();
  captured.Release();
  ASSERT_FALSE(result);
  const std::string text = result.error().What();
  EXPECT_THAT(text, StartsWith("waited 3s but was unable to find a running pod matching "
                               "selector: 'deploymentconfig=db'\nFor more information to help "
                               "determine the cause of the error, re-run with '-v'.\nSee below for "
                               "a list of failed events that occured more than 5 times during "
                               "deployment:\n"));
  EXPECT_THAT(text, HasSubstr(" NAME "));
  // Checks the spacing as well: the columns are padded to their widest entry and have no
  // separators.
  EXPECT_THAT(text, HasSubstr(" db-1-abcde.2  5      BackOff"));
  EXPECT_THAT(text, HasSubstr(" other.1       7      FailedScheduling  about unrelated-pod"));
  EXPECT_THAT(text, Not(HasSubstr("FailedMount")));
  // The last warning stays beside the failed spinner line.
  EXPECT_THAT(captured.Out(), HasSubstr("[WARNING x"));
}

// ---- Secrets ----

TEST_F(BuildsTest, SecretWait) {
  Start();
  Put({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", "db"}}}});
  // The secret is there before the watch opens, so the wait returns without any further change.
  auto existing = client_->WaitAndGetSecret("db", kNs);
  ASSERT_TRUE(existing) << existing.error().What();
  EXPECT_EQ(existing->Name(), "db");

  auto later =
      std::async(std::launch::async, [&] { return client_->WaitAndGetSecret("late", kNs); });
  // The secret is put only once the watch is open, so it arrives as a new event and is not found
  // at the start.
  ASSERT_TRUE(cluster_->WaitForWatches(1));
  Put({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", "late"}}}});
  auto created = later.get();
  ASSERT_TRUE(created) << created.error().What();

  Start();  // no watch of the waits before is open
  auto closed =
      std::async(std::launch::async, [&] { return client_->WaitAndGetSecret("never", kNs); });
  ASSERT_TRUE(cluster_->WaitForWatches(1));
  // Unlike the rollout wait, the secret wait does not reopen a watch that the server ends, and
  // returns an error instead.
  cluster_->CloseWatches("secrets");
  auto ended = closed.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().What(), "unknown error while waiting for secret 'never'");

  // Nothing creates this secret, so the limit must end the wait, and its length appears in the
  // message.
  Bounds(200ms);
  auto timed_out = client_->WaitAndGetSecret("never", kNs);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().What(),
            "timed out after 200ms waiting for secret 'never' to become available");
}

}  // namespace
}  // namespace zevo::hvclient
