/*
 * Checks the completion code at three levels: splitting a line into words and flags, the registry,
 * and the predictors themselves. Cluster predictors run end to end against a fake cluster, through
 * registration, lookup and Predict, so that flag parsing and Context loading are covered as well.
 * A trailing space in a test line matters: it makes the last word a completed one, while without
 * it that word is still being typed.
 */
#include "pkg/zevo/util/completion/completion.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/cli/complete.h"
#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::completion {
namespace {

namespace fc = zevo::testingutil::fakecluster;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The flag targets are static because the flags hold pointers to them after this function returns.
// Every command built here shares the same four strings.
std::unique_ptr<cli::Command> ServiceCreate() {
  auto cmd = std::make_unique<cli::Command>("create");
  static std::string plan, parameters, project, app;
  cmd->Flags().StringVar(&plan, "plan", "", "plan");
  cmd->Flags().StringVar(&parameters, "parameters", "", "parameters");
  cmd->Flags().StringVar(&project, "project", "", "project");
  cmd->Flags().StringVar(&app, "app", "", "app");
  return cmd;
}

// Compares typed, commands and flagValues for each line. "service create" has no trailing space,
// so "create" is still the word being typed and nothing has been collected. An unknown flag makes
// the parse fail, which leaves the word in `typed` but both other containers empty.
TEST(ParsedArgsTest, TypedWordsCommandsAndFlags) {
  struct Case {
    std::string line;
    std::vector<std::string> typed{};
    std::set<std::string> commands{};
    std::map<std::string, std::string> flags{};
  } cases[] = {
      // Words before the command's own name are dropped.
      {.line = "zevo service create mysql ", .typed = {"mysql"}, .commands = {"mysql"}},
      {.line = "service create", .typed = {}},
      // The flag still waits for its value: the full parse fails, the parse
      // without the last word recovers the plan; commands stay empty.
      {.line = "service create mysql --plan dev --parameters ",
       .typed = {"mysql", "--plan", "dev", "--parameters"},
       .commands = {},
       .flags = {{"plan", "dev"}}},
      {.line = "service create mysql --plan dev --parameters a=1 ",
       .typed = {"mysql", "--plan", "dev", "--parameters", "a=1"},
       .commands = {"mysql"},
       .flags = {{"plan", "dev"}, {"parameters", "a=1"}}},
      // Later occurrences of the name are kept.
      {.line = "service create create x", .typed = {"create"}, .commands = {"create"}},
      {.line = "service create --nosuch ", .typed = {"--nosuch"}},
  };
  for (const Case& c : cases) {
    // A new command for each case keeps flags marked as set by one line from showing up in the
    // next.
    auto cmd = ServiceCreate();
    parsedArgs args = NewParsedArgs(cli::ParseCompletionLine(c.line), *cmd);
    EXPECT_EQ(args.typed, c.typed) << c.line;
    EXPECT_EQ(args.commands, c.commands) << c.line;
    EXPECT_EQ(args.flagValues, c.flags) << c.line;
  }
}

// Entries must not leak across keys: a flag without a handler and a command without any both give
// nullopt, even though `a` has other registrations.
TEST(RegistryTest, RegistrationsByCommandAndFlag) {
  cli::Command a("a"), b("b");
  RegisterCommandHandler(a, FileCompletionHandler);
  RegisterCommandFlagHandler(a, "project", ProjectNameCompletionHandler);
  EXPECT_TRUE(GetCommandHandler(a));
  EXPECT_TRUE(GetCommandFlagHandler(a, "project"));
  EXPECT_FALSE(GetCommandFlagHandler(a, "app"));
  EXPECT_FALSE(GetCommandHandler(b));
  EXPECT_EQ(GetCommandHandler(a)->cmd, &a);
}

// Starts a seeded fake cluster for each test and points KUBECONFIG at it, so the Context that
// Predict loads talks to that cluster.
class ClusterPredictorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fc::Options options;
    options.namespaces = {"halvoreen", "shop"};
    cluster_ = std::make_unique<fc::FakeCluster>(options);
    ASSERT_TRUE(cluster_->Start());
    // Seeding needs a running cluster, hence after Start. The ASSERT stops the set-up at the first
    // failure.
    ASSERT_TRUE(cluster_->SeedFile(std::filesystem::path(ZEVO_SOURCE_DIR_TEXT) /
                                   "pkg/testingutil/fakecluster/testdata/halvoreen.yaml"));
    env_.Set("KUBECONFIG", cluster_->KubeconfigPath());
  }
  void TearDown() override { cluster_->Stop(); }
  std::vector<std::string> Predict(const ContextualizedPredictor& predictor,
                                   const std::string& line) {
    // The commands live only for this call, but their registry entries remain. Registering before
    // the lookup replaces any entry left behind by an earlier command at the same address.
    auto cmd = ServiceCreate();
    auto parent = std::make_unique<cli::Command>("service");
    // AddCommand takes over the command, so its returned reference supplies the address used as
    // the registry key; `parent` has to stay alive until Predict returns.
    cli::Command* create = &parent->AddCommand(std::move(cmd));
    RegisterCommandHandler(*create, predictor);
    return GetCommandHandler(*create)->Predict(cli::ParseCompletionLine(line));
  }
  std::unique_ptr<fc::FakeCluster> cluster_;
  testingutil::ScopedEnv env_;
};

TEST_F(ClusterPredictorTest, ProjectsAndTheAlreadyTypedRule) {
  auto all = Predict(ProjectNameCompletionHandler, "service create ");
  // A superset match, since the cluster may hold further projects such as halvoreen.
  EXPECT_THAT(all, ::testing::IsSupersetOf({"myproject", "shop"}));
  EXPECT_THAT(Predict(ProjectNameCompletionHandler, "service create shop "), IsEmpty());
}

TEST_F(ClusterPredictorTest, ServiceClassesAndPlans) {
  EXPECT_THAT(Predict(ServiceClassCompletionHandler, "service create "),
              ElementsAre("mysql-persistent"));
  EXPECT_THAT(Predict(ServiceClassCompletionHandler, "service create mysql-persistent "),
              IsEmpty());
  // The first word stands for the program and is not among the completed ones, which makes the
  // class the second completed word, where the predictor looks for it.
  EXPECT_THAT(Predict(ServicePlanCompletionHandler, "zevo create mysql-persistent --plan "),
              ElementsAre("default"));
  // No class typed: the second word is the flag itself; nothing is offered.
  EXPECT_THAT(Predict(ServicePlanCompletionHandler, "zevo create --plan "), IsEmpty());
  EXPECT_THAT(Predict(ServicePlanCompletionHandler, "zevo create nosuch --plan "), IsEmpty());
}

TEST_F(ClusterPredictorTest, PlanParametersNotYetTyped) {
  // No plan is typed, so the class's only plan is used and both of its parameters are offered.
  EXPECT_THAT(
      Predict(ServiceParameterCompletionHandler, "zevo create mysql-persistent --parameters "),
      ::testing::UnorderedElementsAre("MYSQL_USER", "MYSQL_DATABASE"));
  // The full parse succeeds here, giving plan "default" and the typed parameter text, which
  // removes MYSQL_USER.
  EXPECT_THAT(Predict(ServiceParameterCompletionHandler,
                      "zevo create mysql-persistent --plan default --parameters MYSQL_USER=a "),
              ElementsAre("MYSQL_DATABASE"));
  // The full parse fails on the bare --parameters; the shorter parse recovers plan "other". It
  // matches no plan, and the sole plan is not used as a fallback.
  EXPECT_THAT(Predict(ServiceParameterCompletionHandler,
                      "zevo create mysql-persistent --plan other --parameters "),
              IsEmpty());
}

TEST_F(ClusterPredictorTest, ApplicationsAndComponents) {
  // Two components in application shop and one in store: enough to show that applications are
  // listed once each and that components are filtered by application.
  for (auto [name, app] : {std::pair{"web", "shop"}, {"api", "shop"}, {"db", "store"}}) {
    ASSERT_TRUE(cluster_->Put(
        {{"apiVersion", "apps.halvoreen.io/v1"},
         {"kind", "DeploymentConfig"},
         {"spec", {{"template", {{"spec", {{"containers", {{{"name", name}, {"image", "i"}}}}}}}}}},
         {"metadata",
          {{"name", std::string(name) + "-" + app},
           {"namespace", "myproject"},
           {"annotations", {{"app.kubernetes.io/component-source-type", "local"}}},
           {"labels",
            {{"app.kubernetes.io/part-of", app},
             {"app.kubernetes.io/instance", name},
             {"app.kubernetes.io/name", "nodejs"}}}}}}));
  }
  EXPECT_THAT(Predict(AppCompletionHandler, "zevo create "),
              ::testing::UnorderedElementsAre("shop", "store"));
  EXPECT_THAT(Predict(AppCompletionHandler, "zevo create shop "), IsEmpty());
  // The --app value reaches the predictor through the Context, so db from store is absent. The
  // names expected are the instance labels, such as web, not resource names such as web-shop.
  EXPECT_THAT(Predict(ComponentNameCompletionHandler, "zevo create --app shop "),
              ::testing::UnorderedElementsAre("web", "api"));
}

TEST(FilePredictorTest, RelativeToTheTypedWord) {
  testingutil::ScratchDir scratch("zevo-complete");
  const std::filesystem::path& dir = scratch.path();
  std::filesystem::create_directories(dir / "src");
  for (const char* name : {"main.go", ".hidden"}) {
    ASSERT_TRUE(std::ofstream(dir / name).good()) << name;
  }
  std::string prefix = dir.string() + "/";
  // The hidden file is left out, the directory ends in a slash, and the exact order checks the
  // sorting.
  EXPECT_THAT(PredictFiles(prefix), ElementsAre(prefix + "main.go", prefix + "src/"));
  // Contains, not an exact list, because the other entries are returned too: the typed dot only
  // lets hidden names in.
  EXPECT_THAT(PredictFiles(prefix + "."), ::testing::Contains(prefix + ".hidden"));
}

}  // namespace
}  // namespace zevo::completion
