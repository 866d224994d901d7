// The root command "zevo": its help texts, the top-level commands in their
// fixed order, the group behaviour, plugin dispatch and the completion tree.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cli/command.h"
#include "lib/cli/complete.h"
#include "pkg/zevo/cli/plugins/plugins.h"

namespace zevo::cli {

// Makes a top-level command, given its name and its full name ("zevo url").
using CommandConstructor = std::function<NewCommandFunc>;

struct TopLevelCommand {
  std::string name;
  CommandConstructor make;
};

// The top-level commands that exist, in the order the root adds them.
const std::vector<TopLevelCommand>& TopLevelCommands();

// The root with the given top-level commands, then plugin dispatch over
// `args` (the process arguments after the program name) through `handler`: a
// found plugin replaces the process.
std::unique_ptr<Command> NewCmdZevo(
    const std::string& name, const std::string& full_name, const Args& args,
    plugins::PluginHandler& handler,
    const std::vector<TopLevelCommand>& commands = TopLevelCommands());

// The root command with its flags, templates and the given top-level commands.
std::unique_ptr<Command> ZevoRootCmd(const std::string& name, const std::string& full_name,
                                     const std::vector<TopLevelCommand>& commands);

// Adds the completion installer's flags "complete", "uncomplete" and "y" to
// the standard flag set, bound to the given variables.
void AddCompletionFlags(const std::string& program, bool* complete, bool* uncomplete, bool* yes);

// Adds every flag of the standard flag set to the root's own flags (new,
// visible wrappers over the same values).
void AddStandardFlagsToRoot(Command& root);

// For a command with sub-commands: any arguments when it has no rule,
// ShowSubcommands when it has no action, and its visible sub-commands' names
// appended to its short help.
void ReconfigureCmdWithSubcmd(Command& cmd);

// The action of a group without one: fails naming the visible sub-commands.
Status ShowSubcommands(Command& cmd, const Args& args);
// The root's action: the getting-started help alone, else the root help and
// "Invalid command - see available commands/subcommands above".
Status ShowHelp(Command& cmd, const Args& args);

// The root's usage template.
std::string RootUsageTemplate(Command& cmd);

// zevoLong and the getting-started text of `zevo` alone.
const std::string& ZevoLong();
const std::string& RootDefaultHelp();

// Looks up the predictor registered for a command's arguments (flag "") or
// one of its flags; nullopt when none is registered. The completion registry
// installs it.
using PredictorLookup =
    std::function<std::optional<Predictor>(const Command& cmd, std::string_view flag)>;
void SetPredictorLookup(PredictorLookup lookup);

// The completion tree of `cmd` and its visible sub-commands.
CompletionNode CreateCompletion(Command& cmd);

}  // namespace zevo::cli
