#include "pkg/zevo/cli/logout/logout.h"

#include "lib/stream/stream.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::logout {

std::shared_ptr<LogoutOptions> NewLogoutOptions() { return std::make_shared<LogoutOptions>(); }

Status LogoutOptions::Complete(const std::string&, Command& cmd, const Args&) {
  context = genericclioptions::OrExit(genericclioptions::TryNewContext(cmd, {}));
  return {};
}

Status LogoutOptions::Run() {
  log::StdoutWriter out;
  return context->Client->RunLogout(out);
}

std::unique_ptr<Command> NewCmdLogout(const std::string& name, const std::string& full_name) {
  auto o = NewLogoutOptions();
  auto cmd = genericclioptions::NewLeafCommand(name, o);
  cmd->short_help = "Log out of the current Halvoreen session";
  cmd->example = Examples("# Logout\n" + full_name);
  cmd->args = NoArgs();
  cmd->annotations["command"] = "utility";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  return cmd;
}

}  // namespace zevo::cli::logout
