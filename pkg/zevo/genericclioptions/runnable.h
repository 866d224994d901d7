// The three steps of every leaf command and the driver that runs them.
//
//   struct URLCreateOptions : genericclioptions::Runnable { ... };
//   auto [o, cmd] = genericclioptions::NewLeafCommand<URLCreateOptions>("create");
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace zevo::genericclioptions {

class Runnable {
 public:
  virtual ~Runnable() = default;
  // Fills the options from the command line; `name` is the command's name.
  virtual Status Complete(const std::string& name, cli::Command& cmd, const cli::Args& args) = 0;
  virtual Status Run() = 0;
  // Checks the completed options; most commands have nothing more to check.
  virtual Status Validate() { return {}; }
};

// Checks the output flag (a bad one ends the process), rejects --context
// together with --app, --project or --component (except for create), then runs
// Complete, Validate and Run; any error ends the process through the error exit.
void GenericRun(Runnable& options, cli::Command& cmd, const cli::Args& args);

// The action of a leaf command: GenericRun over `options`.
cli::Action RunAction(std::shared_ptr<Runnable> options);

// A leaf command named `name` whose action is RunAction(options).
inline std::unique_ptr<cli::Command> NewLeafCommand(const std::string& name,
                                                    std::shared_ptr<Runnable> options) {
  auto cmd = std::make_unique<cli::Command>(name);
  cmd->run = RunAction(std::move(options));
  return cmd;
}

// New default `Options` and a leaf command named `name` that runs them; the
// caller binds its flags to the options.
template <class Options>
std::pair<std::shared_ptr<Options>, std::unique_ptr<cli::Command>> NewLeafCommand(
    const std::string& name) {
  auto options = std::make_shared<Options>();
  auto cmd = NewLeafCommand(name, options);
  return {std::move(options), std::move(cmd)};
}

// Ends the process with an error line when "-o" was given with anything but
// "json", or with "json" on a command not marked "machineoutput" = "json";
// in machine-readable mode sets the log level to 0.
void CheckMachineReadableOutputCommand(cli::Command& cmd);

}  // namespace zevo::genericclioptions
