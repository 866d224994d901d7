#include <cstdio>
#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "lib/interrupt/interrupt.h"
#include "lib/stream/stream.h"
#include "pkg/component/component.h"
#include "pkg/log/log.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {
namespace {

namespace domain = ::zevo::component;

class LogOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override {
    return componentOptions.Complete(name, cmd, args);
  }

  Status Run() override {
    const auto& ctx = *componentOptions.Context;
    std::fflush(log::GetStdout());
    stream::FdWriter out(fileno(log::GetStdout()));
    // Ctrl-C ends a followed log as the way out: the stream is closed and
    // the terminal's colour reset before the command ends normally.
    interrupt::InterruptScope interrupt;
    Status shown = domain::GetLogs(*ctx.Client, componentOptions.componentName, ctx.Application,
                                   logFollow, out, interrupt.Token());
    if (!shown && interrupt.Interrupted()) return {};
    return shown;
  }

  bool logFollow = false;
  std::string componentContext;
  ComponentOptions componentOptions;
};

}  // namespace

std::unique_ptr<Command> NewCmdLog(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<LogOptions>(name);
  cmd->use = name + " [component_name]";
  cmd->short_help = "Retrieve the log for the given component";
  cmd->example = Examples("# Get the logs for the nodejs component\n" + full_name + " nodejs");
  cmd->args = RangeArgs(0, 1);
  cmd->annotations["command"] = "component";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  completion::RegisterCommandHandler(*cmd, completion::ComponentNameCompletionHandler);
  cmd->Flags().BoolVarP(&o->logFollow, "follow", "f", false, "Follow logs");
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  project::AddProjectFlag(*cmd);
  application::AddApplicationFlag(*cmd);
  return cmd;
}

}  // namespace zevo::cli::component
