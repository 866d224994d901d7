/*
 * Builds the hidden command that prints the current component, either as a log message or, with
 * --short, as the bare name. Complete resolves the name from the context and Run only prints it,
 * so nothing is changed on the cluster.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "lib/klog/klog.h"
#include "pkg/log/log.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::component {
namespace {

using genericclioptions::OrExit;

class GetOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string&, Command& cmd, const Args&) override {
    Context = OrExit(genericclioptions::TryNewContext(cmd, {}));
    // Passing true lets an empty name through, so having no current component is left for Run to
    // report.
    componentName = OrExit(Context->TryComponentAllowingEmpty(true));
    return {};
  }

  Status Run() override {
    klog::Infof(4, "component get called");
    if (componentShortFlag) {
      // Writes the name's bytes without a newline or any other text, so a script can capture them
      // as they are. An empty name prints nothing and still succeeds; the message about no current
      // component belongs to the long form.
      std::FILE* out = log::GetStdout();
      std::fwrite(componentName.data(), 1, componentName.size(), out);
      std::fflush(out);
      return {};
    }
    if (componentName.empty()) {
      log::Error("No component is set as current");
    } else {
      log::Infof("The current component is: {}", componentName);
    }
    return {};
  }

  bool componentShortFlag = false;
  std::string componentName;
  std::string componentContext;
  std::unique_ptr<genericclioptions::Context> Context;
};

}  // namespace

std::unique_ptr<Command> NewCmdGet(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<GetOptions>(name);
  cmd->short_help = "Get currently active component";
  cmd->long_help = "Get currently active component.";
  cmd->example = Examples("# Get the currently active component\n" + full_name);
  cmd->args = NoArgs();
  cmd->hidden = true;
  cmd->Flags().BoolVarP(&o->componentShortFlag, "short", "q", false,
                        "If true, display only the component name");
  genericclioptions::AddContextFlag(*cmd, &o->componentContext);
  project::AddProjectFlag(*cmd);
  application::AddApplicationFlag(*cmd);
  return cmd;
}

}  // namespace zevo::cli::component
