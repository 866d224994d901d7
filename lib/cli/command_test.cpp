/*
 * Drives the command framework through one small tree whose actions only record their name and
 * arguments. Output goes to string streams, so tests can compare exactly what a user would see.
 * The tables go from finding a command, through running it and failing, to the help texts, and the
 * argument rules are also called on their own. Cases build a new Tree each time, because parsing
 * leaves values in the flags and Execute adds to the tree.
 */
#include "lib/cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zevo::cli {
namespace {

// A small tree: app { url { create <name>, list, secret (hidden) }, version }
struct Tree {
  // The commands keep the addresses of the members below, and their actions capture `this`, so a
  // Tree must stay where it was constructed.
  std::unique_ptr<Command> root = std::make_unique<Command>("app");
  std::ostringstream out, err;
  std::string ran;
  Args ran_args;
  std::string port, context, level = "0";
  bool now = false;
  bool force = false;
  std::vector<std::string> labels;

  Tree() {
    root->short_help = "An app";
    root->SetOut(&out);
    root->SetErr(&err);
    // Persistent on the root, so each command accepts --level; --context further down is
    // persistent on url and reaches only url and its children.
    root->PersistentFlags().StringVarP(&level, "level", "l", "0", "log level");
    auto url = std::make_unique<Command>("url");
    url->short_help = "Manage URLs";
    url->aliases = {"u"};
    url->PersistentFlags().StringVar(&context, "context", "", "context directory");
    auto create = std::make_unique<Command>("create <name>");
    create->short_help = "Create a URL";
    create->args = MaximumNArgs(1);
    create->Flags().StringVar(&port, "port", "", "port to expose");
    create->Flags().BoolVar(&now, "now", false, "push at once");
    create->Flags().BoolVarP(&force, "force", "f", false, "don't ask");
    create->Flags().StringSliceVar(&labels, "label", {}, "labels");
    create->run = Record("url create");
    auto list = std::make_unique<Command>("list");
    list->short_help = "List URLs";
    list->args = NoArgs();
    list->run = Record("url list");
    auto secret = std::make_unique<Command>("secret");
    // Hidden keeps the command out of the listings, but it can still be found and run, which a
    // case below relies on.
    secret->hidden = true;
    secret->run = Record("url secret");
    url->AddCommand(std::move(create));
    url->AddCommand(std::move(list));
    url->AddCommand(std::move(secret));
    root->AddCommand(std::move(url));
    auto version = std::make_unique<Command>("version");
    version->short_help = "Print the version";
    // Rejects the same input as NoArgs but with another message, so the error table can check both
    // wordings.
    version->args = ExactArgs(0);
    version->run = Record("version");
    root->AddCommand(std::move(version));
  }

  // The name is copied into the action, because the parameter is gone by the time the action runs.
  // An empty `ran` after Execute shows that no action was called.
  Action Record(std::string name) {
    return [this, name](Command&, const Args& args) -> Status {
      ran = name;
      ran_args = args;
      return {};
    };
  }
};

TEST(CommandTest, FindSetsFlagValuesAside) {
  struct Case {
    Args argv;
    std::string path;
    Args rest;
  };
  // In the "--level" case the first "url" is the flag's value, so the second one is removed and
  // the value stays behind its flag. With "--context create" the word "create" is a value too, and
  // the search goes on to "list". "--" ends the search, so the "url" after it names nothing.
  const Case cases[] = {
      {{}, "app", {}},
      {{"url"}, "app url", {}},
      {{"u", "create"}, "app url create", {}},
      {{"--level", "url", "url", "create", "x"}, "app url create", {"--level", "url", "x"}},
      {{"url", "--context", "create", "list"}, "app url list", {"--context", "create"}},
      {{"url", "create", "--now", "x"}, "app url create", {"--now", "x"}},
      {{"frobnicate"}, "app", {"frobnicate"}},
      {{"url", "nope"}, "app url", {"nope"}},
      {{"--", "url"}, "app", {"--", "url"}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto found = t.root->Find(c.argv);
    EXPECT_EQ(found.command->CommandPath(), c.path) << testing::PrintToString(c.argv);
    EXPECT_EQ(found.args, c.rest) << testing::PrintToString(c.argv);
  }
  // The error is set here because the root has children, no parent and no argument rule.
  Tree t;
  auto found = t.root->Find({"frobnicate"});
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->What(), "unknown command \"frobnicate\" for \"app\"");
}

TEST(CommandTest, ExecuteRunsWithFlagsAndArguments) {
  struct Case {
    Args argv;
    std::string ran;
    Args args{};
    std::string port{};
    bool now = false;
    std::string level = "0";
    std::string context{};
    std::vector<std::string> labels{};
  };
  // Fields left out expect the flag's default, so each case also checks that other flags stay
  // untouched. "-l 4" stands before the command words, yet create parses it as an inherited flag.
  // Repeated --label values add up, with commas splitting them: "a,b" and "c" give three labels.
  // After "--" the word "--now" is an argument and the flag stays false.
  const Case cases[] = {
      {.argv = {"url", "create", "web", "--port=8080", "--now"},
       .ran = "url create",
       .args = {"web"},
       .port = "8080",
       .now = true},
      {.argv = {"url", "create", "--port", "80", "web"},
       .ran = "url create",
       .args = {"web"},
       .port = "80"},
      {.argv = {"-l", "4", "url", "create"}, .ran = "url create", .level = "4"},
      {.argv = {"url", "--context", "dir", "create", "-l=2"},
       .ran = "url create",
       .level = "2",
       .context = "dir"},
      {.argv = {"url", "create", "--label", "a,b", "--label", "c"},
       .ran = "url create",
       .labels = {"a", "b", "c"}},
      {.argv = {"url", "create", "--", "--now"}, .ran = "url create", .args = {"--now"}},
      {.argv = {"url", "secret"}, .ran = "url secret"},
      {.argv = {"version"}, .ran = "version"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto st = t.root->Execute(c.argv);
    ASSERT_TRUE(st) << testing::PrintToString(c.argv) << ": " << st.error().What() << t.err.str();
    EXPECT_EQ(t.ran, c.ran);
    EXPECT_EQ(t.ran_args, c.args) << testing::PrintToString(c.argv);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.now, c.now);
    EXPECT_EQ(t.level, c.level);
    EXPECT_EQ(t.context, c.context);
    EXPECT_EQ(t.labels, c.labels);
  }
}

TEST(CommandTest, ExecuteErrorsPrintErrorAndUsage) {
  struct Case {
    Args argv;
    std::string message;
    std::string usage_head;
  };
  // The first three cases fail in the argument rule, the last three while flags are parsed, so the
  // action must not run in any of them. In the case that ends with --port, the flag is last and
  // ends the word search, by which time create has been found; the missing value comes up only in
  // parsing.
  const Case cases[] = {
      {{"url", "create", "a", "b"},
       "accepts at most 1 arg(s), received 2",
       "Usage:\n  app url create <name> [flags]"},
      {{"url", "list", "x"},
       "unknown command \"x\" for \"app url list\"",
       "Usage:\n  app url list [flags]"},
      {{"version", "x"}, "accepts 0 arg(s), received 1", "Usage:\n  app version [flags]"},
      {{"url", "create", "--bogus"},
       "unknown flag: --bogus",
       "Usage:\n  app url create <name> [flags]"},
      {{"url", "create", "--port"},
       "flag needs an argument: --port",
       "Usage:\n  app url create <name> [flags]"},
      {{"url", "create", "--now=maybe"},
       "invalid argument \"maybe\" for \"--now\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax",
       "Usage:\n  app url create <name> [flags]"},
  };
  for (const auto& c : cases) {
    Tree t;
    Command* ran = nullptr;
    auto st = t.root->Execute(c.argv, &ran);
    ASSERT_FALSE(st) << testing::PrintToString(c.argv);
    EXPECT_EQ(st.error().What(), c.message);
    // Only the beginning is compared; the flag listing that follows belongs to the help tests.
    EXPECT_TRUE(t.err.str().starts_with("Error: " + c.message + "\n" + c.usage_head))
        << t.err.str();
    // One newline ends the usage text, the other is added by Execute.
    EXPECT_TRUE(t.err.str().ends_with("\n\n"));
    EXPECT_EQ(t.ran, "");
    EXPECT_EQ(t.out.str(), "");
  }
  Tree t;
  auto st = t.root->Execute({"frobnicate"});
  ASSERT_FALSE(st);
  // An unknown word at the root gives a one-line hint and not the whole usage.
  EXPECT_EQ(t.err.str(),
            "Error: unknown command \"frobnicate\" for \"app\"\nRun 'app --help' for usage.\n");
}

TEST(CommandTest, SilencedErrorsPrintNothing) {
  Tree t;
  // The failing command is "url list", which is not silenced itself: the root's settings cover the
  // whole tree, and the failure is still returned.
  t.root->silence_errors = true;
  t.root->silence_usage = true;
  ASSERT_FALSE(t.root->Execute({"url", "list", "x"}));
  EXPECT_EQ(t.err.str(), "");
}

TEST(CommandTest, HelpGoldenTexts) {
  Tree t;
  // Help counts as success and goes to the output stream, and the action does not run. For create,
  // context and level come from ancestors and are listed as global flags.
  ASSERT_TRUE(t.root->Execute({"url", "create", "-h"}));
  EXPECT_EQ(t.out.str(),
            "Create a URL\n"
            "\n"
            "Usage:\n"
            "  app url create <name> [flags]\n"
            "\n"
            "Flags:\n"
            "  -f, --force           don't ask\n"
            "  -h, --help            help for create\n"
            "      --label strings   labels\n"
            "      --now             push at once\n"
            "      --port string     port to expose\n"
            "\n"
            "Global Flags:\n"
            "      --context string   context directory\n"
            "  -l, --level string     log level (default \"0\")\n");
  EXPECT_EQ(t.ran, "");

  Tree g;
  // The same --context is a local flag here, because url defines it. The hidden command is not
  // listed, and there is no "[flags]" usage line, since url has no action. "create" is padded to
  // 11 characters, with one more blank before the description.
  ASSERT_TRUE(g.root->Execute({"help", "url"}));
  EXPECT_EQ(g.out.str(),
            "Manage URLs\n"
            "\n"
            "Usage:\n"
            "  app url [command]\n"
            "\n"
            "Aliases:\n"
            "  url, u\n"
            "\n"
            "Available Commands:\n"
            "  create      Create a URL\n"
            "  list        List URLs\n"
            "\n"
            "Flags:\n"
            "      --context string   context directory\n"
            "  -h, --help             help for url\n"
            "\n"
            "Global Flags:\n"
            "  -l, --level string   log level (default \"0\")\n"
            "\n"
            "Use \"app url [command] --help\" for more information about a command.\n");

  Tree r;
  // While Find runs, the root has no help flag yet, so "--help" counts as a flag that takes a
  // value. As the last argument it ends the search, and the root remains the command; the flag is
  // added before parsing.
  ASSERT_TRUE(r.root->Execute({"--help"}));
  EXPECT_EQ(r.out.str(),
            "An app\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  help        Help about any command\n"
            "  url         Manage URLs\n"
            "  version     Print the version\n"
            "\n"
            "Flags:\n"
            "  -h, --help           help for app\n"
            "  -l, --level string   log level (default \"0\")\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// url has no action, so ExecuteSelf asks for help, and Execute prints it and reports success.
TEST(CommandTest, GroupWithoutActionShowsHelp) {
  Tree t;
  ASSERT_TRUE(t.root->Execute({"url"}));
  EXPECT_TRUE(t.out.str().starts_with("Manage URLs\n\nUsage:\n  app url [command]\n"));
}

TEST(CommandTest, ExamplesAndNames) {
  // The leading newline is trimmed with the rest of the outer space, while the empty line inside
  // stays as two blanks. The placeholder passes through untouched.
  EXPECT_EQ(Examples("\n   # Create\n   %[1]s create x\n\n  %[1]s push  \n"),
            "  # Create\n  %[1]s create x\n  \n  %[1]s push");
  EXPECT_EQ(FillName("%[1]s create %[1]s", "zevo url"), "zevo url create zevo url");
  EXPECT_EQ(Examples(""), "");
  Tree t;
  auto found = t.root->Find({"url", "create"});
  EXPECT_EQ(found.command->Name(), "create");
  // The longest name under url has 6 characters, so the minimum of 11 applies.
  EXPECT_EQ(found.command->NamePadding(), 11u);
  EXPECT_EQ(found.command->Parent()->NameAndAliases(), "url, u");
}

TEST(CommandTest, RequiredFlags) {
  Tree t;
  Command& create = *t.root->Find({"url", "create"}).command;
  ASSERT_TRUE(create.Flags().MarkRequired("port"));
  ASSERT_TRUE(create.Flags().MarkRequired("label"));
  auto st = t.root->Execute({"url", "create"});
  ASSERT_FALSE(st);
  // The expected message names label first, although port was both defined and marked before it.
  EXPECT_EQ(st.error().What(), "required flag(s) \"label\", \"port\" not set");
  // A second tree, because the marks and the parsed state stay with the first.
  Tree ok;
  ASSERT_TRUE(ok.root->Find({"url", "create"}).command->Flags().MarkRequired("port"));
  EXPECT_TRUE(ok.root->Execute({"url", "create", "--port", "8080"}));
}

TEST(CommandTest, ArgumentRules) {
  Command c("x");
  // Rules are called directly, without parsing. An empty message means that the arguments must be
  // accepted. The command has no parent, so its path in the NoArgs message is just "x".
  const std::tuple<ArgsRule, Args, std::string> cases[] = {
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {MaximumNArgs(0), {"a"}, "accepts at most 0 arg(s), received 1"},
      {ExactArgs(2), {"a"}, "accepts 2 arg(s), received 1"},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {NoArgs(), {"a"}, "unknown command \"a\" for \"x\""},
      {RangeArgs(1, 2), {"a", "b"}, ""},
      {ArbitraryArgs(), {"a", "b", "c"}, ""},
  };
  for (const auto& [rule, args, message] : cases) {
    auto st = rule(c, args);
    if (message.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), message);
    }
  }
}

}  // namespace
}  // namespace zevo::cli
