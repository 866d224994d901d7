#include "lib/cli/flag.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

namespace zevo::cli {
namespace {

constexpr std::string_view kHelpErrorText = "pflag: help requested";

// Splits one line of comma-separated fields; double quotes group a field that
// holds commas ("a,b" inside quotes), and "" inside quotes is one quote.
std::vector<std::string> ReadCSV(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string field;
  bool quoted = false;
  bool field_started_quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !field_started_quoted) {
      quoted = true;
      field_started_quoted = true;
    } else if (c == ',') {
      out.push_back(std::move(field));
      field.clear();
      field_started_quoted = false;
    } else {
      field += c;
    }
  }
  out.push_back(std::move(field));
  return out;
}

// Writes fields comma-separated, quoting those that need it.
std::string WriteCSV(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& item = items[i];
    bool needs_quotes = item.find_first_of(",\"\r\n") != std::string::npos ||
                        (!item.empty() && (item.front() == ' ' || item.front() == '\t'));
    if (!needs_quotes) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

class StringVal : public Value {
 public:
  explicit StringVal(std::string* p) : p_(p) {}
  Status Set(std::string_view text) override {
    *p_ = std::string(text);
    return {};
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }
  bool IsZeroDefault(std::string_view def) const override { return def.empty(); }

 private:
  std::string* p_;
};

class BoolVal : public Value {
 public:
  explicit BoolVal(bool* p) : p_(p) {}
  Status Set(std::string_view text) override {
    bool v = false;
    if (auto st = ParseBool(text, v); !st) return st;
    *p_ = v;
    return {};
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
  bool IsZeroDefault(std::string_view def) const override { return def == "false"; }

 private:
  bool* p_;
};

class IntVal : public Value {
 public:
  explicit IntVal(int* p) : p_(p) {}
  Status Set(std::string_view text) override {
    int v = 0;
    if (auto st = ParseInt(text, v); !st) return st;
    *p_ = v;
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "int"; }
  bool IsZeroDefault(std::string_view def) const override { return def == "0"; }

 private:
  int* p_;
};

class Int64Val : public Value {
 public:
  explicit Int64Val(int64_t* p) : p_(p) {}
  Status Set(std::string_view text) override {
    int64_t v = 0;
    if (auto st = ParseInt64(text, v); !st) return st;
    *p_ = v;
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "int64"; }
  bool IsZeroDefault(std::string_view def) const override { return def == "0"; }

 private:
  int64_t* p_;
};

class ListVal : public Value {
 public:
  ListVal(std::vector<std::string>* p, bool split) : p_(p), split_(split) {}
  Status Set(std::string_view text) override {
    std::vector<std::string> items;
    if (split_) {
      items = ReadCSV(text);
    } else {
      items.emplace_back(text);
    }
    if (!changed_) {
      *p_ = std::move(items);
    } else {
      p_->insert(p_->end(), items.begin(), items.end());
    }
    changed_ = true;
    return {};
  }
  std::string String() const override { return "[" + WriteCSV(*p_) + "]"; }
  std::string Type() const override { return split_ ? "stringSlice" : "stringArray"; }
  bool IsZeroDefault(std::string_view def) const override { return def == "[]"; }

 private:
  std::vector<std::string>* p_;
  bool split_;
  bool changed_ = false;
};

// The type word shown before the usage text, and the usage with any
// back-quoted name unquoted.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  std::string usage = flag.usage;
  auto open = usage.find('`');
  if (open != std::string::npos) {
    auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, usage};
    }
  }
  std::string name = flag.value ? flag.value->Type() : "";
  if (name == "bool") {
    name.clear();
  } else if (name == "float64") {
    name = "float";
  } else if (name == "int64") {
    name = "int";
  } else if (name == "uint64") {
    name = "uint";
  } else if (name == "stringSlice") {
    name = "strings";
  } else if (name == "intSlice") {
    name = "ints";
  }
  return {name, usage};
}

std::string ShownName(const Flag& flag) {
  if (!flag.shorthand.empty()) return fmt::format("-{}, --{}", flag.shorthand, flag.name);
  return "--" + flag.name;
}

// Go's %q of a single byte ('x').
std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) {
    return std::string("'") + c + "'";
  }
  return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(c));
}

}  // namespace

bool Value::IsZeroDefault(std::string_view def) const {
  return def == "false" || def == "<nil>" || def.empty() || def == "0";
}

std::shared_ptr<Value> StringValue(std::string* target) {
  return std::make_shared<StringVal>(target);
}
std::shared_ptr<Value> BoolValue(bool* target) { return std::make_shared<BoolVal>(target); }
std::shared_ptr<Value> IntValue(int* target) { return std::make_shared<IntVal>(target); }
std::shared_ptr<Value> Int64Value(int64_t* target) { return std::make_shared<Int64Val>(target); }
std::shared_ptr<Value> StringSliceValue(std::vector<std::string>* target) {
  return std::make_shared<ListVal>(target, true);
}
std::shared_ptr<Value> StringArrayValue(std::vector<std::string>* target) {
  return std::make_shared<ListVal>(target, false);
}

Status ParseBool(std::string_view text, bool& out) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (text == t) {
      out = true;
      return {};
    }
  }
  for (const char* f : kFalse) {
    if (text == f) {
      out = false;
      return {};
    }
  }
  return Fail("strconv.ParseBool: parsing " + gofmt::Quote(text) + ": invalid syntax");
}

Status ParseInt(std::string_view text, int& out) {
  int64_t wide = 0;
  if (auto st = ParseInt64(text, wide); !st) return st;
  if (wide > INT_MAX || wide < INT_MIN) {
    return Fail("strconv.ParseInt: parsing " + gofmt::Quote(text) + ": value out of range");
  }
  out = static_cast<int>(wide);
  return {};
}

Status ParseInt64(std::string_view text, int64_t& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 1 && digits[0] == '0') {
    char p = digits[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      digits.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      digits.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      digits.remove_prefix(2);
    } else {
      base = 8;
      digits.remove_prefix(1);
    }
  }
  std::string syntax = "strconv.ParseInt: parsing " + gofmt::Quote(text) + ": invalid syntax";
  if (digits.empty()) return Fail(syntax);
  if (digits[0] == '+' || digits[0] == '-') return Fail(syntax);
  unsigned long long value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ptr != digits.data() + digits.size()) return Fail(syntax);
  constexpr unsigned long long kMax = static_cast<unsigned long long>(INT64_MAX);
  if (ec == std::errc::result_out_of_range || value > kMax + (negative ? 1 : 0)) {
    return Fail("strconv.ParseInt: parsing " + gofmt::Quote(text) + ": value out of range");
  }
  if (ec != std::errc()) return Fail(syntax);
  out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return {};
}

Error HelpError() { return Error(ErrorKind::kHelpRequested, std::string(kHelpErrorText)); }

std::shared_ptr<Flag> FlagSet::Var(std::shared_ptr<Value> value, std::string name,
                                   std::string shorthand, std::string usage) {
  auto flag = std::make_shared<Flag>();
  flag->name = std::move(name);
  flag->shorthand = std::move(shorthand);
  flag->usage = std::move(usage);
  flag->def_value = value->String();
  if (value->Type() == "bool") flag->no_opt_def_val = "true";
  flag->value = std::move(value);
  if (auto existing = Shared(flag->name)) return existing;
  AddFlag(flag);
  return flag;
}

Flag& FlagSet::StringVarP(std::string* p, std::string name, std::string shorthand, std::string def,
                          std::string usage) {
  *p = std::move(def);
  return *Var(StringValue(p), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::BoolVarP(bool* p, std::string name, std::string shorthand, bool def,
                        std::string usage) {
  *p = def;
  return *Var(BoolValue(p), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::IntVarP(int* p, std::string name, std::string shorthand, int def,
                       std::string usage) {
  *p = def;
  return *Var(IntValue(p), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::Int64VarP(int64_t* p, std::string name, std::string shorthand, int64_t def,
                         std::string usage) {
  *p = def;
  return *Var(Int64Value(p), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::StringSliceVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                               std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  return *Var(StringSliceValue(p), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::StringArrayVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                               std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  return *Var(StringArrayValue(p), std::move(name), std::move(shorthand), std::move(usage));
}

bool FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  if (by_name_.contains(flag->name)) return false;
  by_name_.emplace(flag->name, flag);
  if (!flag->shorthand.empty() && !by_shorthand_.contains(flag->shorthand)) {
    by_shorthand_.emplace(flag->shorthand, flag);
  }
  flags_.push_back(std::move(flag));
  return true;
}

void FlagSet::ReplaceFlag(std::shared_ptr<Flag> flag) {
  if (auto it = by_name_.find(flag->name); it != by_name_.end()) {
    std::shared_ptr<Flag> old = it->second;
    by_name_.erase(it);
    if (auto sh = by_shorthand_.find(old->shorthand);
        sh != by_shorthand_.end() && sh->second == old) {
      by_shorthand_.erase(sh);
    }
    std::erase(flags_, old);
  }
  AddFlag(std::move(flag));
}

void FlagSet::AddFlagSet(const FlagSet& other) {
  for (const auto& flag : other.flags_) AddFlag(flag);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::ShorthandLookup(std::string_view shorthand) const {
  auto it = by_shorthand_.find(shorthand);
  return it == by_shorthand_.end() ? nullptr : it->second.get();
}

std::shared_ptr<Flag> FlagSet::Shared(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Status FlagSet::SetFlag(Flag& flag, std::string_view value, std::string_view shown_name) {
  if (auto st = flag.value->Set(value); !st) {
    return Failf("invalid argument {} for {} flag: {}", gofmt::Quote(value),
                 gofmt::Quote(shown_name), st.error().What());
  }
  *flag.changed = true;
  if (!flag.deprecated.empty()) {
    std::string line = "Flag --" + flag.name + " has been deprecated, " + flag.deprecated + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return {};
}

Status FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return Failf("no such flag -{}", name);
  return SetFlag(*flag, value, ShownName(*flag));
}

bool FlagSet::Changed(std::string_view name) const {
  Flag* flag = Lookup(name);
  return flag != nullptr && flag->Changed();
}

Status FlagSet::MarkHidden(std::string_view name) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return Failf("flag {} does not exist", gofmt::Quote(name));
  flag->hidden = true;
  return {};
}

Status FlagSet::MarkDeprecated(std::string_view name, std::string message) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return Failf("flag {} does not exist", gofmt::Quote(name));
  if (message.empty())
    return Failf("deprecated message for flag {} must be set", gofmt::Quote(name));
  flag->deprecated = std::move(message);
  flag->hidden = true;
  return {};
}

Status FlagSet::MarkRequired(std::string_view name) {
  return SetAnnotation(name, kRequiredAnnotation, {"true"});
}

std::vector<std::string> FlagSet::MissingRequired() const {
  std::vector<std::string> missing;
  for (const Flag* flag : Flags()) {
    auto it = flag->annotations.find(kRequiredAnnotation);
    if (it != flag->annotations.end() && !it->second.empty() && it->second[0] == "true" &&
        !flag->Changed()) {
      missing.push_back(flag->name);
    }
  }
  return missing;
}

namespace {
Result<const Flag*> Typed(const FlagSet& set, std::string_view name, std::string_view type) {
  const Flag* flag = set.Lookup(name);
  if (flag == nullptr) return Failf("flag accessed but not defined: {}", name);
  std::string actual = flag->value->Type();
  if (actual != type && !(type == "list" && (actual == "stringSlice" || actual == "stringArray"))) {
    return Failf("trying to get {} value of flag of type {}", type == "list" ? "stringSlice" : type,
                 actual);
  }
  return flag;
}
}  // namespace

Result<std::string> FlagSet::GetString(std::string_view name) const {
  auto flag = Typed(*this, name, "string");
  if (!flag) return std::unexpected(flag.error());
  return (*flag)->value->String();
}

Result<bool> FlagSet::GetBool(std::string_view name) const {
  auto flag = Typed(*this, name, "bool");
  if (!flag) return std::unexpected(flag.error());
  return (*flag)->value->String() == "true";
}

Result<int> FlagSet::GetInt(std::string_view name) const {
  auto flag = Typed(*this, name, "int");
  if (!flag) return std::unexpected(flag.error());
  int v = 0;
  if (auto st = ParseInt((*flag)->value->String(), v); !st) return std::unexpected(st.error());
  return v;
}

Result<std::vector<std::string>> FlagSet::GetStringList(std::string_view name) const {
  auto flag = Typed(*this, name, "list");
  if (!flag) return std::unexpected(flag.error());
  std::string text = (*flag)->value->String();
  return ReadCSV(std::string_view(text).substr(1, text.size() - 2));
}

Status FlagSet::SetAnnotation(std::string_view name, std::string key,
                              std::vector<std::string> values) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return Failf("no such flag -{}", name);
  flag->annotations[std::move(key)] = std::move(values);
  return {};
}

std::vector<Flag*> FlagSet::Flags() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  if (sort_) {
    std::stable_sort(out.begin(), out.end(),
                     [](const Flag* a, const Flag* b) { return a->name < b->name; });
  }
  return out;
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

std::string FlagSet::FlagUsages() const {
  std::vector<std::string> heads;
  std::vector<std::string> tails;
  size_t max_len = 0;
  for (const Flag* flag : Flags()) {
    if (flag->hidden) continue;
    std::string line;
    if (!flag->shorthand.empty()) {
      line = fmt::format("  -{}, --{}", flag->shorthand, flag->name);
    } else {
      line = fmt::format("      --{}", flag->name);
    }
    auto [varname, usage] = UnquoteUsage(*flag);
    if (!varname.empty()) line += " " + varname;
    if (!flag->no_opt_def_val.empty()) {
      std::string type = flag->value ? flag->value->Type() : "";
      if (type == "string") {
        line += "[=\"" + flag->no_opt_def_val + "\"]";
      } else if (type == "bool") {
        if (flag->no_opt_def_val != "true") line += "[=" + flag->no_opt_def_val + "]";
      } else {
        line += "[=" + flag->no_opt_def_val + "]";
      }
    }
    max_len = std::max(max_len, line.size());
    std::string tail = usage;
    bool zero = flag->value->IsZeroDefault(flag->def_value);
    if (!zero) {
      if (flag->value && flag->value->Type() == "string") {
        tail += " (default " + gofmt::Quote(flag->def_value) + ")";
      } else {
        tail += " (default " + flag->def_value + ")";
      }
    }
    heads.push_back(std::move(line));
    tails.push_back(std::move(tail));
  }
  std::string out;
  for (size_t i = 0; i < heads.size(); ++i) {
    // The usage column starts three blanks after the longest head; continuation
    // lines of a multi-line usage are indented to it.
    std::string indent(max_len + 3, ' ');
    std::string tail;
    for (char c : tails[i]) {
      tail += c;
      if (c == '\n') tail += indent;
    }
    out += heads[i];
    out += std::string(max_len - heads[i].size() + 3, ' ');
    out += tail;
    out += '\n';
  }
  return out;
}

Status FlagSet::Parse(const std::vector<std::string>& in) {
  parsed_ = true;
  args_.clear();
  size_t i = 0;
  while (i < in.size()) {
    const std::string& s = in[i++];
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      if (!interspersed_) {
        args_.insert(args_.end(), in.begin() + static_cast<long>(i), in.end());
        break;
      }
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        args_.insert(args_.end(), in.begin() + static_cast<long>(i), in.end());
        break;
      }
      std::string_view name = std::string_view(s).substr(2);
      if (name.empty() || name[0] == '-' || name[0] == '=') {
        return Failf("bad flag syntax: {}", s);
      }
      std::optional<std::string_view> value;
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* flag = Lookup(name);
      if (flag == nullptr) {
        if (name == "help") return std::unexpected(HelpError());
        return Failf("unknown flag: --{}", name);
      }
      std::string v;
      if (value) {
        v = std::string(*value);
      } else if (!flag->no_opt_def_val.empty()) {
        v = flag->no_opt_def_val;
      } else if (i < in.size()) {
        v = in[i++];
      } else {
        return Failf("flag needs an argument: {}", s);
      }
      if (auto st = SetFlag(*flag, v, ShownName(*flag)); !st) return st;
      continue;
    }
    // One or more shorthands: "-abc", "-fvalue", "-f=value", "-f value".
    std::string_view shorthands = std::string_view(s).substr(1);
    while (!shorthands.empty()) {
      char c = shorthands[0];
      Flag* flag = ShorthandLookup(std::string_view(&c, 1));
      if (flag == nullptr) {
        if (c == 'h') return std::unexpected(HelpError());
        return Failf("unknown shorthand flag: {} in -{}", QuoteChar(c), shorthands);
      }
      std::string v;
      std::string_view rest = shorthands.substr(1);
      if (shorthands.size() > 2 && shorthands[1] == '=') {
        v = std::string(shorthands.substr(2));
        rest = {};
      } else if (!flag->no_opt_def_val.empty()) {
        v = flag->no_opt_def_val;
      } else if (shorthands.size() > 1) {
        v = std::string(shorthands.substr(1));
        rest = {};
      } else if (i < in.size()) {
        v = in[i++];
      } else {
        return Failf("flag needs an argument: {} in -{}", QuoteChar(c), shorthands);
      }
      if (auto st = SetFlag(*flag, v, ShownName(*flag)); !st) return st;
      shorthands = rest;
    }
  }
  return {};
}

Status FlagSet::ParseSingleDash(const std::vector<std::string>& in) {
  parsed_ = true;
  args_.clear();
  size_t i = 0;
  auto rest = [&](size_t from) {
    args_.assign(in.begin() + static_cast<long>(std::min(from, in.size())), in.end());
  };
  while (i < in.size()) {
    const std::string& s = in[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rest(i);
      return Failf("bad flag syntax: {}", s);
    }
    ++i;
    std::optional<std::string_view> value;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    Flag* flag = Lookup(name);
    if (flag == nullptr) {
      rest(i);
      if (name == "help" || name == "h") return std::unexpected(HelpError());
      return Failf("flag provided but not defined: -{}", name);
    }
    if (flag->IsBool()) {
      std::string v = value ? std::string(*value) : "true";
      if (!flag->value->Set(v)) {
        rest(i);
        if (value)
          return Failf("invalid boolean value {} for -{}: parse error", gofmt::Quote(v), name);
        return Failf("invalid boolean flag {}: parse error", name);
      }
    } else {
      std::string v;
      if (value) {
        v = std::string(*value);
      } else if (i < in.size()) {
        v = in[i++];
      } else {
        rest(i);
        return Failf("flag needs an argument: -{}", name);
      }
      if (auto st = flag->value->Set(v); !st) {
        rest(i);
        return Failf("invalid value {} for flag -{}: {}", gofmt::Quote(v), name, st.error().What());
      }
    }
    *flag->changed = true;
  }
  rest(i);
  return {};
}

std::shared_ptr<Flag> Wrap(const Flag& flag) {
  auto out = std::make_shared<Flag>();
  out->name = flag.name;
  out->shorthand = flag.shorthand.empty() && flag.name.size() == 1 ? flag.name : flag.shorthand;
  out->usage = flag.usage;
  out->def_value = flag.value ? flag.value->String() : flag.def_value;
  out->no_opt_def_val = flag.no_opt_def_val;
  out->deprecated = flag.deprecated;
  out->annotations = flag.annotations;
  out->value = flag.value;
  out->changed = flag.changed;
  return out;
}

}  // namespace zevo::cli
