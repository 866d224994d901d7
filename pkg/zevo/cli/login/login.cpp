#include "pkg/zevo/cli/login/login.h"

#include "pkg/auth/auth.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::login {

constexpr const char* kLoginExample = R"(
# Log in interactively
%[1]s

# Log in to the given server with the given certificate authority file
%[1]s localhost:8443 --certificate-authority=/path/to/cert.crt

# Log in to the given server with the given credentials (basic auth)
%[1]s localhost:8443 --username=myuser --password=vadrel

# Log in to the given server with the given credentials (token)
%[1]s localhost:8443 --token=zzzzzzzzzzzzzzzzzzzzzzz
)";

std::shared_ptr<LoginOptions> NewLoginOptions() { return std::make_shared<LoginOptions>(); }

Status LoginOptions::Complete(const std::string&, Command&, const Args& args) {
  if (args.size() == 1) server = args[0];
  return {};
}

Status LoginOptions::Run() {
  return auth::Login(server, userName, password, token, caAuth, skipTLS);
}

std::unique_ptr<Command> NewCmdLogin(const std::string& name, const std::string& full_name) {
  auto o = NewLoginOptions();
  auto cmd = genericclioptions::NewLeafCommand(name, o);
  cmd->short_help = "Login to cluster";
  cmd->example = Examples(FillName(kLoginExample, full_name));
  cmd->args = MaximumNArgs(1);
  cmd->annotations["command"] = "utility";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->Flags().StringVarP(&o->userName, "username", "u", "",
                          "username, will prompt if not provided");
  cmd->Flags().StringVarP(&o->password, "password", "p", "",
                          "password, will prompt if not provided");
  cmd->Flags().StringVarP(&o->token, "token", "t", "", "token, will prompt if not provided");
  cmd->Flags().BoolVar(&o->skipTLS, "insecure-skip-tls-verify", false,
                       "If true, the server's certificate will not be checked for validity. This "
                       "will make your HTTPS connections insecure");
  cmd->Flags().StringVar(&o->caAuth, "certificate-authority", "",
                         "Path to a cert file for the certificate authority");
  return cmd;
}

}  // namespace zevo::cli::login
