/*
 * Gives commands their shared flag reading, usage text, output and error exit. Usage text is built
 * from a command's flag sets, and the helpers that list flags change those flags in place before
 * listing them. Errors take one path: LogErrorAndExit passes a failure to ExitWithError, which
 * writes a JSON document or an error line and then calls Exit.
 */
#include "pkg/zevo/util/cmdutil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "lib/base/strings.h"
#include "lib/base/terminal_text.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"

namespace zevo::cmdutil {
namespace {

// Bytes from 0x80 up count as word characters, so a multi-byte UTF-8 letter does not split the
// word it stands in.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

}  // namespace

bool WriteOut(std::string_view text) {
  // Tables and views show server text (names, descriptions): its control
  // characters are escaped, never sent to the terminal.
  return log::StdoutWriter()
      .Write(EscapeTerminalText(text, std::numeric_limits<std::size_t>::max()))
      .has_value();
}

// The laid-out table goes out through WriteOut, so cells get the same control-character escaping
// as other text.
term::TabWriter StdoutTable(int padding) {
  return term::TabWriter(WriteOut, 5, 2, padding, ' ', term::TabWriter::kTabIndent);
}

std::string GetFullName(std::string_view parent_name, std::string_view name) {
  return std::string(parent_name) + " " + std::string(name);
}

Status CheckOutputFlag(std::string_view output) {
  if (output.empty() || output == "json") return {};
  return Fail("Please input valid output format. available format: json");
}

Error ThrowContextError() {
  return Error(
      "Please specify the application name and project name\nOr use the command from inside a "
      "directory containing an zevo component.");
}

void VisitCommands(cli::Command& cmd, const std::function<void(cli::Command&)>& fn) {
  // `fn` runs before the sub-commands are read, so it sees a parent ahead of its children, and
  // children it adds to `cmd` are visited too.
  fn(cmd);
  for (cli::Command* child : cmd.Commands()) VisitCommands(*child, fn);
}

std::string CapitalizeFlagDescriptions(cli::FlagSet& flags) {
  for (cli::Flag* flag : flags.Flags()) {
    if (!flag->usage.empty()) {
      // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
      // char.
      flag->usage[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(flag->usage[0])));
    }
  }
  return flags.FlagUsages();
}

std::string ModifyAdditionalFlags(cli::Command& cmd) {
  cli::FlagSet& inherited = cmd.InheritedFlags();
  const std::string* machine = cmd.Annotation("machineoutput");
  if (machine != nullptr && *machine == "json") {
    // This has to come before the listing is built, since a hidden flag is left out of it.
    if (cli::Flag* o = inherited.Lookup("o")) o->hidden = false;
  }
  return CapitalizeFlagDescriptions(inherited);
}

std::string CmdUsageTemplate(cli::Command& cmd) {
  std::string out = cli::UsageHead(cmd);
  if (cmd.HasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    for (cli::Command* c : cmd.Commands()) {
      if (c->IsAvailableCommand()) {
        out += "\n  " + cli::Rpad(c->Name(), c->NamePadding()) + " " + c->short_help;
      }
    }
  }
  if (cmd.HasAvailableLocalFlags()) {
    // Trimming drops the listing's final newline, so the gap before the next section comes only
    // from that section's own leading "\n\n".
    out +=
        "\n\nFlags:\n" + std::string(TrimRightSpace(CapitalizeFlagDescriptions(cmd.LocalFlags())));
  }
  if (cmd.HasAvailableInheritedFlags()) {
    out += "\n\nAdditional Flags:\n" + std::string(TrimRightSpace(ModifyAdditionalFlags(cmd)));
  }
  out += cli::UsageTail(cmd);
  return out;
}

std::string FlagValueIfSet(cli::Command& cmd, std::string_view name) {
  // Brings persistent flags, including those of parent commands, into Flags(); without it the
  // lookup could miss them.
  cmd.MergePersistentFlags();
  const cli::Flag* flag = cmd.Flags().Lookup(name);
  // A flag of another type counts as absent: a bool gives "", not "false".
  if (flag == nullptr || flag->value->Type() != "string") return "";
  return flag->value->String();
}

std::string Title(std::string_view text) {
  std::string out(text);
  bool at_start = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (IsWordChar(u)) {
      // Only ASCII is upper-cased. A leading multi-byte letter stays as it is but still starts the
      // word, so the letter after it is not capitalised. "x-y z_w" gives "X-Y Z_w", because "-"
      // ends a word and "_" does not.
      if (at_start && u < 0x80) c = static_cast<char>(std::toupper(u));
      at_start = false;
    } else {
      at_start = true;
    }
  }
  return out;
}

void LogErrorAndExit(const Status& status, std::string_view context) {
  if (!status) ExitWithError(status.error(), context);
}

void ExitWithError(const Error& error, std::string_view context) {
  // This mode ignores `context`, but the message keeps the whole chain of wraps, where the plain
  // line below shows only the innermost cause.
  if (log::IsJSON()) {
    machineoutput::OutputError(
        machineoutput::GenericError("Error", machineoutput::kAPIVersion, error.What()));
  } else if (!context.empty()) {
    log::Error(Title(context) + "\nError: " + error.What());
  } else {
    log::Error(error.Innermost().What());
  }
  Exit(1);
}

void Exit(int code) {
  // std::_Exit runs no destructors or atexit handlers and need not flush anything, so output still
  // in a buffer would be lost. The C++ streams go first, as they may hand their text to the C
  // streams that std::fflush(nullptr) then empties.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string SettingExamples(std::string_view heading, const std::string& full_name,
                            std::span<const ExampleSetting> settings, bool with_values) {
  // With no settings the result is just the heading line.
  std::string out = std::string(heading) + "\n";
  for (const auto& [parameter, value] : settings) {
    out += full_name + " " + std::string(parameter);
    if (with_values) out += " " + std::string(value);
    out += "\n";
  }
  return out;
}

}  // namespace zevo::cmdutil
