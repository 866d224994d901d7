// `zevo login [server]`: logs in to a cluster and records the connection in
// the kubeconfig.
#pragma once

#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::login {

inline constexpr std::string_view RecommendedCommandName = "login";

class LoginOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::string userName;
  std::string password;
  std::string token;
  std::string caAuth;
  bool skipTLS = false;
  std::string server;
};

std::shared_ptr<LoginOptions> NewLoginOptions();
NewCommandFunc NewCmdLogin;

}  // namespace zevo::cli::login
