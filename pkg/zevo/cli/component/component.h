// The `component` group: the commands that act on one component, each also a
// top-level shortcut of the root (all but `get`), and the pieces several of
// them share: ComponentOptions and the --component flag.
//
// A command of the group lives in its own file of this folder (push.cpp,
// delete.cpp, ...), builds itself with NewCmd<Name>(name, full_name), marks
// itself "command" = "component", and joins the group by its one line in
// Subcommands() (component.cpp) and, as a shortcut, by its line in
// TopLevelCommands() (pkg/zevo/cli/cli.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/component/types.h"
#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::cli::component {

inline constexpr std::string_view RecommendedCommandName = "component";

// Makes a command of the group, given its word and its full path
// ("zevo component push", or "zevo push" for the shortcut).
using SubcommandConstructor = NewCommandFunc*;

struct Subcommand {
  std::string_view name;
  SubcommandConstructor make;
};

// The group's commands in the order the group adds them.
const std::vector<Subcommand>& Subcommands();

// The group command "component" with every command of Subcommands(); it
// carries the flags of its hidden `get`.
NewCommandFunc NewCmdComponent;

// The commands of the group (each defined in its own file).
NewCommandFunc NewCmdGet, NewCmdCreate, NewCmdDelete, NewCmdDescribe, NewCmdLink, NewCmdUnlink,
    NewCmdList, NewCmdLog, NewCmdPush, NewCmdUpdate, NewCmdWatch;

// The component a command acts on and its classic Context; shared by the
// commands that name one component by an optional argument (describe, log,
// the classic delete).
class ComponentOptions {
 public:
  // Builds the classic Context (no application fallback) and takes the
  // component from the first argument, which must exist in the application,
  // else the current component. Every failure ends the process (an error
  // line "Component x does not exist in application y" or "No component is
  // set", status 1), so it always returns no error.
  Status Complete(const std::string& name, Command& cmd, const Args& args);

  std::string componentName;
  std::unique_ptr<genericclioptions::Context> Context;
};

// The record of a classic component as `describe` and `create -o json` show
// it: the pushed component when the cluster has it, else the one the local
// configuration of `ctx` describes, with its state ("Not Pushed", or
// "Unknown" when the cluster could not tell). A failed read of the pushed
// component is returned.
Result<::zevo::component::Component> ShownComponent(const genericclioptions::Context& ctx,
                                                    const std::string& name);

// Adds "--component" (the Context reads it back by name; completion offers
// the application's component names).
void AddComponentFlag(Command& cmd);

}  // namespace zevo::cli::component
