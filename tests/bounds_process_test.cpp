// Commands against a cluster that misbehaves as a stalled or broken API
// server does: each ends within its bound, says what ran out or what was too
// large, and holds its memory within a 1.5 GB address space (no signal).
// ZEVO_TEST_NETWORK_BOUND_MS shortens every bound to a second here.
#include <chrono>

#include "pkg/testingutil/address_limit.h"
#include "tests/cluster_fixture.h"
#include "tests/runtime_devfile.h"

namespace zevo::testing {
namespace {

using ::testing::AnyOf;
using Clock = std::chrono::steady_clock;

const std::string kDevfile =
    RuntimeDevfile({.name = "web", .image = "busybox", .build = "true", .run = "true"});

// Keeps a classic and a devfile component side by side, so that push is tried along both routes.
// Each command runs as a process with a time limit and an address space limit, and its duration is
// measured.
class BoundsProcessTest : public ClusterTest {
 protected:
  void SetUp() override {
    // A fatal failure inside StartCluster returns only from that function. The wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(StartCluster());
    // The expected message "no answer within 1s" gets its number from this value.
    sandbox_.SetEnv("ZEVO_TEST_NETWORK_BOUND_MS", "1000");
    sandbox_.WriteFile(Classic() + "/.zevo/config.yaml",
                       classic::LocalConfig({.name = "web", .type = "nodejs:10"}));
    sandbox_.WriteFile(Classic() + "/server.js", "listen(8080)");
    sandbox_.WriteFile(Devfile() + "/devfile.yaml", kDevfile);
    sandbox_.WriteFile(Devfile() + "/.zevo/env/env.yaml",
                       "ComponentSettings:\n  Name: web\n  Namespace: myproject\n");
  }
  std::string Classic() const { return sandbox_.Root() + "/classic"; }
  std::string Devfile() const { return sandbox_.Root() + "/devfile"; }

  struct Run {
    RunResult result;
    Clock::duration took;
  };
  // The extra variables hold for this one run and are unset afterwards, so the experimental mode
  // of the devfile push does not leak into the next command. The timeout of 90 seconds lies well
  // above the 45 that the tests accept: a command that hangs is ended and reported through
  // timed_out.
  Run Zevo(const std::vector<std::string>& args, const std::string& cwd,
           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    RunOptions options;
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(90);
    options.address_space_limit = static_cast<long>(testingutil::kTestAddressSpaceLimit);
    for (const auto& [k, v] : env) sandbox_.SetEnv(k, v);
    // A steady clock is used because a change of the system time must not alter the measured
    // duration.
    auto start = Clock::now();
    RunResult r = sandbox_.Run(args, options);
    auto took = Clock::now() - start;
    for (const auto& [k, v] : env) sandbox_.UnsetEnv(k);
    return {r, took};
  }
};

TEST_F(BoundsProcessTest, EveryCommandEndsWithinItsBoundAgainstASilentOrEndlessServer) {
  // The message check takes either text. Where only one is right, as for the endless body, the row
  // repeats it.
  struct Case {
    fc::Misbehaviour how;
    std::string message;
    std::string or_message;  // a request with a body may run into its whole bound first
  } misbehaviours[] = {
      {fc::Misbehaviour::kNeverAnswer, "no answer within 1s", "not done within 2s"},
      {fc::Misbehaviour::kEndlessBody, "larger than the cap of 64 MiB",
       "larger than the cap of 64 MiB"},
  };
  struct Command {
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Command> commands = {
      {{"project", "list"}, Classic(), {}},
      {{"app", "list"}, Classic(), {}},
      {{"catalog", "list", "components"}, Classic(), {}},
      {{"push"}, Classic(), {}},
      {{"push"}, Devfile(), {{"ZEVO_EXPERIMENTAL", "true"}, {"ZEVO_PUSH_TARGET", "kube"}}},
  };
  for (const auto& m : misbehaviours) {
    // Clearing first leaves a single misbehaviour in force. The path "/" is part of any request
    // path, so no request is answered properly.
    cluster_->ClearMisbehaviour();
    cluster_->Misbehave({.path_contains = "/", .how = m.how});
    for (const auto& c : commands) {
      std::string name = ::testing::PrintToString(c.args) + " in " + c.cwd;
      auto [r, took] = Zevo(c.args, c.cwd, c.env);
      EXPECT_FALSE(r.timed_out) << name;
      EXPECT_EQ(r.status, 1) << name << "\n" << r.out << r.err;
      // Both streams are searched together, since it does not matter here which of them carries
      // the message.
      EXPECT_THAT(r.out + r.err, AnyOf(HasSubstr(m.message), HasSubstr(m.or_message))) << name;
      // Loose next to a bound of one second: this shows that the waiting ends, not that the
      // command is quick.
      EXPECT_LT(took, std::chrono::seconds(45)) << name;
    }
    // logout reports what it could not do and still ends.
    auto [logout, took] = Zevo({"logout"}, Classic());
    EXPECT_FALSE(logout.timed_out);
    // By shell convention a status of 128 or more stands for death by a signal. Below that, logout
    // may succeed or fail.
    EXPECT_LT(logout.status, 128) << logout.err;
    EXPECT_LT(took, std::chrono::seconds(45));
  }
}

TEST_F(BoundsProcessTest, VersionPrintsItsClientLineAndNoServerSectionWhenTheServerMisbehaves) {
  // For version the server is optional. However the server misbehaves, the command still exits
  // with 0 and prints its own line, and just the server section is dropped.
  for (auto how : {fc::Misbehaviour::kNeverAnswer, fc::Misbehaviour::kStallAfterHeaders,
                   fc::Misbehaviour::kTrickle, fc::Misbehaviour::kEndlessBody}) {
    cluster_->ClearMisbehaviour();
    cluster_->Misbehave({.path_contains = "/", .how = how});
    auto [r, took] = Zevo({"version"}, sandbox_.Root());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("zevo v"));
    EXPECT_THAT(r.out, Not(HasSubstr("Server:")));
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace zevo::testing
