// The most detailed trace (-v 9) of a push on the devfile road to the local
// Docker engine, for a component whose devfile sets an environment variable:
// neither the value nor the engine's copy of it is shown; the name stays.
#include "tests/devfile_registry.h"
#include "tests/docker_fixture.h"
#include "tests/story_steps.h"

namespace zevo::testing {
namespace {

constexpr const char* kEnvValue = "docker-envvalue-6b2f40";

class TraceSecretsDockerTest : public DockerProcessTest {};

TEST_F(TraceSecretsDockerTest, APushShowsNoEnvironmentValue) {
  std::string devfile = WebPageDevfile(engine_.RuntimeImage(), "true");
  const std::string limit = "    memoryLimit: 64Mi\n";
  devfile.replace(
      devfile.find(limit), limit.size(),
      limit + "    env:\n      - name: DEVFILE_SECRET\n        value: " + kEnvValue + "\n");
  const std::string dir = sandbox_.Root() + "/web";
  WriteComponent(dir, "zevotest-trace", devfile);
  sandbox_.WriteFile(dir + "/index.html", "hello\n");
  sandbox_.SetEnv("KUBECONFIG", sandbox_.Root() + "/no-kubeconfig");
  RunResult r = sandbox_.Run({"push", "-v", "9"}, "", dir, std::chrono::seconds(180));
  ASSERT_EQ(r.status, 0) << SHOWN(r);
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kEnvValue)));
  EXPECT_THAT(r.err, HasSubstr("docker: POST"));
}

}  // namespace
}  // namespace zevo::testing
