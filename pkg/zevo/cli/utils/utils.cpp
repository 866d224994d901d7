/*
 * Prints a shell snippet that puts the current application and component in front of the user's
 * prompt. The output is meant to be sourced, so Run writes the snippet and nothing else. Complete
 * takes the shell name, Validate looks it up in supportedShells and Run fetches the text from the
 * same map, so they must run in that order. A shell added to the map is accepted, printed and
 * listed in the error with no change to these steps.
 */
#include "pkg/zevo/cli/utils/utils.h"

#include "pkg/util/util.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::utils {
namespace {

// The names come from the component directory's settings through
// `zevo config view`, which reads only the local file: the prompt never waits
// for a cluster.
constexpr std::string_view kPs1Function = R"(
__zevo_ps1() {
    APP=$(zevo config view 2>/dev/null | awk '$1 == "Application" { print $2; exit }')
    if [ -z "${APP}" ]; then
        APP="<no application>"
    fi
    COMPONENT=$(zevo config view 2>/dev/null | awk '$1 == "Name" { print $2; exit }')
    if [ -z "${COMPONENT}" ]; then
        COMPONENT="<no component>"
    fi
    printf '%s' "[${APP}/${COMPONENT}]"
}
)";

// Both {0} take the same path: "zevo utils terminal" gives `source <(zevo utils terminal bash)`
// and the same line for zsh.
std::string TerminalExample(const std::string& full_name) {
  return Examples(fmt::format(
      "# Bash terminal PS1 support\nsource <({0} bash)\n\n# Zsh terminal PS1 support\nsource <({0} "
      "zsh)",
      full_name));
}

}  // namespace

const std::map<std::string, std::string>& supportedShells() {
  // The single quotes keep $(__zevo_ps1) unexpanded while the snippet is sourced, so the shell
  // runs the function again for each prompt; $PS1 and $PROMPT stand outside them and expand once,
  // to the old prompt. Zsh needs prompt_subst for command substitution in a prompt.
  static const std::map<std::string, std::string> shells = {
      {"bash", std::string(kPs1Function) + "PS1='$(__zevo_ps1)'$PS1\n"},
      {"zsh", std::string(kPs1Function) + "setopt prompt_subst\nPROMPT='$(__zevo_ps1)'$PROMPT\n"},
  };
  return shells;
}

Status TerminalOptions::Complete(const std::string&, Command&, const Args& args) {
  // ExactArgs(1) on the command is what ensures that this element exists.
  shellType = args.at(0);
  return {};
}

Status TerminalOptions::Validate() {
  if (supportedShells().contains(shellType)) return {};
  return Failf("unknown shell type {}, supported shells: {}", shellType,
               gofmt::List(util::GetSortedKeys(supportedShells())));
}

Status TerminalOptions::Run() {
  // at() throws on an unknown key, so this relies on Validate having accepted shellType.
  const std::string& snippet = supportedShells().at(shellType);
  if (!cmdutil::WriteOut(snippet)) {
    return Fail("unable to write the terminal snippet");
  }
  return {};
}

std::unique_ptr<Command> NewCmdTerminal(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<TerminalOptions>(name);
  cmd->short_help = "Add zevo terminal support to your development environment";
  cmd->long_help =
      "Add zevo terminal support to your development environment.\n\nThis will append your PS1 "
      "environment variable with zevo component and application information.";
  cmd->example = TerminalExample(full_name);
  cmd->args = ExactArgs(1);
  return cmd;
}

std::unique_ptr<Command> NewCmdUtils(const std::string& name, const std::string& full_name) {
  std::string terminal_path = full_name + " terminal";
  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Utilities for terminal commands and modifying zevo configurations";
  cmd->long_help = "Utilities for terminal commands and modifying zevo configurations";
  cmd->example = TerminalExample(terminal_path) + "\n";
  cmd->annotations["command"] = "utility";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  cmd->AddCommand(NewCmdTerminal("terminal", terminal_path));
  return cmd;
}

}  // namespace zevo::cli::utils
