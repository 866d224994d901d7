#include "pkg/zevo/cli/cli.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli {
namespace {

std::unique_ptr<Command> Leaf(const std::string& use, const std::string& short_help,
                              const std::string& kind = "") {
  auto c = std::make_unique<Command>(use);
  c->short_help = short_help;
  if (!kind.empty()) c->annotations["command"] = kind;
  c->run = [](Command&, const Args&) -> Status { return {}; };
  return c;
}

// Stand-ins for real top-level commands, shaped like them.
std::vector<TopLevelCommand> FakeCommands() {
  static std::string context;
  return {
      {"component",
       [](const std::string& name, const std::string& full) {
         auto c = std::make_unique<Command>(name);
         c->short_help = "Manage components";
         c->annotations["command"] = "main";
         c->SetUsageTemplate(cmdutil::CmdUsageTemplate);
         auto get = Leaf("get", "Get currently active component");
         get->hidden = true;
         c->AddCommand(std::move(get));
         for (const char* sub : {"watch", "create", "push", "list"}) c->AddCommand(Leaf(sub, sub));
         (void)full;
         return c;
       }},
      {"push",
       [](const std::string& name, const std::string& full) {
         auto c = Leaf(name + " [component name]", "Push source code to a component", "component");
         c->example = cmdutil::GetFullName(full, "") + "--context dir";
         c->Flags().StringVar(&context, "context", "", "use given context directory");
         c->SetUsageTemplate(cmdutil::CmdUsageTemplate);
         return c;
       }},
      {"url",
       [](const std::string& name, const std::string& full) {
         auto c = std::make_unique<Command>(name);
         c->short_help = "Expose component to the outside world";
         c->annotations["command"] = "main";
         c->SetUsageTemplate(cmdutil::CmdUsageTemplate);
         for (const char* sub : {"list", "create", "describe", "delete"}) {
           auto leaf = Leaf(sub, std::string("url ") + sub);
           if (std::string(sub) == "list") leaf->annotations["machineoutput"] = "json";
           c->AddCommand(std::move(leaf));
         }
         (void)full;
         return c;
       }},
      {"version",
       [](const std::string& name, const std::string&) {
         return Leaf(name, "Print the client version information", "utility");
       }},
  };
}

struct Root {
  std::unique_ptr<Command> root;
  std::ostringstream out, err;
  Root() {
    static bool complete = false, uncomplete = false, yes = false;
    root = ZevoRootCmd("zevo", "zevo", FakeCommands());
    (void)CreateCompletion(*root);  // as at start-up: merges the inherited flags first
    AddCompletionFlags("zevo", &complete, &uncomplete, &yes);
    AddStandardFlagsToRoot(*root);
    root->SetOut(&out);
    root->SetErr(&err);
  }
};

TEST(RootTest, ZevoAloneShowsTheGettingStartedHelp) {
  Root r;
  ASSERT_TRUE(r.root->Execute({}));
  EXPECT_EQ(r.out.str(), RootDefaultHelp() + "\n");
  EXPECT_TRUE(RootDefaultHelp().starts_with(
      ZevoLong() + "\n\nGet started by creating a new application:\n\n git clone "));
  EXPECT_TRUE(
      RootDefaultHelp().ends_with("\n\n zevo describe\n zevo list\n zevo log\n\nTo see a full list "
                                  "of commands, run 'zevo --help'"));
}

TEST(RootTest, RootHelpGolden) {
  Root r;
  ASSERT_TRUE(r.root->Execute({"--help"}));
  EXPECT_EQ(r.out.str(), ZevoLong() + "\n\n" + R"(Usage:
  zevo [flags]
  zevo [command]

Examples:
  # Creating and deploying a Node.js project
  git clone https://github.com/halvoreen/nodejs-ex && cd nodejs-ex
  zevo create nodejs
  zevo push
  
  # Accessing your Node.js component
  zevo url create

Commands:
  component   Manage components (create, list, push, watch)
  url         Expose component to the outside world (create, delete, describe, list)

Utility Commands:
  help        Help about any command
  version     Print the client version information

Component Shortcuts:
  push        Push source code to a component 

Flags:
      --alsologtostderr                  Log to standard error as well as files
      --complete                         Install completion for zevo command
  -h, --help                             Help for zevo
      --log_backtrace_at traceLocation   When logging hits line file:N, emit a stack trace (default :0)
      --log_dir string                   If non-empty, write log files in this directory
      --logtostderr                      Log to standard error instead of files (default true)
  -o, --o string                         Specify output format, supported format: json (default "json")
      --stderrthreshold severity         Logs at or above this threshold go to stderr (default 2)
      --uncomplete                       Uninstall completion for zevo command
  -v, --v Level                          Number for the log level verbosity
      --vmodule moduleSpec               Comma-separated list of pattern=N settings for file-filtered logging
  -y, --y                                Don't prompt user for typing 'yes' when installing completion

Use "zevo [command] --help" for more information about a command.
)");
}

TEST(RootTest, CommandHelpUsesTheCommandTemplate) {
  Root r;
  ASSERT_TRUE(r.root->Execute({"url", "list", "-h"}));
  EXPECT_EQ(r.out.str(), R"(url list

Usage:
  zevo url list [flags]

Flags:
  -h, --help   Help for list

Additional Flags:
  -o, --o string             Specify output format, supported format: json (default "json")
  -v, --v Level              Number for the log level verbosity. Level varies from 0 to 9 (default 0).
      --vmodule moduleSpec   Comma-separated list of pattern=N settings for file-filtered logging
)");
}

TEST(RootTest, GroupsAndUnknownWords) {
  {
    Root r;
    auto st = r.root->Execute({"url"});
    ASSERT_FALSE(st);
    EXPECT_EQ(
        st.error().What(),
        "Subcommand not found, use one of the available commands: create, delete, describe, list");
    EXPECT_TRUE(
        r.err.str().starts_with("Error: Subcommand not found, use one of the available "
                                "commands: create, delete, describe, list\nUsage:\n  zevo url "
                                "[flags]\n  zevo url [command]\n"))
        << r.err.str();
  }
  {
    Root r;
    auto st = r.root->Execute({"frobnicate"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), "Invalid command - see available commands/subcommands above");
    EXPECT_TRUE(r.out.str().starts_with(ZevoLong() + "\n\nUsage:\n  zevo [flags]\n"));
    EXPECT_TRUE(
        r.err.str().starts_with("Error: Invalid command - see available commands/subcommands "
                                "above\nUsage:\n  zevo [flags]\n"));
  }
  Root r;
  auto found = r.root->Find({"component"});
  EXPECT_EQ(found.command->short_help, "Manage components (create, list, push, watch)");
}

// Records lookups instead of finding programs.
struct FakeHandler : plugins::PluginHandler {
  std::vector<std::string> looked_up;
  Status Execute(const std::string&, const std::vector<std::string>&,
                 const std::vector<std::string>&) override {
    return {};
  }
  std::string Lookup(const std::string& filename) override {
    looked_up.push_back(filename);
    return "";
  }
};

TEST(RootTest, PluginLookupOnlyForUnknownWords) {
  const std::pair<Args, std::vector<std::string>> cases[] = {
      {{}, {}},
      {{"url", "list"}, {}},
      {{"version", "x"}, {}},
      {{"my-tool", "run", "--fast"}, {"my_tool-run", "my_tool"}},
      {{"help"}, {"help"}},
      {{"--fast", "my-tool"}, {}},
  };
  for (const auto& [args, lookups] : cases) {
    FakeHandler h;
    auto root = NewCmdZevo("zevo", "zevo", args, h, FakeCommands());
    EXPECT_EQ(h.looked_up, lookups) << testing::PrintToString(args);
  }
}

TEST(RootTest, CompletionTree) {
  Root r;
  SetPredictorLookup([](const Command& cmd, std::string_view flag) -> std::optional<Predictor> {
    if (cmd.CommandPath() == "zevo push" && flag == "context") {
      return [](const CompletionArgs&) { return std::vector<std::string>{"./dir"}; };
    }
    return std::nullopt;
  });
  CompletionNode tree = CreateCompletion(*r.root);
  SetPredictorLookup(nullptr);
  std::set<std::string> top;
  for (const auto& [name, node] : tree.sub) top.insert(name);
  EXPECT_EQ(top, (std::set<std::string>{"component", "push", "url", "version"}));
  EXPECT_FALSE(tree.sub.at("component").sub.contains("get"));
  EXPECT_TRUE(tree.sub.at("url").sub.at("list").flags.contains("--vmodule"));
  EXPECT_TRUE(tree.sub.at("url").sub.at("list").flags.contains("-v"));
  EXPECT_FALSE(tree.sub.at("url").sub.at("list").flags.contains("--logtostderr"));
  EXPECT_EQ(Complete(tree, "zevo push --context "), (std::vector<std::string>{"./dir"}));
  EXPECT_EQ(Complete(tree, "zevo u"), (std::vector<std::string>{"url"}));
  EXPECT_EQ(Complete(tree, "zevo component "),
            (std::vector<std::string>{"create", "list", "push", "watch"}));
}

}  // namespace
}  // namespace zevo::cli
