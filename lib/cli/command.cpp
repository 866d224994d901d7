/*
 * Runs a tree of commands from one argument list. Execute starts at the root, adds the help
 * command, lets Find walk down the tree by the words among the arguments, and gives what is left
 * to the command found. That command parses its flags, applies its argument rule, checks required
 * flags and calls its action; a failure comes back as a Status, which Execute prints. Flag queries
 * merge the persistent flags first, because flags_ knows the inherited ones only after that. Help
 * and usage texts are built from the same tree and flag sets.
 */
#include "lib/cli/command.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "lib/base/strings.h"

namespace zevo::cli {
namespace {

// Lower bound of the name column in listings: "url" is padded to 11 characters even when no
// sibling is that long.
constexpr size_t kMinNamePadding = 11;

// An unknown flag gives false, so TakesNextArg assumes that it takes a value.
bool HasNoOptDefVal(std::string_view name, const FlagSet& flags) {
  const Flag* flag = flags.Lookup(name);
  return flag != nullptr && !flag->no_opt_def_val.empty();
}

bool ShortHasNoOptDefVal(std::string_view name, const FlagSet& flags) {
  if (name.empty()) return false;
  const Flag* flag = flags.ShorthandLookup(name.substr(0, 1));
  return flag != nullptr && !flag->no_opt_def_val.empty();
}

// Whether `s` is a flag that takes the next argument as its value.
bool TakesNextArg(std::string_view s, const FlagSet& flags) {
  // With "=" the value is already in the same argument. Both callers handle "--" before they get
  // here; otherwise it would be looked up as a flag with an empty name.
  if (s.starts_with("--") && s.find('=') == std::string_view::npos &&
      !HasNoOptDefVal(s.substr(2), flags)) {
    return true;
  }
  // Only a single shorthand qualifies: "-l" takes the next argument, while "-l=2" is longer than
  // two characters and carries its own value.
  return s.starts_with("-") && !s.starts_with("--") && s.find('=') == std::string_view::npos &&
         s.size() == 2 && !ShortHasNoOptDefVal(s.substr(1), flags);
}

}  // namespace

ArgsRule NoArgs() {
  return [](const Command& cmd, const Args& args) -> Status {
    if (!args.empty()) {
      return Failf("unknown command {} for {}", gofmt::Quote(args[0]),
                   gofmt::Quote(cmd.CommandPath()));
    }
    return {};
  };
}

ArgsRule ArbitraryArgs() {
  return [](const Command&, const Args&) -> Status { return {}; };
}

// The rule outlives this call, so it holds n by value. The size is cast to int because a negative
// n compared with an unsigned size would turn into a huge number.
ArgsRule MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) < n) {
      return Failf("requires at least {} arg(s), only received {}", n, args.size());
    }
    return {};
  };
}

ArgsRule MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) > n) {
      return Failf("accepts at most {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

ArgsRule ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return Failf("accepts {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

// Both bounds are inclusive: RangeArgs(1, 2) accepts one or two arguments and rejects none or
// three.
ArgsRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Status {
    int n = static_cast<int>(args.size());
    if (n < min || n > max) {
      return Failf("accepts between {} and {} arg(s), received {}", min, max, n);
    }
    return {};
  };
}

// An empty valid_args accepts everything. Otherwise the match is exact, and the first argument not
// on the list is the one reported.
ArgsRule OnlyValidArgs() {
  return [](const Command& cmd, const Args& args) -> Status {
    if (cmd.valid_args.empty()) return {};
    for (const auto& arg : args) {
      if (std::find(cmd.valid_args.begin(), cmd.valid_args.end(), arg) == cmd.valid_args.end()) {
        return Failf("invalid argument {} for {}", gofmt::Quote(arg),
                     gofmt::Quote(cmd.CommandPath()));
      }
    }
    return {};
  };
}

// "create <name>" gives "create"; a use line without a blank is the name as a whole.
std::string Command::Name() const {
  auto space = use.find(' ');
  return space == std::string::npos ? use : use.substr(0, space);
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

// A use line that already contains "[flags]" keeps its own placement and gets no second one.
// Asking for the flags merges them, which is why this method is not const.
std::string Command::UseLine() {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& alias : aliases) out += ", " + alias;
  return out;
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

// Null means that the key is absent, as opposed to present with an empty value. The pointer leads
// into the map and lasts only as long as that entry.
const std::string* Command::Annotation(std::string_view key) const {
  auto it = annotations.find(std::string(key));
  return it == annotations.end() ? nullptr : &it->second;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

// The parent owns the child. The returned reference survives later additions, because the vector
// moves its pointers and not the commands. parent_ is set before the widths are measured, since
// CommandPath climbs through it, and `use` must be filled in by then too.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  max_name_len_ = std::max(max_name_len_, child->Name().size());
  max_path_len_ = std::max(max_path_len_, child->CommandPath().size());
  children_.push_back(std::move(child));
  return *children_.back();
}

// Sorts a copy of the pointers; children_ keeps the order of adding, which FindNext relies on to
// choose between equal names.
std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

// The help command does not count, so a command whose only child is help is no group. A group is
// available only if some command below it is.
bool Command::IsAvailableCommand() const {
  if (hidden) return false;
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

// all_of holds for an empty list, so a visible leaf without an action is a help topic; a group is
// one only when each of its children is.
bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || hidden) return false;
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

bool Command::HasHelpSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

// The width comes from the parent's longest child name, so that siblings share one column.
size_t Command::NamePadding() const {
  if (parent_ == nullptr || parent_->max_name_len_ < kMinNamePadding) return kMinNamePadding;
  return parent_->max_name_len_;
}

size_t Command::CommandPathPadding() const {
  if (parent_ == nullptr || parent_->max_path_len_ < kMinNamePadding) return kMinNamePadding;
  return parent_->max_path_len_;
}

// The global flags must join the root's persistent flags before the loop, because descendants get
// them by way of the root. Callers repeat the merge on purpose: a flag added to an ancestor since
// the last call is picked up by the next one.
void Command::MergePersistentFlags() {
  Root().pflags_.AddFlagSet(GlobalFlags());
  for (Command* p = parent_; p != nullptr; p = p->parent_) parents_pflags_.AddFlagSet(p->pflags_);
  flags_.AddFlagSet(pflags_);
  flags_.AddFlagSet(parents_pflags_);
}

FlagSet& Command::Flags() { return flags_; }

// Rebuilds lflags_ on each call, so a reference from an earlier call shows the new content. After
// the merge flags_ holds inherited flags too; the lookup in parents_pflags_ sorts them out, by
// name alone.
FlagSet& Command::LocalFlags() {
  MergePersistentFlags();
  lflags_ = FlagSet(Name());
  auto add = [this](const FlagSet& from) {
    for (Flag* f : from.Flags()) {
      if (lflags_.Lookup(f->name) == nullptr && parents_pflags_.Lookup(f->name) == nullptr) {
        lflags_.AddFlag(from.Shared(f->name));
      }
    }
  };
  add(flags_);
  add(pflags_);
  return lflags_;
}

// The counterpart of LocalFlags: what an ancestor passes down and the local set lacks. If the root
// has a persistent "level" and this command its own "port", "port" is local and "level" is
// inherited.
FlagSet& Command::InheritedFlags() {
  MergePersistentFlags();
  FlagSet& local = LocalFlags();
  iflags_ = FlagSet(Name());
  for (Flag* f : parents_pflags_.Flags()) {
    if (iflags_.Lookup(f->name) == nullptr && local.Lookup(f->name) == nullptr) {
      iflags_.AddFlag(parents_pflags_.Shared(f->name));
    }
  }
  return iflags_;
}

bool Command::HasAvailableFlags() {
  MergePersistentFlags();
  return flags_.HasAvailableFlags();
}
bool Command::HasAvailableLocalFlags() { return LocalFlags().HasAvailableFlags(); }
bool Command::HasAvailableInheritedFlags() { return InheritedFlags().HasAvailableFlags(); }

const UsageTemplate* Command::EffectiveUsageTemplate() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->usage_template_) return &c->usage_template_;
  }
  return nullptr;
}

std::string Command::UsageString() {
  MergePersistentFlags();
  // A template found on an ancestor is still called with this command, so it renders this
  // command's text and not the ancestor's.
  if (const UsageTemplate* tmpl = EffectiveUsageTemplate()) return (*tmpl)(*this);
  return DefaultUsageTemplate(*this);
}

std::string Command::HelpString() {
  MergePersistentFlags();
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_template_) return c->help_template_(*this);
  }
  return DefaultHelpTemplate(*this);
}

void Command::Help() { OutOrStdout() << HelpString() << std::flush; }
void Command::Usage() { OutOrStderr() << UsageString() << std::flush; }

// Does nothing when a "help" flag exists, be it the command's own or an inherited one, so repeated
// calls do no harm. The flag goes into flags_ and not into pflags_: children do not inherit it and
// each gets a text with its own name.
void Command::InitDefaultHelpFlag() {
  MergePersistentFlags();
  if (flags_.Lookup("help") != nullptr) return;
  std::string usage = "help for " + (Name().empty() ? std::string("this command") : Name());
  // The help flag owns its value.
  struct OwnedBool : Value {
    bool v = false;
    Status Set(std::string_view text) override { return ParseBool(text, v); }
    std::string String() const override { return v ? "true" : "false"; }
    std::string Type() const override { return "bool"; }
    bool IsZeroDefault(std::string_view def) const override { return def == "false"; }
  };
  // A flag that already uses "-h" keeps it, and help is then reachable only as "--help".
  std::string shorthand = flags_.ShorthandLookup("h") == nullptr ? "h" : "";
  flags_.Var(std::make_shared<OwnedBool>(), "help", shorthand, usage);
}

// Runs when Execute starts, after the tree is built, because a command without children gets no
// help command. help_command_ keeps a second Execute from adding another.
void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands() || help_command_ != nullptr) return;
  auto help = std::make_unique<Command>("help [command]");
  help->short_help = "Help about any command";
  help->long_help = "Help provides help for any command in the application.\nSimply type " +
                    Name() + " help [path to command] for full details.";
  help->run = [](Command& c, const Args& args) -> Status {
    // The topic is looked up from the root, so "help url create" follows the same path as running
    // "url create". Without words Find returns the root.
    Found found = c.Root().Find(args);
    // An unknown topic prints a message and the root's usage but still counts as success.
    if (found.command == nullptr || found.error) {
      std::string topics;
      for (size_t i = 0; i < args.size(); ++i) topics += (i ? " `" : "`") + args[i] + "`";
      c.OutOrStderr() << "Unknown help topic [" << topics << "]\n";
      c.Root().Usage();
      return {};
    }
    // The topic has not gone through ExecuteSelf, so without this call its help would not list
    // "-h, --help".
    found.command->InitDefaultHelpFlag();
    found.command->Help();
    return {};
  };
  help_command_ = &AddCommand(std::move(help));
}

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::OutOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

Command* Command::FindNext(std::string_view word) const {
  for (const auto& c : children_) {
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  }
  return nullptr;
}

// Reduces the arguments to the words that may name commands. From "--level url url create x" it
// keeps "url create x", since the first "url" is the value of --level.
Args Command::StripFlags(const Args& in) {
  if (in.empty()) return in;
  MergePersistentFlags();
  Args commands;
  size_t i = 0;
  while (i < in.size()) {
    const std::string& s = in[i++];
    if (s == "--") break;
    if (TakesNextArg(s, flags_)) {
      // "--flag value" or "-f value": the value is no command word. A flag at
      // the very end or before the last word ends the search.
      if (in.size() - i <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Skips flag values just as StripFlags does, so both mean the same word. For "--level url url
// create" and the word "url", the value at index 1 is passed over and index 2 is removed.
Args Command::ArgsMinusFirst(const Args& in, std::string_view word) {
  MergePersistentFlags();
  for (size_t pos = 0; pos < in.size(); ++pos) {
    const std::string& s = in[pos];
    if (s == "--") break;
    if (TakesNextArg(s, flags_)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == word) {
      Args out(in.begin(), in.begin() + static_cast<long>(pos));
      out.insert(out.end(), in.begin() + static_cast<long>(pos) + 1, in.end());
      return out;
    }
  }
  return in;
}

// Flags stay in `rest` even when they stand before a command's name, because the command found
// parses them all. Each round asks the current command, as it may know flags that its parent does
// not. "url --context create list" becomes "--context create list" under url, then "--context
// create" for list.
Command::Found Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  while (true) {
    Args words = c->StripFlags(rest);
    if (words.empty()) break;
    Command* next = c->FindNext(words[0]);
    if (next == nullptr) break;
    rest = c->ArgsMinusFirst(rest, words[0]);
    c = next;
  }
  Found found{c, rest, {}};
  // Only a root without an argument rule reports a leftover word as an unknown command; below the
  // root such words stay in the arguments.
  if (!c->args && c->HasSubCommands() && !c->HasParent()) {
    Args words = c->StripFlags(rest);
    if (!words.empty()) {
      found.error = Errorf("unknown command {} for {}", gofmt::Quote(words[0]),
                           gofmt::Quote(c->CommandPath()));
    }
  }
  return found;
}

Status Command::ParseFlags(const Args& args) {
  MergePersistentFlags();
  return flags_.Parse(args);
}

// The help flag must exist before parsing, or "-h" would be unknown. Help is tested before the
// argument rule and the required flags, so it can be had without satisfying either.
Status Command::ExecuteSelf(const Args& args) {
  InitDefaultHelpFlag();
  if (auto st = ParseFlags(args); !st) return st;
  if (const Flag* help = flags_.Lookup("help");
      help != nullptr && help->value->String() == "true") {
    return std::unexpected(HelpError());
  }
  // A group without an action asks for its help in the same way; Execute turns this error into
  // output and success.
  if (!Runnable()) return std::unexpected(HelpError());
  const Args& positional = flags_.Args();
  // The parameter hides the member of the same name, hence `this->`. The rule sees the positional
  // arguments left after parsing, not the raw list.
  if (this->args) {
    if (auto st = this->args(*this, positional); !st) return st;
  }
  if (auto missing = flags_.MissingRequired(); !missing.empty()) {
    std::string names;
    // Joins with the inner quotes only, and the format adds the outer pair: label and port give
    // "label", "port".
    for (const auto& name : missing) names += (names.empty() ? "" : "\", \"") + name;
    return Failf("required flag(s) \"{}\" not set", names);
  }
  return run(*this, positional);
}

Status Command::Execute(const Args& args, Command** ran) {
  // Called on a sub-command, this starts over at the root, so the arguments must name the path
  // from there.
  if (parent_ != nullptr) return Root().Execute(args, ran);
  InitDefaultHelpCmd();
  Found found = Find(args);
  Command* cmd = found.command != nullptr ? found.command : this;
  // Set before anything can fail, so the caller also learns which command an error belongs to.
  if (ran != nullptr) *ran = cmd;
  if (found.error) {
    // Either the command or the one Execute runs on, the root, can silence the message; the Status
    // is returned all the same.
    if (!cmd->silence_errors && !silence_errors) {
      OutOrStderr() << "Error: " << found.error->What() << "\n"
                    << "Run '" << cmd->CommandPath() << " --help' for usage.\n"
                    << std::flush;
    }
    return Fail(*found.error);
  }
  Status st = cmd->ExecuteSelf(found.args);
  if (st) return st;
  if (st.error().Is(ErrorKind::kHelpRequested)) {
    cmd->Help();
    return {};
  }
  if (!cmd->silence_errors && !silence_errors) {
    OutOrStderr() << "Error: " << st.error().What() << "\n" << std::flush;
  }
  if (!cmd->silence_usage && !silence_usage) {
    // UsageString already ends with a newline, so this one leaves an empty line after the usage.
    OutOrStderr() << cmd->UsageString() << "\n" << std::flush;
  }
  return st;
}

// Each section starts with its own line breaks and ends without one, so an absent section leaves
// no gap. A group with an action gets both usage lines.
std::string UsageHead(Command& cmd) {
  std::string out = "Usage:";
  if (cmd.Runnable()) out += "\n  " + cmd.UseLine();
  if (cmd.HasAvailableSubCommands()) out += "\n  " + cmd.CommandPath() + " [command]";
  if (!cmd.aliases.empty()) out += "\n\nAliases:\n  " + cmd.NameAndAliases();
  if (!cmd.example.empty()) out += "\n\nExamples:\n" + cmd.example;
  return out;
}

std::string UsageTail(Command& cmd) {
  std::string out;
  if (cmd.HasHelpSubCommands()) {
    out += "\n\nAdditional help topics:";
    for (Command* c : cmd.Commands()) {
      if (c->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + Rpad(c->CommandPath(), c->CommandPathPadding()) + " " + c->short_help;
      }
    }
  }
  if (cmd.HasAvailableSubCommands()) {
    out += "\n\nUse \"" + cmd.CommandPath() +
           " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

std::string DefaultUsageTemplate(Command& cmd) {
  std::string out = UsageHead(cmd);
  if (cmd.HasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    for (Command* c : cmd.Commands()) {
      // IsAvailableCommand rejects the help command, so it is let in by name.
      if (c->IsAvailableCommand() || c->Name() == "help") {
        out += "\n  " + Rpad(c->Name(), c->NamePadding()) + " " + c->short_help;
      }
    }
  }
  if (cmd.HasAvailableLocalFlags()) {
    out += "\n\nFlags:\n" + std::string(TrimRightSpace(cmd.LocalFlags().FlagUsages()));
  }
  if (cmd.HasAvailableInheritedFlags()) {
    out += "\n\nGlobal Flags:\n" + std::string(TrimRightSpace(cmd.InheritedFlags().FlagUsages()));
  }
  out += UsageTail(cmd);
  return out;
}

std::string DefaultHelpTemplate(Command& cmd) {
  std::string out;
  const std::string& head = cmd.long_help.empty() ? cmd.short_help : cmd.long_help;
  if (!head.empty()) out += std::string(TrimRightSpace(head)) + "\n\n";
  // A pure help topic, with neither an action nor children, shows its text alone.
  if (cmd.Runnable() || cmd.HasSubCommands()) out += cmd.UsageString();
  return out;
}

// Created on first use and not destroyed at exit, so code that runs during static construction or
// destruction can still reach it.
FlagSet& GlobalFlags() {
  static FlagSet* set = new FlagSet("global");
  return *set;
}

FlagSet& CommandLine() {
  static FlagSet* set = new FlagSet("");
  return *set;
}

// Pads but does not cut: a longer text comes back whole. The width counts bytes.
std::string Rpad(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string Examples(std::string_view text) {
  if (text.empty()) return "";
  text = TrimSpace(text);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    // start is 0 only for the first line, so line breaks go between lines and none follows the
    // last. An empty line in the middle becomes two blanks.
    if (start > 0) out += '\n';
    out += "  ";
    out += TrimSpace(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string FillName(std::string_view text, std::string_view value) {
  std::string out;
  constexpr std::string_view kVerb = "%[1]s";
  size_t start = 0;
  while (true) {
    size_t at = text.find(kVerb, start);
    if (at == std::string_view::npos) {
      out += text.substr(start);
      break;
    }
    out += text.substr(start, at - start);
    out += value;
    // The search goes on behind the placeholder in `text`, so a "%[1]s" inside `value` is not
    // replaced again.
    start = at + kVerb.size();
  }
  return out;
}

}  // namespace zevo::cli
