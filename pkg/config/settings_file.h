// What the three settings files (local component configuration, devfile
// environment file, global preferences) share: reading a YAML file into a
// settings record, writing a record back as block-style YAML, creating the
// file and its directory, and the parsing of parameter names and values.
// The records' fields are listed once, in field tables (field_table.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::config {

// A YAML value to be written: a scalar, a sequence or a mapping whose keys
// keep the order in which they were added.
class YamlValue {
 public:
  static YamlValue Text(std::string text);
  static YamlValue Int(int64_t value);
  static YamlValue Bool(bool value);
  static YamlValue Seq();
  static YamlValue Map();

  // Appends an entry to a mapping / an item to a sequence; returns *this.
  YamlValue& Add(std::string key, YamlValue value);
  YamlValue& Push(YamlValue value);

  // The document in block style: nested mappings indented by two spaces,
  // sequence items as "- " at the indentation of their key, empty collections
  // as "{}" and "[]", texts that would read as anything but text quoted.
  std::string Emit() const;
  // Whether a mapping or sequence has no entries.
  bool Empty() const { return entries_.empty() && items_.empty(); }

 private:
  enum class Kind { kScalar, kSeq, kMap };
  void EmitMapBody(std::string& out, int indent) const;
  void EmitSeqBody(std::string& out, int indent) const;
  void EmitInline(std::string& out, int indent) const;

  Kind kind_ = Kind::kScalar;
  std::string scalar_;  // already in its written form
  std::vector<YamlValue> items_;
  std::vector<std::pair<std::string, YamlValue>> entries_;
};

// A node of a parsed YAML document, as the settings readers see it. The
// parser stays behind this type, so that headers that read settings need no
// YAML library. Copying is cheap: nodes are shared.
class YamlNode {
 public:
  // A missing node (IsNull).
  YamlNode();

  // Missing, or the null value of the parser ("~", "null", empty).
  bool IsNull() const;
  bool IsScalar() const;
  bool IsSequence() const;
  bool IsMap() const;
  // The text of a scalar; "" for anything else.
  std::string Scalar() const;
  // The resolved tag as the error messages name it: "!!str", "!!int",
  // "!!float", "!!bool", "!!null", "!!seq", "!!map" (or an explicit tag).
  std::string Tag() const;
  // The 1-based line the node starts on.
  int Line() const;
  // The items of a sequence, in file order; none for anything else.
  std::vector<YamlNode> Items() const;
  // The entries of a mapping whose keys are scalars, in file order; none for
  // anything else.
  std::vector<std::pair<std::string, YamlNode>> Entries() const;

 private:
  friend Result<YamlNode> ParseYaml(const std::string& text, const std::string& path);
  struct Impl;
  explicit YamlNode(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Parses one YAML document, bounding how far aliases may expand it; `path`
// names the file in the errors ("<path>: line N: <reason>").
Result<YamlNode> ParseYaml(const std::string& text, const std::string& path);

// Reads typed values out of a parsed document. Every failure names the file
// and the line of the offending value, as "<file>: line N: cannot unmarshal
// !!str `abc` into int".
class YamlDecoder {
 public:
  explicit YamlDecoder(std::string path) : path_(std::move(path)) {}

  // Calls `field` for each key of a mapping, in file order; a null value
  // calls nothing. `what` names the target in the error for a non-mapping.
  Status Mapping(
      const YamlNode& node, std::string_view what,
      const std::function<Status(const std::string& key, const YamlNode& value)>& field) const;
  // A scalar of any kind read as text; null gives nullopt.
  Status Text(const YamlNode& node, std::optional<std::string>& out) const;
  // Like Text, null giving the empty text.
  Status Text(const YamlNode& node, std::string& out) const;
  Status Int(const YamlNode& node, std::optional<int64_t>& out) const;
  Status Int(const YamlNode& node, int64_t& out) const;
  Status Bool(const YamlNode& node, std::optional<bool>& out) const;
  Status Bool(const YamlNode& node, bool& out) const;
  // A sequence read item by item; null gives nullopt.
  template <class T>
  Status Seq(const YamlNode& node, std::optional<std::vector<T>>& out,
             const std::function<Status(const YamlNode&, T&)>& item) const {
    if (node.IsNull()) {
      out.reset();
      return {};
    }
    if (!node.IsSequence()) return std::unexpected(Mismatch(node, "[]" + TypeName<T>()));
    std::vector<T> values;
    for (const auto& n : node.Items()) {
      T value{};
      if (auto s = item(n, value); !s) return s;
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
  }
  Status Texts(const YamlNode& node, std::optional<std::vector<std::string>>& out) const;

  Error Mismatch(const YamlNode& node, std::string_view into) const;

 private:
  template <class T>
  static std::string TypeName() {
    if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else {
      return "struct";
    }
  }
  std::string path_;
};

// A settings record that can be read from and written to a settings file.
template <class R>
concept SettingsRecord = requires(R r, const R cr, const YamlNode& n, const YamlDecoder& d) {
  { r.Decode(n, d) } -> std::same_as<Status>;
  { cr.Encode() } -> std::same_as<YamlValue>;
};

// Reads and parses the whole file: "unable to read file <path>" or "unable
// to unmarshal zevo config file" wrapped around the cause.
Result<YamlNode> ReadYamlFile(const std::string& path);
// Writes `document` atomically to `path`, creating its directory first
// (mode 0750 less the umask); a new file gets 0666 less the umask, an existing
// one keeps its mode. The old file stays intact when anything fails.
Status WriteYamlFile(const YamlValue& document, const std::string& path);

// Reads the YAML file into `record`; keys missing from the file leave the
// record's values as they were, unknown keys are ignored, a value of the
// wrong kind fails naming the file and line.
template <SettingsRecord R>
Status GetFromFile(R& record, const std::string& path) {
  auto doc = ReadYamlFile(path);
  if (!doc) return std::unexpected(doc.error());
  YamlDecoder decoder(path);
  if (auto s = record.Decode(*doc, decoder); !s) {
    return WrapFail(s.error(), "unable to unmarshal zevo config file");
  }
  return {};
}

// Writes `record` as YAML to `path` (see WriteYamlFile).
template <SettingsRecord R>
Status WriteToFile(const R& record, const std::string& path) {
  return WriteYamlFile(record.Encode(), path);
}

// Creates the file's directory (0750 less the umask, with missing parents)
// and the empty file (0666 less the umask) when they do not exist.
Status CreateIfNotExists(const std::string& path);

// Where a component's settings file is: the file the environment variable
// `env_var` names when set, else `relative` below `context_dir` (the current
// directory when empty), cleaned.
Result<std::string> ComponentSettingsPath(const char* env_var, const std::string& context_dir,
                                          std::string_view relative);
// Removes the settings file; a file that does not exist is no failure.
Status DeleteSettingsFile(testingutil::filesystem::Filesystem& fs, const std::string& path);
// Removes the settings file's directory when it holds nothing more; a
// directory that does not exist is no failure. `what` names the directory in
// the diagnostic ("config", "env").
Status DeleteSettingsDirIfEmpty(testingutil::filesystem::Filesystem& fs, const std::string& path,
                                std::string_view what);

// A test that is true for a field name equal to `name` ignoring letter case
// (simple Unicode case folding).
std::function<bool(std::string_view)> CaseInsensitive(std::string_view name);

// The names in lower case.
std::set<std::string> GetLowerCaseParameters(const std::vector<std::string>& names);

// Lower case as the parameter tables use it (Unicode simple mappings for the
// letters that can fold into ASCII ones, ASCII otherwise).
std::string ToLower(std::string_view text);

// Boolean text as parameters take it: "1", "t", "T", "true", "TRUE", "True"
// and the false counterparts; else `parsing "<text>" as a boolean: invalid
// syntax`.
Result<bool> ParseBool(std::string_view text);
// A decimal integer with an optional sign; else `parsing "<text>" as an
// integer: invalid syntax` or `...: value out of range`.
Result<int64_t> ParseInt(std::string_view text);

}  // namespace zevo::config
