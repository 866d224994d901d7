#include "pkg/zevo/cli/cli.h"

#include <algorithm>

#include "lib/base/strings.h"
#include "lib/klog/flags.h"
#include "pkg/experimental/experimental.h"
#include "pkg/zevo/cli/application/application.h"
#include "pkg/zevo/cli/catalog/catalog.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/config/config.h"
#include "pkg/zevo/cli/debug/debug.h"
#include "pkg/zevo/cli/login/login.h"
#include "pkg/zevo/cli/logout/logout.h"
#include "pkg/zevo/cli/preference/preference.h"
#include "pkg/zevo/cli/project/project.h"
#include "pkg/zevo/cli/service/service.h"
#include "pkg/zevo/cli/storage/storage.h"
#include "pkg/zevo/cli/url/url.h"
#include "pkg/zevo/cli/utils/utils.h"
#include "pkg/zevo/cli/version/version.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli {
namespace {

constexpr std::string_view kLongName = "Halvoreen Developer CLI";
constexpr std::string_view kExampleRepository =
    "git clone https://github.com/halvoreen/nodejs-ex && cd nodejs-ex";

const char* const kZevoExample = R"(
# Creating and deploying a Node.js project
git clone https://github.com/halvoreen/nodejs-ex && cd nodejs-ex
%[1]s create nodejs
%[1]s push

# Accessing your Node.js component
%[1]s url create)";

// The value behind the standard flag "o".
std::string g_output = "json";

// Registers the logger's flags and "o" in the standard flag set once, and
// hands them to the framework's process-wide persistent set (new wrappers over
// the same values), where the logger's file flags and "o" are hidden.
void SetUpStandardFlags() {
  FlagSet& standard = CommandLine();
  if (standard.Lookup("v") == nullptr) klog::InitFlags(standard);
  if (standard.Lookup("o") == nullptr) {
    standard.StringVar(&g_output, "o", "json", "Specify output format, supported format: json");
  }
  FlagSet& global = GlobalFlags();
  if (global.Lookup("o") != nullptr) return;
  for (Flag* flag : standard.Flags()) global.AddFlag(Wrap(*flag));
  (void)global.Set("logtostderr", "true");
  for (const char* hidden :
       {"alsologtostderr", "log_backtrace_at", "log_dir", "logtostderr", "stderrthreshold", "o"}) {
    (void)global.MarkHidden(hidden);
  }
  if (Flag* v = global.Lookup("v")) v->usage += ". Level varies from 0 to 9 (default 0).";
}

std::optional<PredictorLookup>& Lookup() {
  static std::optional<PredictorLookup> lookup;
  return lookup;
}

Predictor Registered(const Command& cmd, std::string_view flag, Predictor fallback) {
  if (auto& lookup = Lookup(); lookup && *lookup) {
    if (auto p = (*lookup)(cmd, flag)) return *p;
  }
  return fallback;
}

std::string CommandLines(Command& cmd, const std::function<bool(Command&)>& want,
                         std::string_view line_end) {
  std::string out;
  for (Command* c : cmd.Commands()) {
    if (!want(*c)) continue;
    out += "\n  " + Rpad(c->Name(), c->NamePadding()) + " " + c->short_help;
    out += line_end;
  }
  return out;
}

bool Annotated(const Command& c, std::string_view value) {
  const std::string* kind = c.Annotation("command");
  return kind != nullptr && *kind == value;
}

}  // namespace

const std::vector<TopLevelCommand>& TopLevelCommands() {
  // The root lists its commands in the order of this table.
  static const std::vector<TopLevelCommand> commands = {
      {"app", application::NewCmdApplication},
      {"catalog", catalog::NewCmdCatalog},
      {"component", component::NewCmdComponent},
      // The component shortcuts, each from the group's own constructor.
      {"create", component::NewCmdCreate},
      {"delete", component::NewCmdDelete},
      {"describe", component::NewCmdDescribe},
      {"link", component::NewCmdLink},
      {"unlink", component::NewCmdUnlink},
      {"list", component::NewCmdList},
      {"log", component::NewCmdLog},
      {"push", component::NewCmdPush},
      {"update", component::NewCmdUpdate},
      {"watch", component::NewCmdWatch},
      {"login", login::NewCmdLogin},
      {"logout", logout::NewCmdLogout},
      {"project", project::NewCmdProject},
      {"service", service::NewCmdService},
      {"storage", storage::NewCmdStorage},
      {"url", url::NewCmdURL},
      {"utils", utils::NewCmdUtils},
      {"version", version::NewCmdVersion},
      {"config", config::NewCmdConfiguration},
      {"preference", preference::NewCmdPreference},
      {"debug", debug::NewCmdDebug},
  };
  return commands;
}

const std::string& ZevoLong() {
  static const std::string text = fmt::format(
      "zevo ({}) is a CLI tool for running Halvoreen applications in a fast and automated "
      "manner.\nReducing the complexity of deployment, zevo adds iterative development without "
      "the worry of deploying your source code.\n\nFind more information at "
      "https://halvoreen.io/zevo",
      kLongName);
  return text;
}

const std::string& RootDefaultHelp() {
  static const std::string text = ZevoLong() + "\n\n" +
                                  "Get started by creating a new application:\n\n " +
                                  std::string(kExampleRepository) +
                                  "\n zevo create nodejs\n zevo push\n\n"
                                  "Your nodejs application has now been deployed. zevo has pushed "
                                  "the source code, built the application and deployed it on "
                                  "Halvoreen. You can now edit your code in real time and watch as "
                                  "zevo automatically deploys your application.\n\n"
                                  " zevo watch\n\n"
                                  "To access your application, create a URL:\n\n"
                                  " zevo url create myurl\n zevo push\n\n"
                                  "More information such as logs or what components you've "
                                  "deployed can be accessed with these commands:\n\n"
                                  " zevo describe\n zevo list\n zevo log\n\n"
                                  "To see a full list of commands, run 'zevo --help'";
  return text;
}

std::string RootUsageTemplate(Command& cmd) {
  std::string out = UsageHead(cmd);
  bool subcommands = cmd.HasAvailableSubCommands();
  if (subcommands) {
    out += "\n\nCommands:" + CommandLines(
                                 cmd, [](Command& c) { return Annotated(c, "main"); }, "");
    out += "\n\nUtility Commands:" +
           CommandLines(
               cmd, [](Command& c) { return Annotated(c, "utility") || c.Name() == "help"; }, "");
    if (cmd.HasAvailableLocalFlags()) {
      out += "\n\nComponent Shortcuts:" +
             CommandLines(
                 cmd, [](Command& c) { return Annotated(c, "component"); }, " ");
      out += "\n\nFlags:\n" +
             std::string(TrimRightSpace(cmdutil::CapitalizeFlagDescriptions(cmd.LocalFlags())));
    }
  }
  if (cmd.HasAvailableInheritedFlags()) {
    out += "\n\nGlobal Flags:\n" + std::string(TrimRightSpace(cmd.InheritedFlags().FlagUsages()));
  }
  out += UsageTail(cmd);
  return out;
}

std::unique_ptr<Command> ZevoRootCmd(const std::string& name, const std::string& full_name,
                                     const std::vector<TopLevelCommand>& commands) {
  // The constructors that ask whether experimental mode is on share one
  // reading of the preference file.
  experimental::CommandTreeReading one_reading;
  std::string example = FillName(Examples(kZevoExample), full_name);
  auto root = std::make_unique<Command>(name);
  root->short_help = fmt::format("{} ({})", name, kLongName);
  root->long_help = ZevoLong();
  root->example = std::move(example);
  root->run = ShowHelp;
  SetUpStandardFlags();
  root->SetUsageTemplate(RootUsageTemplate);
  for (const auto& top : commands) {
    root->AddCommand(top.make(top.name, cmdutil::GetFullName(full_name, top.name)));
  }
  cmdutil::VisitCommands(*root, ReconfigureCmdWithSubcmd);
  return root;
}

std::unique_ptr<Command> NewCmdZevo(const std::string& name, const std::string& full_name,
                                    const Args& args, plugins::PluginHandler& handler,
                                    const std::vector<TopLevelCommand>& commands) {
  auto root = ZevoRootCmd(name, full_name, commands);
  if (!args.empty()) {
    Command::Found found = root->Find(args);
    if (found.error || found.command == root.get()) {
      // A failed replacement is dropped: the tree then runs as usual.
      (void)plugins::HandleCommand(handler, args);
    }
  }
  return root;
}

void AddCompletionFlags(const std::string& program, bool* complete, bool* uncomplete, bool* yes) {
  FlagSet& standard = CommandLine();
  if (standard.Lookup("complete") != nullptr) return;
  standard.BoolVar(complete, "complete", false,
                   fmt::format("Install completion for {} command", program));
  standard.BoolVar(uncomplete, "uncomplete", false,
                   fmt::format("Uninstall completion for {} command", program));
  standard.BoolVar(yes, "y", false,
                   "Don't prompt user for typing 'yes' when installing completion");
}

void AddStandardFlagsToRoot(Command& root) {
  // These become the root's own flags even where the inherited copies were
  // merged in already (by the completion tree): the root shows all of them.
  for (Flag* flag : CommandLine().Flags()) root.Flags().ReplaceFlag(Wrap(*flag));
}

void ReconfigureCmdWithSubcmd(Command& cmd) {
  if (!cmd.HasSubCommands()) return;
  if (!cmd.args) cmd.args = ArbitraryArgs();
  if (!cmd.run) cmd.run = ShowSubcommands;
  std::string names;
  for (Command* c : cmd.Commands()) {
    if (c->hidden) continue;
    if (!names.empty()) names += ", ";
    names += c->Name();
  }
  cmd.short_help += " (" + names + ")";
}

Status ShowSubcommands(Command& cmd, const Args&) {
  std::string names;
  for (Command* c : cmd.Commands()) {
    if (c->hidden) continue;
    if (!names.empty()) names += ", ";
    names += c->Name();
  }
  return Fail("Subcommand not found, use one of the available commands: " + names);
}

Status ShowHelp(Command& cmd, const Args& args) {
  if (args.empty()) {
    cmd.OutOrStdout() << RootDefaultHelp() << "\n" << std::flush;
    return {};
  }
  cmd.Help();
  return Fail("Invalid command - see available commands/subcommands above");
}

void SetPredictorLookup(PredictorLookup lookup) { Lookup() = std::move(lookup); }

CompletionNode CreateCompletion(Command& cmd) {
  CompletionNode node;
  auto add_flags = [&](FlagSet& set) {
    for (Flag* flag : set.Flags()) {
      if (flag->hidden) continue;
      Predictor p = Registered(cmd, flag->name, PredictAnything());
      node.flags.emplace("--" + flag->name, p);
      if (!flag->shorthand.empty()) node.flags.emplace("-" + flag->shorthand, p);
    }
  };
  add_flags(cmd.LocalFlags());
  add_flags(cmd.InheritedFlags());
  for (Command* c : cmd.Commands()) {
    if (c->hidden) continue;
    node.sub.emplace(c->Name(), CreateCompletion(*c));
  }
  node.args = Registered(cmd, "", PredictNothing());
  return node;
}

}  // namespace zevo::cli
