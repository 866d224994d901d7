// Command utilities shared by every command constructor: full names, the
// usage template, the command-tree visitor, flag reading, output-format and
// context errors, and the program's single error exit.
//
// Namespace zevo::cmdutil (the general utilities of pkg/util own zevo::util).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "lib/term/tabwriter.h"

namespace zevo::cmdutil {

// "zevo" and "url" give "zevo url".
std::string GetFullName(std::string_view parent_name, std::string_view name);

// Nothing for "" or "json"; else "Please input valid output format. available format: json".
Status CheckOutputFlag(std::string_view output);

// "Please specify the application name and project name\nOr use the command
// from inside a directory containing an zevo component."
Error ThrowContextError();

// Applies `fn` to `cmd`, then to each sub-command in name order, depth first.
void VisitCommands(cli::Command& cmd, const std::function<void(cli::Command&)>& fn);

// Upper-cases the first character of every flag's usage text (in place) and
// returns the set's flag listing.
std::string CapitalizeFlagDescriptions(cli::FlagSet& flags);

// Un-hides the inherited "o" of a command marked "machineoutput" = "json",
// then returns CapitalizeFlagDescriptions of its inherited flags.
std::string ModifyAdditionalFlags(cli::Command& cmd);

// The usage template of every command but the root.
std::string CmdUsageTemplate(cli::Command& cmd);

// The current value of the command's text flag `name` (its default when not
// given); "" when the command has no such text flag.
std::string FlagValueIfSet(cli::Command& cmd, std::string_view name);

// The single error exit: writes the JSON error document (machine-readable
// mode), or the error line: with a context, the context with each word
// capitalised, "\nError: " and the whole error; without one, the innermost
// cause only. Then ends the process with status 1. Main thread only.
[[noreturn]] void ExitWithError(const Error& error, std::string_view context = "");

// No error: returns. Otherwise the error exit, ExitWithError.
void LogErrorAndExit(const Status& status, std::string_view context = "");
template <class T>
void LogErrorAndExit(const Result<T>& result, std::string_view context = "") {
  if (!result) ExitWithError(result.error(), context);
}

// Writes `text` on the printers' standard output (log::GetStdout) and flushes
// it; false when not all of it went out.
bool WriteOut(std::string_view text);

// The elastic-tabstop writer the commands' tables use on standard output:
// cells at least 5 wide, `padding` blanks added to each.
term::TabWriter StdoutTable(int padding = 3);

// A parameter of a settings command's examples, with the value its "set"
// example gives it.
struct ExampleSetting {
  std::string_view parameter;
  std::string_view value;
};

// `heading` and a line per setting, "<full_name> <parameter> <value>" with
// `with_values`, else "<full_name> <parameter>"; every line ends in "\n".
std::string SettingExamples(std::string_view heading, const std::string& full_name,
                            std::span<const ExampleSetting> settings, bool with_values);

// Upper-cases the first letter of every word (words end at anything but a
// letter, digit or "_"): "failed to push" gives "Failed To Push".
std::string Title(std::string_view text);

// Ends the process with `code` after flushing the standard streams. Threads
// still running (an abandoned update check) end with it; nothing is torn down
// under them. The main thread's exit door; never call it from a worker.
[[noreturn]] void Exit(int code);

}  // namespace zevo::cmdutil
