/*
 * Runs small command trees through Execute to see which steps GenericRun reaches and which command
 * lines it refuses. A recorder sits behind every leaf and notes the steps. Refusals end the
 * process, so they run in the child process of EXPECT_EXIT and are matched by status 1 and the
 * error text. The "o" and "v" flags belong to the whole process, so the fixture registers them
 * once and resets them before each test.
 */
#include "pkg/zevo/genericclioptions/runnable.h"

#include <gtest/gtest.h>

#include "lib/klog/flags.h"
#include "lib/klog/klog.h"
#include "lib/term/term.h"

namespace zevo::genericclioptions {
namespace {

// A step is recorded before it may fail, so `steps` includes the failing one. `fail_at` must equal
// the whole recorded text: "run" works for Run, but Complete would need something like "complete
// push 0".
struct Recorder : Runnable {
  std::vector<std::string> steps;
  std::string fail_at;
  Status Step(const std::string& name) {
    steps.push_back(name);
    // The wrap lets a test tell the innermost cause from the whole error: only "cause of run" may
    // appear on the error line, without "context".
    if (name == fail_at) return Fail(Error("cause of " + name).Wrap("context"));
    return {};
  }
  Status Complete(const std::string& name, cli::Command&, const cli::Args& args) override {
    return Step("complete " + name + " " + std::to_string(args.size()));
  }
  Status Validate() override { return Step("validate"); }
  Status Run() override { return Step("run"); }
};

// zevo { create, push, component { create } } with the usual flags.
struct Tree {
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("zevo");
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  // The flags of every leaf write to these same strings, so the tree has to outlive the run and
  // one leaf's values are visible through another's flags.
  std::string context, app, project, component;
  cli::Command* Leaf(cli::Command& parent, const std::string& name, bool machine) {
    auto c = std::make_unique<cli::Command>(name);
    c->Flags().StringVar(&context, "context", "", "");
    c->Flags().StringVar(&app, "app", "", "");
    c->Flags().StringVar(&project, "project", "", "");
    // Only the create leaves have --component; on push the lookup finds no such flag and reads as
    // empty.
    if (name == "create") c->Flags().StringVar(&component, "component", "", "");
    if (machine) c->annotations["machineoutput"] = "json";
    c->run = RunAction(rec);
    return &parent.AddCommand(std::move(c));
  }
  Tree() {
    Leaf(*root, "create", true);
    Leaf(*root, "push", false);
    auto group = std::make_unique<cli::Command>("component");
    Leaf(*group, "create", true);
    Leaf(*group, "push", false);
    root->AddCommand(std::move(group));
  }
};

class GenericRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because the process-wide flag set keeps using this string after the function returns.
    static std::string o;
    cli::CommandLine().StringVar(&o, "o", "json", "output");
    // Registers "v", which has to exist before it is looked up and dereferenced below.
    klog::InitFlags(cli::CommandLine());
    // The command line's flags reach every command as the root's inherited ones.
    cli::GlobalFlags().AddFlag(cli::Wrap(*cli::CommandLine().Lookup("o")));
    cli::GlobalFlags().AddFlag(cli::Wrap(*cli::CommandLine().Lookup("v")));
  }
  void SetUp() override {
    term::SetColorsEnabled(false);
    // The value is "json" even when -o is not given, so the changed mark alone tells the output
    // check whether to look at it. Clearing the mark keeps one test's -o out of the next.
    cli::Flag* o = cli::CommandLine().Lookup("o");
    ASSERT_TRUE(o->value->Set("json"));
    *o->changed = false;
    klog::SetVerbosity(0);
  }
};

TEST_F(GenericRunTest, RunsTheStepsInOrder) {
  Tree t;
  ASSERT_TRUE(t.root->Execute({"push", "a", "b"}));
  EXPECT_EQ(t.rec->steps, (std::vector<std::string>{"complete push 2", "validate", "run"}));
}

TEST_F(GenericRunTest, ContextConflicts) {
  // The bool says whether the command runs. "push --app a --project p" passes because the conflict
  // exists only together with --context, and both create commands pass because they are exempt.
  const std::pair<cli::Args, bool> cases[] = {
      {{"push", "--context", "d", "--app", "a"}, false},
      {{"push", "--context", "d", "--project", "p"}, false},
      {{"component", "push", "--context", "d", "--app", "a"}, false},
      {{"create", "--context", "d", "--app", "a"}, true},
      {{"component", "create", "--context", "d", "--component", "c"}, true},
      {{"push", "--app", "a", "--project", "p"}, true},
      {{"push", "--context", "d"}, true},
  };
  for (const auto& [argv, ok] : cases) {
    if (ok) {
      // A fresh tree for each case starts with no recorded steps and no flag values left from the
      // case before, so the count of 3 belongs to this run.
      Tree t;
      EXPECT_TRUE(t.root->Execute(argv)) << testing::PrintToString(argv);
      EXPECT_EQ(t.rec->steps.size(), 3u);
    } else {
      EXPECT_EXIT(Tree().root->Execute(argv), testing::ExitedWithCode(1),
                  "^ ✗  cannot provide --app, --project or --component flag when --context is "
                  "provided\n$")
          << testing::PrintToString(argv);
    }
  }
}

TEST_F(GenericRunTest, AFailingStepEndsWithItsCause) {
  for (const char* step : {"validate", "run"}) {
    Tree t;
    t.rec->fail_at = step;
    EXPECT_EXIT(t.root->Execute({"push"}), testing::ExitedWithCode(1),
                std::string("^ ✗  cause of ") + step + "\n$");
  }
}

TEST_F(GenericRunTest, OutputFlagChecks) {
  // push has no "machineoutput" annotation either, yet "yaml" gets the format message: the value
  // is checked before the annotation.
  EXPECT_EXIT(Tree().root->Execute({"push", "-o", "yaml"}), testing::ExitedWithCode(1),
              "^ ✗  Please input a valid output format for -o, available format: json\n$");
  EXPECT_EXIT(Tree().root->Execute({"push", "-o", "json"}), testing::ExitedWithCode(1),
              "^ ✗  Machine readable output is not yet implemented for this command\n$");
  // Contains "json" without being it: refused in words all the same.
  EXPECT_EXIT(Tree().root->Execute({"create", "-o", "xjson"}), testing::ExitedWithCode(1),
              "^ ✗  Please input a valid output format for -o, available format: json\n$");
}

TEST_F(GenericRunTest, MachineReadableModeForcesLevelZero) {
  Tree t;
  // create is annotated, so "json" is accepted. Parsing sets the level to 5, and the output check
  // puts it back to 0 before Complete runs.
  ASSERT_TRUE(t.root->Execute({"create", "-v", "5", "-o", "json"}));
  EXPECT_EQ(klog::Verbosity(), 0);
  EXPECT_EQ(t.rec->steps.size(), 3u);
}

}  // namespace
}  // namespace zevo::genericclioptions
