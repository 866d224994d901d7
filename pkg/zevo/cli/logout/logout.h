// `zevo logout`: ends the current login (revokes its token on the cluster
// and clears it from the kubeconfig).
#pragma once

#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::logout {

inline constexpr std::string_view RecommendedCommandName = "logout";

class LogoutOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::unique_ptr<genericclioptions::Context> context;
};

std::shared_ptr<LogoutOptions> NewLogoutOptions();
NewCommandFunc NewCmdLogout;

}  // namespace zevo::cli::logout
