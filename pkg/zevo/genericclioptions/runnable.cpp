/*
 * Drives a leaf command through its checks and its steps: the output flag first, then flag
 * conflicts, then Complete, Validate and Run of the options. Each status goes straight to
 * cmdutil::LogErrorAndExit, so a step is reached only when everything before it succeeded, and a
 * failure ends the process instead of returning to the caller.
 */
#include "pkg/zevo/genericclioptions/runnable.h"

#include "pkg/log/log.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::genericclioptions {
namespace {

Status CheckConflictingFlags(cli::Command& cmd) {
  // "zevo create" (parent is the root) and "zevo component create" are exempt; "zevo url create"
  // is not, as its parent is neither the root nor named "component".
  if (cmd.Name() == "create" && cmd.Parent() != nullptr &&
      (!cmd.Parent()->HasParent() || cmd.Parent()->Name() == "component")) {
    return {};
  }
  // FlagValueIfSet also returns defaults, so a non-empty default would count here as a given flag.
  if (cmdutil::FlagValueIfSet(cmd, "context").empty()) return {};
  for (const char* other : {"app", "project", "component"}) {
    if (!cmdutil::FlagValueIfSet(cmd, other).empty()) {
      return Fail("cannot provide --app, --project or --component flag when --context is provided");
    }
  }
  return {};
}

}  // namespace

void CheckMachineReadableOutputCommand(cli::Command& cmd) {
  cli::Flag* o = cli::CommandLine().Lookup("o");
  if (o != nullptr && o->Changed()) {
    std::string value = o->value->String();
    if (value != "json") {
      // A value that merely contains "json" turns machine-readable mode on,
      // which would silence the line that says what is wrong.
      (void)o->value->Set("");
      log::Error("Please input a valid output format for -o, available format: json");
      cmdutil::Exit(1);
    }
    const std::string* machine = cmd.Annotation("machineoutput");
    if (machine == nullptr || machine->empty()) {
      // Turn machine-readable mode off so that the error line is shown.
      (void)o->value->Set("");
      log::Error("Machine readable output is not yet implemented for this command");
      cmdutil::Exit(1);
    }
  }
  if (log::IsJSON()) {
    if (cli::Flag* v = cli::CommandLine().Lookup("v")) (void)v->value->Set("0");
  }
}

void GenericRun(Runnable& options, cli::Command& cmd, const cli::Args& args) {
  CheckMachineReadableOutputCommand(cmd);
  cmdutil::LogErrorAndExit(CheckConflictingFlags(cmd));
  cmdutil::LogErrorAndExit(options.Complete(cmd.Name(), cmd, args));
  cmdutil::LogErrorAndExit(options.Validate());
  cmdutil::LogErrorAndExit(options.Run());
}

cli::Action RunAction(std::shared_ptr<Runnable> options) {
  // The captured shared pointer keeps the options alive as long as the action exists.
  return [options](cli::Command& cmd, const cli::Args& args) -> Status {
    GenericRun(*options, cmd, args);
    return {};
  };
}

}  // namespace zevo::genericclioptions
