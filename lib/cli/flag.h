// Flags and flag sets of the command framework.
//
// A FlagSet holds named flags (optionally with a one-letter shorthand). Flags
// are shared objects: adding one set to another shares the flags, so hiding or
// setting a flag through either set is seen by both. Wrap() makes a new flag
// over the same value (own hidden bit, same value and "changed" state).
//
// Two parse styles:
//  - Parse(): long flags with "--" ("--name=value", "--name value"), shorthands
//    with "-" ("-n value", "-n=value", "-nvalue", grouped booleans "-abc"),
//    flags before or after positional arguments, "--" ends the flags.
//  - ParseSingleDash(): one or two dashes for every flag ("-name=value",
//    "-name value", "--name"), stopping at the first argument that is not a
//    flag; the form of the process-wide standard flag set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::cli {

// The value behind a flag.
class Value {
 public:
  virtual ~Value() = default;
  // Parses and stores `text`; an error (with the parser's message) for a bad one.
  virtual Status Set(std::string_view text) = 0;
  // The current value as text ("[a,b]" for lists).
  virtual std::string String() const = 0;
  // The type word: "string", "bool", "int", "stringSlice", "stringArray", ...
  virtual std::string Type() const = 0;
  // Whether the default shown in help counts as the zero value of the type.
  virtual bool IsZeroDefault(std::string_view def_value) const;
};

// Values bound to a caller's variable.
std::shared_ptr<Value> StringValue(std::string* target);
std::shared_ptr<Value> BoolValue(bool* target);
std::shared_ptr<Value> IntValue(int* target);
std::shared_ptr<Value> Int64Value(int64_t* target);
// A comma-separated list; the first Set replaces the default, later ones append.
std::shared_ptr<Value> StringSliceValue(std::vector<std::string>* target);
// Like StringSliceValue, but each Set adds one element, commas and all.
std::shared_ptr<Value> StringArrayValue(std::vector<std::string>* target);

// Errors of the type parsers, in the wording users of such tools know.
Status ParseBool(std::string_view text, bool& out);
Status ParseInt(std::string_view text, int& out);
Status ParseInt64(std::string_view text, int64_t& out);

// The annotation key that marks a required flag.
inline constexpr const char* kRequiredAnnotation = "zevo_annotation_required_flag";

struct Flag {
  std::string name;
  std::string shorthand;  // "" or one letter
  std::string usage;
  std::string def_value;       // the default as text, shown in help
  std::string no_opt_def_val;  // value used when given without one ("true" for bools)
  bool hidden = false;
  std::string
      deprecated;  // when set: hidden, and a use prints "Flag --x has been deprecated, <it>"
  std::map<std::string, std::vector<std::string>> annotations;
  std::shared_ptr<Value> value;
  std::shared_ptr<bool> changed = std::make_shared<bool>(false);

  bool Changed() const { return *changed; }
  bool IsBool() const { return value && value->Type() == "bool"; }
};

class FlagSet {
 public:
  explicit FlagSet(std::string name = "") : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Defines a flag over `value`; its default text is value->String() now.
  // A flag of the same name replaces nothing: the first definition stays.
  std::shared_ptr<Flag> Var(std::shared_ptr<Value> value, std::string name, std::string shorthand,
                            std::string usage);

  // Typed definitions bound to the caller's variable, which takes `def` now.
  Flag& StringVarP(std::string* p, std::string name, std::string shorthand, std::string def,
                   std::string usage);
  Flag& StringVar(std::string* p, std::string name, std::string def, std::string usage) {
    return StringVarP(p, std::move(name), "", std::move(def), std::move(usage));
  }
  Flag& BoolVarP(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& BoolVar(bool* p, std::string name, bool def, std::string usage) {
    return BoolVarP(p, std::move(name), "", def, std::move(usage));
  }
  Flag& IntVarP(int* p, std::string name, std::string shorthand, int def, std::string usage);
  Flag& IntVar(int* p, std::string name, int def, std::string usage) {
    return IntVarP(p, std::move(name), "", def, std::move(usage));
  }
  Flag& Int64VarP(int64_t* p, std::string name, std::string shorthand, int64_t def,
                  std::string usage);
  Flag& Int64Var(int64_t* p, std::string name, int64_t def, std::string usage) {
    return Int64VarP(p, std::move(name), "", def, std::move(usage));
  }
  Flag& StringSliceVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                        std::vector<std::string> def, std::string usage);
  Flag& StringSliceVar(std::vector<std::string>* p, std::string name, std::vector<std::string> def,
                       std::string usage) {
    return StringSliceVarP(p, std::move(name), "", std::move(def), std::move(usage));
  }
  Flag& StringArrayVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                        std::vector<std::string> def, std::string usage);
  Flag& StringArrayVar(std::vector<std::string>* p, std::string name, std::vector<std::string> def,
                       std::string usage) {
    return StringArrayVarP(p, std::move(name), "", std::move(def), std::move(usage));
  }

  // Adds an existing flag (shared); false when one of that name is present.
  // A shorthand already taken in this set is not registered for it.
  bool AddFlag(std::shared_ptr<Flag> flag);
  // Adds `flag`, replacing a flag of the same name (and its shorthand entry).
  void ReplaceFlag(std::shared_ptr<Flag> flag);
  // Adds every flag of `other` not yet present here (shared objects).
  void AddFlagSet(const FlagSet& other);

  // nullptr when there is no such flag.
  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view shorthand) const;
  std::shared_ptr<Flag> Shared(std::string_view name) const;

  // Sets a flag by name, marking it changed; an error for an unknown flag or bad value.
  Status Set(std::string_view name, std::string_view value);
  bool Changed(std::string_view name) const;
  Status MarkHidden(std::string_view name);
  // Hides the flag; using it still works and prints the deprecation line.
  Status MarkDeprecated(std::string_view name, std::string message);
  // A command fails with "required flag(s) \"name\" not set" when it is not given.
  Status MarkRequired(std::string_view name);
  // Names of the required flags that were not given, in name order.
  std::vector<std::string> MissingRequired() const;

  // Typed reads of a flag's current value; an error for a missing flag or
  // another type ("trying to get string value of flag of type bool").
  Result<std::string> GetString(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;
  Result<int> GetInt(std::string_view name) const;
  Result<std::vector<std::string>> GetStringList(std::string_view name) const;

  // With interspersing off, the first positional argument ends the flags.
  void SetInterspersed(bool interspersed) { interspersed_ = interspersed; }
  Status SetAnnotation(std::string_view name, std::string key, std::vector<std::string> values);

  // Every flag in name order (or definition order when sorting is off).
  std::vector<Flag*> Flags() const;
  bool HasFlags() const { return !flags_.empty(); }
  bool HasAvailableFlags() const;  // any flag that is not hidden
  void SetSortFlags(bool sort) { sort_ = sort; }

  // The help listing of the visible flags: "  -f, --force   usage (default x)"
  // lines aligned on the usage column; no wrapping.
  std::string FlagUsages() const;

  // Parses flags as described at the top; positional arguments are kept in Args().
  // "--help"/"-h" given but not defined fail with HelpError().
  Status Parse(const std::vector<std::string>& args);
  Status ParseSingleDash(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }
  bool Parsed() const { return parsed_; }

 private:
  Status SetFlag(Flag& flag, std::string_view value, std::string_view shown_name);

  std::string name_;
  std::vector<std::shared_ptr<Flag>> flags_;
  std::map<std::string, std::shared_ptr<Flag>, std::less<>> by_name_;
  std::map<std::string, std::shared_ptr<Flag>, std::less<>> by_shorthand_;
  std::vector<std::string> args_;
  bool sort_ = true;
  bool parsed_ = false;
  bool interspersed_ = true;
};

// The error a parse returns when help was asked for and no help flag exists:
// of kind ErrorKind::kHelpRequested.
Error HelpError();

// A new flag over the same value and changed state as `flag`, visible, with a
// default text of the value's current text. A one-letter name becomes its own
// shorthand too ("-v" and "--v").
std::shared_ptr<Flag> Wrap(const Flag& flag);

}  // namespace zevo::cli
