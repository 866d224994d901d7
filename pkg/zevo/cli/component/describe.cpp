/*
 * Builds the describe command, which shows one component either as text or, when JSON output is
 * on, as a JSON object. DescribeOptions leaves the reading of arguments and flags to a
 * ComponentOptions member, whose context and component name Validate and Run then use, so Complete
 * has to succeed first. Both outputs start from the same ShownComponent result.
 */
#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"
#include "pkg/zevo/util/component_info.h"

namespace zevo::cli::component {
namespace {

namespace domain = ::zevo::component;

class DescribeOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override {
    return componentOptions.Complete(name, cmd, args);
  }

  // Both the project and the application must be known: having a project but no application is
  // refused just like having neither.
  Status Validate() override {
    const auto& ctx = *componentOptions.Context;
    if (ctx.Project.empty() || ctx.Application.empty()) {
      return std::unexpected(cmdutil::ThrowContextError());
    }
    return {};
  }

  Status Run() override {
    const auto& ctx = *componentOptions.Context;
    const std::string& name = componentOptions.componentName;
    auto shown = ShownComponent(ctx, name);
    if (!shown) return std::unexpected(shown.error());
    // A reference into the local result, so replacing the ports below alters only what is printed,
    // not the cluster.
    domain::Component& component = *shown;
    // The JSON branch returns early, which keeps the text description out of the machine-readable
    // output.
    if (log::IsJSON()) {
      // The ports are those configured in this directory, whatever the state.
      component.Spec.Ports = ctx.LocalConfigInfo->GetPorts();
      machineoutput::OutputSuccess(component.ToJson());
      return {};
    }
    cmdutil::PrintComponentInfo(*ctx.Client, name, component, ctx.Application, ctx.Project);
    return {};
  }

  std::string componentContext;
  ComponentOptions componentOptions;
};

}  // namespace

std::unique_ptr<Command> NewCmdDescribe(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<DescribeOptions>(name);
  cmd->use = name + " [component_name]";
  cmd->short_help = "Describe component";
  cmd->long_help = "Describe component.";
  cmd->example = Examples("# Describe nodejs component\n" + full_name + " nodejs");
  // The name may be left out; componentOptions.Complete receives the argument list as it is, empty
  // or not.
  cmd->args = RangeArgs(0, 1);
  cmd->annotations["machineoutput"] = "json";
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  completion::RegisterCommandHandler(*cmd, completion::ComponentNameCompletionHandler);
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  project::AddProjectFlag(*cmd);
  application::AddApplicationFlag(*cmd);
  return cmd;
}

}  // namespace zevo::cli::component
