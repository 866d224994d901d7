#include "pkg/zevo/cli/component/component.h"

#include <fmt/format.h>

#include "pkg/component/component.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::component {

const std::vector<Subcommand>& Subcommands() {
  // One line per command, in the order the group adds them: get, create,
  // delete, describe, link, unlink, list, log, push, update, watch. A command
  // joins by replacing its comment with its row; the comment lines between
  // the rows keep additions made side by side from touching.
  static const std::vector<Subcommand> commands = {
      {"get", NewCmdGet},
      //
      {"create", NewCmdCreate},
      //
      {"delete", NewCmdDelete},
      //
      {"describe", NewCmdDescribe},
      //
      {"link", NewCmdLink},
      //
      {"unlink", NewCmdUnlink},
      //
      {"list", NewCmdList},
      //
      {"log", NewCmdLog},
      //
      {"push", NewCmdPush},
      //
      {"update", NewCmdUpdate},
      //
      {"watch", NewCmdWatch},
  };
  return commands;
}

std::unique_ptr<Command> NewCmdComponent(const std::string& name, const std::string& full_name) {
  std::vector<std::unique_ptr<Command>> subcommands;
  for (const Subcommand& sub : Subcommands()) {
    subcommands.push_back(
        sub.make(std::string(sub.name), cmdutil::GetFullName(full_name, sub.name)));
  }

  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Manage components";
  // Written as it stands: this example skips the example normaliser.
  cmd->example = fmt::format("{}\n{}\n\n  See sub-commands individually for more examples",
                             full_name, "create");
  // No action of its own: the root gives every group ShowSubcommands, so a
  // bare `zevo component` fails naming the visible commands.
  for (const auto& sub : subcommands) {
    // The group carries the very flags of `get`, bound to the same values.
    if (sub->Name() == "get") cmd->Flags().AddFlagSet(sub->Flags());
  }
  for (auto& sub : subcommands) cmd->AddCommand(std::move(sub));
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  return cmd;
}

Status ComponentOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  Context = genericclioptions::OrExit(genericclioptions::TryNewContext(cmd, {}));
  std::vector<std::string> names;
  if (!args.empty()) names.push_back(args.front());
  componentName = genericclioptions::OrExit(Context->TryComponentAllowingEmpty(false, names));
  return {};
}

Result<::zevo::component::Component> ShownComponent(const genericclioptions::Context& ctx,
                                                    const std::string& name) {
  namespace domain = ::zevo::component;
  const domain::State state = domain::GetComponentState(*ctx.Client, name, ctx.Application);
  if (state == domain::StateTypeNotPushed || state == domain::StateTypeUnknown) {
    domain::Component configured = domain::GetComponentFromConfig(*ctx.LocalConfigInfo);
    configured.Status.State = state;
    return configured;
  }
  return domain::GetComponent(*ctx.Client, name, ctx.Application, ctx.Project);
}

void AddComponentFlag(Command& cmd) {
  genericclioptions::AddCommonTextFlag(cmd, "component",
                                       "Component, defaults to active component.");
}

}  // namespace zevo::cli::component
