#include "pkg/kclient/waits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/klog/klog.h"

namespace zevo::kclient {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

struct RolloutCase {
  const char* what;
  const char* deployment;
  WaitVerdict verdict;
  const char* log_or_error;
};

TEST(RolloutWait, JudgesEachDeploymentState) {
  const RolloutCase cases[] = {
      {"generation not observed",
       R"({"metadata":{"name":"d","generation":2},"status":{"observedGeneration":1}})",
       WaitVerdict::kKeepWaiting, "Waiting for deployment spec update to be observed..."},
      {"progress deadline",
       R"({"metadata":{"name":"d","generation":1},"spec":{"replicas":1},
           "status":{"observedGeneration":1,"conditions":[
             {"type":"Available","reason":"ProgressDeadlineExceeded"},
             {"type":"Progressing","reason":"ProgressDeadlineExceeded"}]}})",
       WaitVerdict::kFailed, "deployment \"d\" exceeded its progress deadline"},
      {"only first Progressing condition counts",
       R"({"metadata":{"name":"d","generation":1},"spec":{"replicas":1},
           "status":{"observedGeneration":1,"replicas":1,"updatedReplicas":1,
                     "availableReplicas":1,"conditions":[
             {"type":"Progressing","reason":"NewReplicaSetAvailable"},
             {"type":"Progressing","reason":"ProgressDeadlineExceeded"}]}})",
       WaitVerdict::kDone, "Deployment \"d\" successfully rolled out"},
      {"new replicas pending",
       R"({"metadata":{"name":"d","generation":1},"spec":{"replicas":2},
           "status":{"observedGeneration":1,"replicas":2,"updatedReplicas":1}})",
       WaitVerdict::kKeepWaiting,
       "Waiting for deployment \"d\" rollout to finish: 1 out of 2 new replicas have been "
       "updated..."},
      {"old replicas terminating",
       R"({"metadata":{"name":"d","generation":3},"spec":{"replicas":1},
           "status":{"observedGeneration":3,"replicas":3,"updatedReplicas":1}})",
       WaitVerdict::kKeepWaiting,
       "Waiting for deployment \"d\" rollout to finish: 2 old replicas are pending termination..."},
      {"updated not yet available",
       R"({"metadata":{"name":"d","generation":1},"spec":{"replicas":2},
           "status":{"observedGeneration":1,"replicas":2,"updatedReplicas":2,
                     "availableReplicas":1}})",
       WaitVerdict::kKeepWaiting,
       "Waiting for deployment \"d\" rollout to finish: 1 of 2 updated replicas are available..."},
      {"complete",
       R"({"metadata":{"name":"d","generation":1},"spec":{"replicas":2},
           "status":{"observedGeneration":1,"replicas":2,"updatedReplicas":2,
                     "availableReplicas":2}})",
       WaitVerdict::kDone, "Deployment \"d\" successfully rolled out"},
  };
  klog::SetVerbosity(4);
  for (const RolloutCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    WaitStep step = JudgeDeploymentRollout(json::parse(c.deployment));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(step.verdict, c.verdict);
    if (c.verdict == WaitVerdict::kFailed) {
      EXPECT_EQ(step.error.What(), c.log_or_error);
    } else {
      EXPECT_THAT(log, HasSubstr(c.log_or_error));
    }
    EXPECT_THAT(log, HasSubstr("Waiting for deployment spec update to be observed..."));
  }
  klog::SetVerbosity(0);
}

TEST(PodWait, JudgesPhases) {
  struct Case {
    const char* phase;
    WaitVerdict verdict;
    const char* error;
  };
  const Case cases[] = {
      {"Running", WaitVerdict::kDone, ""},
      {"Pending", WaitVerdict::kKeepWaiting, ""},
      {"", WaitVerdict::kKeepWaiting, ""},
      {"Failed", WaitVerdict::kFailed, "pod web-1 status Failed"},
      {"Unknown", WaitVerdict::kFailed, "pod web-1 status Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    json pod = {{"metadata", {{"name", "web-1"}}}, {"status", {{"phase", c.phase}}}};
    WaitStep step = JudgePodPhase(pod, "Running");
    EXPECT_EQ(step.verdict, c.verdict);
    EXPECT_EQ(step.error.What(), c.error);
  }
  // The desired phase is tested first: waiting for "Failed" succeeds on it.
  json failed = {{"metadata", {{"name", "p"}}}, {"status", {{"phase", "Failed"}}}};
  EXPECT_EQ(JudgePodPhase(failed, "Failed").verdict, WaitVerdict::kDone);
}

TEST(WaitEvents, EventsThatEndOrPassOverTheWait) {
  json done_deployment = json::parse(R"({"kind":"Deployment","metadata":{"name":"d","generation":1},
      "spec":{"replicas":1},"status":{"observedGeneration":1,"replicas":1,"updatedReplicas":1,
      "availableReplicas":1}})");
  json status = json::parse(R"({"kind":"Status","status":"Failure","reason":"Expired",
      "code":410,"message":"too old resource version"})");
  json running_pod = json::parse(R"({"metadata":{"name":"p"},"status":{"phase":"Running"}})");
  struct Case {
    const char* what;
    WaitStep step;
    WaitVerdict verdict;
    const char* error;
  };
  const Case cases[] = {
      {"rolled out", JudgeDeploymentEvent("MODIFIED", done_deployment, "d"), WaitVerdict::kDone,
       ""},
      {"deleted with a finished status", JudgeDeploymentEvent("DELETED", done_deployment, "d"),
       WaitVerdict::kFailed, "deployment \"d\" was deleted while waiting for its rollout"},
      {"error event", JudgeDeploymentEvent("ERROR", status, "d"), WaitVerdict::kFailed,
       "watch event object is not a Deployment: too old resource version"},
      {"pod kind", JudgeDeploymentEvent("ADDED", json{{"kind", "Pod"}}, "d"), WaitVerdict::kFailed,
       "watch event object is not a Deployment"},
      {"bookmark", JudgeDeploymentEvent("BOOKMARK", json{{"kind", "Deployment"}}, "d"),
       WaitVerdict::kKeepWaiting, ""},
      {"pod running", JudgePodEvent("ADDED", running_pod, "Running"), WaitVerdict::kDone, ""},
      {"pod deleted while running", JudgePodEvent("DELETED", running_pod, "Running"),
       WaitVerdict::kKeepWaiting, ""},
      {"pod error event", JudgePodEvent("ERROR", status, "Running"), WaitVerdict::kFailed,
       "unable to convert event object to Pod: too old resource version"},
      {"not a pod", JudgePodEvent("ADDED", json{{"kind", "Deployment"}}, "Running"),
       WaitVerdict::kFailed, "unable to convert event object to Pod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.step.verdict, c.verdict);
    EXPECT_EQ(c.step.error.What(), c.error);
  }
}

}  // namespace
}  // namespace zevo::kclient
