/*
 * Turns settings into YAML text and back, and gives the callers the paths, names and simple values
 * that go with settings files. For writing, a YamlValue tree is built bottom-up and Emit walks it
 * recursively into block style, which WriteYamlFile stores. For reading, ReadYamlFile parses the
 * text into a YamlNode, a read-only view of the parse tree, and YamlDecoder copies nodes into
 * typed fields or returns an error with path and line. Null or missing nodes count as unset, not
 * as errors. Deleting settings takes two calls in order: the file first, then its directory if
 * nothing else is left in it.
 */
#include "pkg/config/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "lib/base/strings.h"
#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "lib/yamljson/document.h"
#include "lib/yamljson/yamljson.h"

namespace zevo::config {
namespace {

std::string Indent(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

}  // namespace

// ---- YamlValue ----

YamlValue YamlValue::Text(std::string text) {
  YamlValue v;
  // The YAML 1.1 schema given here is the one TagOf uses on plain scalars, so writing and reading
  // judge a text by the same rules.
  v.scalar_ = yamljson::BlockScalar(text, yamljson::Schema::kYaml11);
  return v;
}
YamlValue YamlValue::Int(int64_t value) {
  YamlValue v;
  v.scalar_ = std::to_string(value);
  return v;
}
YamlValue YamlValue::Bool(bool value) {
  YamlValue v;
  v.scalar_ = value ? "true" : "false";
  return v;
}
YamlValue YamlValue::Seq() {
  YamlValue v;
  v.kind_ = Kind::kSeq;
  return v;
}
YamlValue YamlValue::Map() {
  YamlValue v;
  v.kind_ = Kind::kMap;
  return v;
}
// The child is stored by value, so it has to be filled before it is added; later changes to the
// caller's object don't show up here. Keys keep the order in which they were added, and a key
// added twice is written twice. Entries count for a map alone: the emitters ignore them for the
// other kinds.
YamlValue& YamlValue::Add(std::string key, YamlValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
  return *this;
}
YamlValue& YamlValue::Push(YamlValue value) {
  items_.push_back(std::move(value));
  return *this;
}

// Writes a value that follows "key:" or "- " on the same line (after a
// blank), or opens the nested block on the next lines.
void YamlValue::EmitInline(std::string& out, int indent) const {
  switch (kind_) {
    case Kind::kScalar:
      out += ' ' + scalar_ + '\n';
      break;
    case Kind::kMap:
      // An empty map needs the flow form, since a bare "key:" would read back as null.
      if (entries_.empty()) {
        out += " {}\n";
      } else {
        out += '\n';
        EmitMapBody(out, indent + 2);
      }
      break;
    case Kind::kSeq:
      if (items_.empty()) {
        out += " []\n";
      } else {
        out += '\n';
        // A sequence stays at the indent of its key, while a map moves in by two. With indent 0, a
        // key "hosts" gives "hosts:" and then "- a" below it in the same column.
        EmitSeqBody(out, indent);
      }
      break;
  }
}

// Emits one line or block per entry, each starting with exactly `indent` blanks; EmitSeqBody
// relies on that when it cuts them off. Keys go out unquoted, so they have to be valid plain YAML
// keys.
void YamlValue::EmitMapBody(std::string& out, int indent) const {
  for (const auto& [key, value] : entries_) {
    out += Indent(indent) + key + ':';
    value.EmitInline(out, indent);
  }
}

void YamlValue::EmitSeqBody(std::string& out, int indent) const {
  for (const auto& item : items_) {
    out += Indent(indent) + '-';
    if (item.kind_ == Kind::kMap && !item.entries_.empty()) {
      // The first key shares the line with the dash, the rest line up with it.
      std::string body;
      // The body is rendered two columns deeper, then its first indent + 2 blanks are cut because
      // the dash and a blank take their place. With indent 0, the entries a: 1 and b: 2 render as
      // "  a: 1" and "  b: 2" and end up as "- a: 1" and "  b: 2".
      item.EmitMapBody(body, indent + 2);
      out += ' ' + body.substr(static_cast<std::size_t>(indent) + 2);
    } else if (item.kind_ == Kind::kSeq && !item.items_.empty()) {
      // Same cut for a sequence inside a sequence: at indent 0 the items x and y become "- - x"
      // and "  - y".
      std::string body;
      item.EmitSeqBody(body, indent + 2);
      out += ' ' + body.substr(static_cast<std::size_t>(indent) + 2);
    } else {
      item.EmitInline(out, indent);
    }
  }
}

std::string YamlValue::Emit() const {
  std::string out;
  switch (kind_) {
    case Kind::kScalar:
      return scalar_ + '\n';
    case Kind::kMap:
      if (entries_.empty()) return "{}\n";
      EmitMapBody(out, 0);
      return out;
    case Kind::kSeq:
      if (items_.empty()) return "[]\n";
      EmitSeqBody(out, 0);
      return out;
  }
  return out;
}

// ---- YamlNode ----

struct YamlNode::Impl {
  yamljson::NodePtr node;  // null for a missing node
};

namespace {

using Kind = yamljson::Node::Kind;

// Gives the short tag that the decoder compares and error messages show. An explicit standard tag
// wins over the look of the text. The type is worked out from the text for the tag "?" alone; a
// scalar with some other tag is a string.
std::string TagOf(const yamljson::Node& node) {
  if (node.kind == Kind::kSequence) return "!!seq";
  if (node.kind == Kind::kMapping) return "!!map";
  if (node.kind == Kind::kNull) return "!!null";
  constexpr std::string_view kStd = "tag:yaml.org,2002:";
  if (node.tag.starts_with(kStd)) return "!!" + node.tag.substr(kStd.size());
  if (node.tag != "?") return "!!str";
  switch (yamljson::PlainScalarType(node.text, yamljson::Schema::kYaml11)) {
    case yamljson::ScalarType::kNull:
      return "!!null";
    case yamljson::ScalarType::kBool:
      return "!!bool";
    case yamljson::ScalarType::kInt:
      return "!!int";
    case yamljson::ScalarType::kFloat:
      return "!!float";
    case yamljson::ScalarType::kString:
      break;
  }
  return "!!str";
}

// Catches both a missing or null node and a scalar whose tag resolves to null, which IsNull alone
// doesn't see.
bool IsNullValue(const YamlNode& node) { return node.IsNull() || node.Tag() == "!!null"; }

}  // namespace

// Even a missing node gets an Impl, one with a null `node`, so the accessors check `node` and not
// `impl_`.
YamlNode::YamlNode() : impl_(std::make_shared<const Impl>()) {}

bool YamlNode::IsNull() const { return !impl_->node || impl_->node->kind == Kind::kNull; }
bool YamlNode::IsScalar() const { return impl_->node && impl_->node->kind == Kind::kScalar; }
bool YamlNode::IsSequence() const { return impl_->node && impl_->node->kind == Kind::kSequence; }
bool YamlNode::IsMap() const { return impl_->node && impl_->node->kind == Kind::kMapping; }

std::string YamlNode::Scalar() const { return IsScalar() ? impl_->node->text : std::string(); }

std::string YamlNode::Tag() const { return impl_->node ? TagOf(*impl_->node) : "!!null"; }

// The parser counts lines from 0, people from 1; 0 is left to mean a missing node.
int YamlNode::Line() const { return impl_->node ? static_cast<int>(impl_->node->line) + 1 : 0; }

std::vector<YamlNode> YamlNode::Items() const {
  std::vector<YamlNode> items;
  if (!IsSequence()) return items;
  for (const auto& n : impl_->node->items) {
    items.push_back(YamlNode(std::make_shared<const Impl>(Impl{n})));
  }
  return items;
}

std::vector<std::pair<std::string, YamlNode>> YamlNode::Entries() const {
  std::vector<std::pair<std::string, YamlNode>> entries;
  if (!IsMap()) return entries;
  for (const auto& [key, value] : impl_->node->entries) {
    if (key->kind != Kind::kScalar) continue;  // a key no record field can have
    entries.emplace_back(key->text, YamlNode(std::make_shared<const Impl>(Impl{value})));
  }
  return entries;
}

// Takes the first document of the text and drops the rest. Text without a document succeeds with a
// missing node, which the decoder treats as unset.
Result<YamlNode> ParseYaml(const std::string& text, const std::string& path) {
  auto documents = yamljson::ParseDocuments(text, true);
  if (!documents) {
    const auto& failure = documents.error();
    std::string where =
        failure.mark ? fmt::format("{}: line {}", path, failure.mark->line + 1) : path;
    return Failf("{}: {}", where, failure.message);
  }
  yamljson::NodePtr root = documents->empty() ? nullptr : documents->front();
  return YamlNode(std::make_shared<const YamlNode::Impl>(YamlNode::Impl{std::move(root)}));
}

// ---- YamlDecoder ----

Error YamlDecoder::Mismatch(const YamlNode& node, std::string_view into) const {
  std::string shown = node.IsScalar() ? " `" + node.Scalar() + "`" : "";
  return Errorf("{}: line {}: cannot unmarshal {}{} into {}", path_, node.Line(), node.Tag(), shown,
                into);
}

// Calls `field` for each entry and stops at the first error, so fields decoded before it keep
// their new values. A null node succeeds without a call and leaves the target as it was. An entry
// whose value is null still reaches `field`.
Status YamlDecoder::Mapping(
    const YamlNode& node, std::string_view what,
    const std::function<Status(const std::string&, const YamlNode&)>& field) const {
  if (IsNullValue(node)) return {};
  if (!node.IsMap()) return std::unexpected(Mismatch(node, what));
  for (const auto& [key, value] : node.Entries()) {
    if (auto s = field(key, value); !s) return s;
  }
  return {};
}

Status YamlDecoder::Text(const YamlNode& node, std::optional<std::string>& out) const {
  if (IsNullValue(node)) {
    out.reset();
    return {};
  }
  // The tag isn't checked, so an unquoted 12 is accepted and stored as the text "12".
  if (!node.IsScalar()) return std::unexpected(Mismatch(node, "string"));
  out = node.Scalar();
  return {};
}

Status YamlDecoder::Text(const YamlNode& node, std::string& out) const {
  std::optional<std::string> value;
  if (auto s = Text(node, value); !s) return s;
  out = value.value_or("");
  return {};
}

// Reads the sign, then the base prefix, then the digits as an unsigned magnitude. "1_000" gives
// 1000, "-0x10" gives -16, and "010" gives 8 because a leading zero means octal.
Status YamlDecoder::Int(const YamlNode& node, std::optional<int64_t>& out) const {
  if (IsNullValue(node)) {
    out.reset();
    return {};
  }
  if (!node.IsScalar() || node.Tag() != "!!int") return std::unexpected(Mismatch(node, "int"));
  std::string digits;
  for (char c : node.Scalar()) {
    if (c != '_') digits += c;
  }
  bool negative = false;
  std::string_view body = digits;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  if (body.starts_with("0x")) {
    base = 16;
    body.remove_prefix(2);
  } else if (body.starts_with("0b")) {
    base = 2;
    body.remove_prefix(2);
  } else if (body.starts_with("0o")) {
    base = 8;
    // The size test keeps a lone "0" decimal; stripping its only digit would leave from_chars
    // nothing to parse.
    body.remove_prefix(2);
  } else if (body.size() > 1 && body[0] == '0') {
    base = 8;
    body.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
  // The negative range reaches one further than the positive one: a magnitude of 2^63 is valid
  // only with a minus sign. Comparing `ptr` with the end also rejects text that was parsed just in
  // part, such as a digit too high for the base.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || ptr != body.data() + body.size() || magnitude > limit) {
    return std::unexpected(Mismatch(node, "int"));
  }
  // Negating while still unsigned wraps without undefined behaviour, so 2^63 becomes the smallest
  // int64_t.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {};
}

Status YamlDecoder::Int(const YamlNode& node, int64_t& out) const {
  std::optional<int64_t> value;
  if (auto s = Int(node, value); !s) return s;
  out = value.value_or(0);
  return {};
}

Status YamlDecoder::Bool(const YamlNode& node, std::optional<bool>& out) const {
  if (IsNullValue(node)) {
    out.reset();
    return {};
  }
  if (!node.IsScalar() || node.Tag() != "!!bool") return std::unexpected(Mismatch(node, "bool"));
  static const std::set<std::string_view> kTrue = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                   "True", "TRUE", "on",  "On",  "ON"};
  // The tag check above has already settled that this is a boolean, so a word outside the set is
  // false.
  out = kTrue.contains(node.Scalar());
  return {};
}

Status YamlDecoder::Bool(const YamlNode& node, bool& out) const {
  std::optional<bool> value;
  if (auto s = Bool(node, value); !s) return s;
  out = value.value_or(false);
  return {};
}

// A null item becomes an empty string through the plain string overload of Text; a nested map or
// sequence is a mismatch.
Status YamlDecoder::Texts(const YamlNode& node,
                          std::optional<std::vector<std::string>>& out) const {
  return Seq<std::string>(node, out, [this](const YamlNode& n, std::string& v) -> Status {
    if (!IsNullValue(n) && !n.IsScalar()) return std::unexpected(Mismatch(n, "string"));
    return Text(n, v);
  });
}

// ---- files ----

Result<YamlNode> ReadYamlFile(const std::string& path) {
  auto read = fsutil::ReadFile(path);
  if (!read) return WrapFail(read.error(), fmt::format("unable to read file {}", path));
  auto node = ParseYaml(*read, path);
  if (!node) return WrapFail(node.error(), "unable to unmarshal zevo config file");
  return node;
}

Status WriteYamlFile(const YamlValue& document, const std::string& path) {
  std::string text = document.Emit();
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto s = fsutil::MakeDirs(dir, 0750); !s) {
    return WrapFail(s.error(), "unable to create directory");
  }
  if (auto s = fsutil::WriteFileAtomic(path, text); !s) {
    return WrapFail(s.error(), fmt::format("unable to write config to file {}", path));
  }
  return {};
}

// Makes an empty file and leaves an existing one alone. A path without a directory part skips the
// directory step.
Status CreateIfNotExists(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string dir = fs::path(path).parent_path().string();
  if (!dir.empty() && !fs::exists(dir, ec)) {
    if (auto s = fsutil::MakeDirs(dir, 0750); !s) {
      return WrapFail(s.error(), "unable to create directory");
    }
  }
  // exists() returns false on failure too, so `ec` tells a missing file from a failed check.
  if (!fs::exists(path, ec) && !ec) {
    // Without O_TRUNC, a file that another process creates after the check keeps its content.
    fsutil::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
      return WrapFail(Errorf("open {}: {}", path, fsutil::ErrnoText(errno)),
                      "unable to create config file");
    }
  }
  return {};
}

// ---- names ----

std::function<bool(std::string_view)> CaseInsensitive(std::string_view name) {
  // The name is copied into the closure, so the predicate may outlive the view it was made from.
  return [want = std::string(name)](std::string_view field) { return EqualFold(want, field); };
}

// Lowers ASCII letters, plus the two characters beyond ASCII whose simple lowercase is an ASCII
// letter: the Kelvin sign (U+212A) and the dotted capital I (U+0130). Everything else is copied
// byte for byte, so "É" stays as it is.
std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    auto [r, size] = DecodeRune(text.substr(i));
    i += size;
    if (r >= 'A' && r <= 'Z') {
      out += static_cast<char>(r - 'A' + 'a');
    } else if (r == 0x212A) {
      out += 'k';
    } else if (r == 0x0130) {
      out += 'i';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Names that differ just in ASCII case collapse into one entry.
std::set<std::string> GetLowerCaseParameters(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(ToLower(n));
  return out;
}

// Accepts a different set of words than YamlDecoder::Bool: "1" and "t" work here, "yes" and "on"
// are errors.
Result<bool> ParseBool(std::string_view text) {
  static const std::set<std::string_view> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string_view> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (kTrue.contains(text)) return true;
  if (kFalse.contains(text)) return false;
  return Failf("parsing {} as a boolean: invalid syntax", gofmt::Quote(text));
}

// Decimal only, unlike YamlDecoder::Int: "010" gives 10, and "0x10" or "1_000" are syntax errors.
Result<int64_t> ParseInt(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return Failf("parsing {} as an integer: invalid syntax", gofmt::Quote(text));
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : body) {
    if (c < '0' || c > '9')
      return Failf("parsing {} as an integer: invalid syntax", gofmt::Quote(text));
    // Up to this bound, times ten plus a digit of 9 still fits in 64 bits. The loop goes on after
    // an overflow so that a later bad character is reported as a syntax error, not as out of
    // range.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) {
    return Failf("parsing {} as an integer: value out of range", gofmt::Quote(text));
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

Result<std::string> ComponentSettingsPath(const char* env_var, const std::string& context_dir,
                                          std::string_view relative) {
  // A variable that is set wins even when empty, and its value is returned as is, neither cleaned
  // nor joined to the context directory.
  if (const char* env = std::getenv(env_var)) return std::string(env);
  std::string base = context_dir;
  if (base.empty()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return Failf("getwd: {}", ec.message());
    base = cwd.string();
  }
  return testingutil::filesystem::CleanPath(base + "/" + std::string(relative));
}

Status DeleteSettingsFile(testingutil::filesystem::Filesystem& fs, const std::string& path) {
  auto st = fs.Stat(path);
  // A file that is already gone counts as deleted. Other Stat errors fall through to Remove, whose
  // result decides.
  if (!st && testingutil::filesystem::IsNotExist(st.error())) return {};
  return fs.Remove(path);
}

Status DeleteSettingsDirIfEmpty(testingutil::filesystem::Filesystem& fs, const std::string& path,
                                std::string_view what) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name such as "settings.yaml" has an empty parent, which stands for the current
  // directory.
  if (dir.empty()) dir = ".";
  auto st = fs.Stat(dir);
  if (!st) {
    if (testingutil::filesystem::IsNotExist(st.error())) return {};
    return std::unexpected(st.error());
  }
  auto file = fs.Open(dir);
  if (!file) return std::unexpected(file.error());
  // One entry is enough to prove the directory isn't empty. The handle is closed before the result
  // is looked at, so the early returns below don't leave it open.
  auto entries = (*file)->Readdir(1);
  (void)(*file)->Close();
  if (!entries) return std::unexpected(entries.error());
  if (!entries->empty()) return {};
  klog::Infof(4, "Deleting the {} directory as well because its empty", what);
  return fs.Remove(dir);
}

}  // namespace zevo::config
