// A small command framework: nested commands with flags, help and argument rules.
//
//   auto cmd = std::make_unique<cli::Command>();
//   cmd->use = "create <name>";
//   cmd->short_help = "Create a thing";
//   cmd->args = cli::MaximumNArgs(1);
//   cmd->Flags().BoolVarP(&opts->force, "force", "f", false, "Don't ask for confirmation");
//   cmd->annotations["command"] = "main";
//   cmd->run = [opts](cli::Command& c, const std::vector<std::string>& args) -> Status {...};
//   parent.AddCommand(std::move(cmd));
//   ...
//   Status st = root.Execute(argv_without_program_name);
//
// Execute finds the command the arguments name (flag values set aside), parses
// its flags (its own, its persistent ones and those of its ancestors), checks the
// argument rule and runs the action. A failure prints "Error: <message>" and
// the command's usage on the error stream (unless silenced) and is returned;
// "-h"/"--help" prints the command's help on the output stream. A command with
// sub-commands gets a "help" command at execution.
//
// Help is the long text (else the short one), an empty line, then the usage text
// that the command's usage template renders (its own, else its parent's, else
// the framework's default).
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/flag.h"

namespace zevo::cli {

class Command;

using Args = std::vector<std::string>;
// A command's action, given the command and its positional arguments.
using Action = std::function<Status(Command&, const Args&)>;
// An argument rule: an error when the positional arguments do not fit.
using ArgsRule = std::function<Status(const Command&, const Args&)>;
// Renders a command's usage text.
using UsageTemplate = std::function<std::string(Command&)>;
// Renders a command's whole help text.
using HelpTemplate = std::function<std::string(Command&)>;
// The type of a command's constructor, given the command's name and its full
// path ("zevo url list"), which its usage and examples show:
// `NewCommandFunc NewCmdURL, NewCmdURLList;` declares two of them.
using NewCommandFunc = std::unique_ptr<Command>(const std::string& name,
                                                const std::string& full_name);

ArgsRule NoArgs();
ArgsRule ArbitraryArgs();
ArgsRule MinimumNArgs(int n);
ArgsRule MaximumNArgs(int n);
ArgsRule ExactArgs(int n);
ArgsRule RangeArgs(int min, int max);
// Every argument must be one of the command's valid_args.
ArgsRule OnlyValidArgs();

class Command {
 public:
  Command() = default;
  explicit Command(std::string use_line) : use(std::move(use_line)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;         // "name [args]": the first word is the command's name
  std::string short_help;  // one line for listings
  std::string long_help;   // the help's head; the short help when empty
  std::string example;
  std::vector<std::string> aliases;
  std::vector<std::string> valid_args;
  std::map<std::string, std::string> annotations;
  bool hidden = false;
  bool silence_errors = false;
  bool silence_usage = false;
  ArgsRule args;  // none: leaf commands take any arguments
  Action run;     // none: the command only groups others (and shows help)

  // Names and paths.
  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine();
  std::string NameAndAliases() const;
  bool HasAlias(std::string_view name) const;
  const std::string* Annotation(std::string_view key) const;

  // The tree.
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command& Root();
  Command& AddCommand(std::unique_ptr<Command> child);
  // Sub-commands in name order.
  std::vector<Command*> Commands() const;
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  bool Runnable() const { return static_cast<bool>(run); }
  // Visible and usable: not hidden, not the help command, runnable or a group.
  bool IsAvailableCommand() const;
  bool IsAdditionalHelpTopicCommand() const;
  bool HasHelpSubCommands() const;
  size_t NamePadding() const;
  size_t CommandPathPadding() const;
  Command* HelpCommand() const { return help_command_; }

  // Flags. Flags() holds the command's own flags and, once merged, its
  // persistent ones and those inherited from its ancestors and the
  // process-wide set.
  FlagSet& Flags();
  FlagSet& PersistentFlags() { return pflags_; }
  FlagSet& LocalFlags();
  FlagSet& InheritedFlags();
  bool HasAvailableFlags();
  bool HasAvailableLocalFlags();
  bool HasAvailableInheritedFlags();
  void MergePersistentFlags();

  // Help and usage.
  void SetUsageTemplate(UsageTemplate tmpl) { usage_template_ = std::move(tmpl); }
  void SetHelpTemplate(HelpTemplate tmpl) { help_template_ = std::move(tmpl); }
  std::string UsageString();
  std::string HelpString();
  void Help();   // help on the output stream
  void Usage();  // usage on the error stream
  void InitDefaultHelpFlag();
  void InitDefaultHelpCmd();

  // Streams: a command without its own uses its parent's; the root defaults to
  // standard output and standard error.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& OutOrStderr() const;

  // The command the arguments name, with the arguments left for it. The error
  // is set for an unknown word under the root when the root has no argument rule.
  struct Found {
    Command* command;
    Args args;
    std::optional<Error> error;  // set when the words name no command
  };
  Found Find(const Args& args);

  // Runs the tree from the root as described at the top; the command that ran
  // (or failed) is reported through `ran` when given.
  Status Execute(const Args& args, Command** ran = nullptr);

  // Parses the command's flags; positional arguments are left in Flags().Args().
  Status ParseFlags(const Args& args);

 private:
  Status ExecuteSelf(const Args& args);
  Command* FindNext(std::string_view word) const;
  Args StripFlags(const Args& args);
  Args ArgsMinusFirst(const Args& args, std::string_view word);
  const UsageTemplate* EffectiveUsageTemplate() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  Command* help_command_ = nullptr;
  size_t max_name_len_ = 0;
  size_t max_path_len_ = 0;
  FlagSet flags_;
  FlagSet pflags_;
  FlagSet parents_pflags_;
  FlagSet lflags_;
  FlagSet iflags_;
  UsageTemplate usage_template_;
  HelpTemplate help_template_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// The framework's default usage template.
std::string DefaultUsageTemplate(Command& cmd);
// The parts every usage template starts and ends with: the usage lines,
// aliases and examples; then the additional help topics, the "[command]
// --help" hint and the final newline.
std::string UsageHead(Command& cmd);
std::string UsageTail(Command& cmd);
// The framework's default help: long (else short) help trimmed, an empty line, usage.
std::string DefaultHelpTemplate(Command& cmd);

// The process-wide flag set that every root command's persistent flags include.
FlagSet& GlobalFlags();
// The process's standard flag set, parsed with ParseSingleDash before the
// command tree runs; the levelled logger's flags and the output flag live here.
FlagSet& CommandLine();

// Text helpers the templates share.
std::string Rpad(std::string_view text, size_t width);

// Normalises an example text: trims it, then trims every line and indents it
// by two blanks.
std::string Examples(std::string_view text);
// Replaces every "%[1]s" in `text` with `value` (example texts name the command path so).
std::string FillName(std::string_view text, std::string_view value);

}  // namespace zevo::cli
