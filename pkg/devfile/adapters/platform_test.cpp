/*
 * Checks that the Kubernetes and Docker adapters treat the adapter they wrap in the same way. A
 * typed test builds each wrapper around a recording adapter, sets the answer in it and calls
 * through the common platform interface. What comes back and the list of recorded calls together
 * show that a push error gains a prefix while other answers pass unchanged.
 */
#include "pkg/devfile/adapters/platform.h"

#include <gtest/gtest.h>

#include "pkg/devfile/adapters/docker/adapter.h"
#include "pkg/devfile/adapters/kubernetes/adapter.h"

namespace zevo::devfile::adapters {
namespace {

// Records what reaches it and answers as told.
struct RecordingAdapter : common::ComponentAdapter {
  // Starts as a success, which the first push in the test relies on.
  Status answer;
  bool exists = false;
  std::vector<std::string> calls;

  Status Delete(const std::map<std::string, std::string>& labels) override {
    calls.push_back("delete " + gofmt::Map(labels));
    return answer;
  }
  bool DoesComponentExist(const std::string& name) override {
    calls.push_back("exists " + name);
    return exists;
  }
  Status Push(const common::PushParameters& parameters) override {
    calls.push_back("push " + parameters.Path);
    return answer;
  }
};

template <class Wrapper>
class WrapperTest : public ::testing::Test {};
using Wrappers = ::testing::Types<kubernetes::Adapter, docker::Adapter>;
TYPED_TEST_SUITE(WrapperTest, Wrappers);

TYPED_TEST(WrapperTest, PushFailuresNameTheComponentStepAndTheRestPassesThrough) {
  auto inner = std::make_unique<RecordingAdapter>();
  // Taken before the move: `inner` is null afterwards, while the wrapper keeps the object alive
  // for as long as the test reads it.
  RecordingAdapter& recorded = *inner;
  TypeParam wrapper(std::move(inner));
  PlatformAdapter& platform = wrapper;

  common::PushParameters parameters;
  parameters.Path = "/src/app";
  EXPECT_TRUE(platform.Push(parameters));

  recorded.answer = Fail("unable to create or update component: boom");
  Status pushed = platform.Push(parameters);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().What(),
            "Failed to create the component: unable to create or update component: boom");

  // Delete's error and the existence answer come back untouched.
  recorded.answer = Fail("the component app doesn't exist on the cluster");
  Status deleted = platform.Delete({{"component", "app"}});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().What(), "the component app doesn't exist on the cluster");
  recorded.exists = true;
  EXPECT_TRUE(platform.DoesComponentExist("app"));

  // Each call arrived exactly once and in order, the failed push included.
  EXPECT_EQ(recorded.calls, (std::vector<std::string>{"push /src/app", "push /src/app",
                                                      "delete map[component:app]", "exists app"}));
}

}  // namespace
}  // namespace zevo::devfile::adapters
