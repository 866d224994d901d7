// `zevo utils` and `zevo utils terminal <shell>`: a shell snippet that shows
// the current application and component in the prompt.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::utils {

inline constexpr std::string_view RecommendedCommandName = "utils";

// The snippet of each supported shell ("bash", "zsh").
const std::map<std::string, std::string>& supportedShells();

class TerminalOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string shellType;
};

NewCommandFunc NewCmdUtils, NewCmdTerminal;

}  // namespace zevo::cli::utils
