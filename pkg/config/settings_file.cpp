#include "pkg/config/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "lib/yamljson/expansion.h"

namespace zevo::config {
namespace {

enum class Plain { kNull, kBool, kInt, kFloat, kText };

bool IsDigits(std::string_view s, std::string_view allowed) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c != '_' && allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Kind of an untagged plain scalar under the YAML 1.1 rules the settings
// files have always been read with.
Plain Resolve(std::string_view s) {
  static const std::set<std::string_view> kNull = {"", "~", "null", "Null", "NULL"};
  static const std::set<std::string_view> kBool = {
      "y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
      "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"};
  if (kNull.contains(s)) return Plain::kNull;
  if (kBool.contains(s)) return Plain::kBool;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.starts_with("0x") && IsDigits(body.substr(2), "0123456789abcdefABCDEF")) {
    return Plain::kInt;
  }
  if ((body.starts_with("0b")) && IsDigits(body.substr(2), "01")) return Plain::kInt;
  if ((body.starts_with("0o")) && IsDigits(body.substr(2), "01234567")) return Plain::kInt;
  if (!body.empty() && body[0] != '_' && IsDigits(body, "0123456789")) return Plain::kInt;
  if (body == ".inf" || body == ".Inf" || body == ".INF" || s == ".nan" || s == ".NaN" ||
      s == ".NAN") {
    return Plain::kFloat;
  }
  // Floats, exponent forms and sexagesimal numbers ("1:30").
  if (!body.empty() && ((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) {
    bool digit = false;
    for (char c : body) {
      if (c >= '0' && c <= '9') {
        digit = true;
      } else if (c != '.' && c != '_' && c != 'e' && c != 'E' && c != '+' && c != '-' && c != ':') {
        return Plain::kText;
      }
    }
    if (digit) return Plain::kFloat;
  }
  return Plain::kText;
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Whether the text can be written unquoted and read back as the same text.
bool PlainSafe(std::string_view s) {
  if (s.empty() || Resolve(s) != Plain::kText) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(s.front()) != std::string_view::npos) {
    return false;
  }
  if (s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) {
    return false;
  }
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return ValidUtf8(s);
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string Indent(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

}  // namespace

// ---- YamlValue ----

YamlValue YamlValue::Text(std::string text) {
  YamlValue v;
  v.scalar_ = PlainSafe(text) ? std::move(text) : Quoted(text);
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
        EmitSeqBody(out, indent);
      }
      break;
  }
}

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
      item.EmitMapBody(body, indent + 2);
      out += ' ' + body.substr(static_cast<std::size_t>(indent) + 2);
    } else if (item.kind_ == Kind::kSeq && !item.items_.empty()) {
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

// ---- YamlDecoder ----

namespace {

bool IsPlain(const YAML::Node& node) { return node.Tag() == "?" || node.Tag().empty(); }

std::string TagOf(const YAML::Node& node) {
  if (node.IsSequence()) return "!!seq";
  if (node.IsMap()) return "!!map";
  if (node.IsNull()) return "!!null";
  const std::string& tag = node.Tag();
  constexpr std::string_view kStd = "tag:yaml.org,2002:";
  if (tag.starts_with(kStd)) return "!!" + tag.substr(kStd.size());
  if (!IsPlain(node)) return "!!str";
  switch (Resolve(node.Scalar())) {
    case Plain::kNull:
      return "!!null";
    case Plain::kBool:
      return "!!bool";
    case Plain::kInt:
      return "!!int";
    case Plain::kFloat:
      return "!!float";
    case Plain::kText:
      break;
  }
  return "!!str";
}

bool IsNullValue(const YAML::Node& node) {
  return !node || node.IsNull() || TagOf(node) == "!!null";
}

}  // namespace

Error YamlDecoder::Mismatch(const YAML::Node& node, std::string_view into) const {
  std::string tag = TagOf(node);
  std::string shown = node.IsScalar() ? " `" + node.Scalar() + "`" : "";
  return Errorf("{}: line {}: cannot unmarshal {}{} into {}", path_, node.Mark().line + 1, tag,
                shown, into);
}

Status YamlDecoder::Mapping(
    const YAML::Node& node, std::string_view what,
    const std::function<Status(const std::string&, const YAML::Node&)>& field) const {
  if (IsNullValue(node)) return {};
  if (!node.IsMap()) return std::unexpected(Mismatch(node, what));
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;  // a key no record field can have
    if (auto s = field(entry.first.Scalar(), entry.second); !s) return s;
  }
  return {};
}

Status YamlDecoder::Text(const YAML::Node& node, std::optional<std::string>& out) const {
  if (IsNullValue(node)) {
    out.reset();
    return {};
  }
  if (!node.IsScalar()) return std::unexpected(Mismatch(node, "string"));
  out = node.Scalar();
  return {};
}

Status YamlDecoder::Text(const YAML::Node& node, std::string& out) const {
  std::optional<std::string> value;
  if (auto s = Text(node, value); !s) return s;
  out = value.value_or("");
  return {};
}

Status YamlDecoder::Int(const YAML::Node& node, std::optional<int64_t>& out) const {
  if (IsNullValue(node)) {
    out.reset();
    return {};
  }
  if (!node.IsScalar() || TagOf(node) != "!!int") return std::unexpected(Mismatch(node, "int"));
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
    body.remove_prefix(2);
  } else if (body.size() > 1 && body[0] == '0') {
    base = 8;
    body.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || ptr != body.data() + body.size() || magnitude > limit) {
    return std::unexpected(Mismatch(node, "int"));
  }
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {};
}

Status YamlDecoder::Int(const YAML::Node& node, int64_t& out) const {
  std::optional<int64_t> value;
  if (auto s = Int(node, value); !s) return s;
  out = value.value_or(0);
  return {};
}

Status YamlDecoder::Bool(const YAML::Node& node, std::optional<bool>& out) const {
  if (IsNullValue(node)) {
    out.reset();
    return {};
  }
  if (!node.IsScalar() || TagOf(node) != "!!bool") return std::unexpected(Mismatch(node, "bool"));
  static const std::set<std::string_view> kTrue = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                   "True", "TRUE", "on",  "On",  "ON"};
  out = kTrue.contains(node.Scalar());
  return {};
}

Status YamlDecoder::Bool(const YAML::Node& node, bool& out) const {
  std::optional<bool> value;
  if (auto s = Bool(node, value); !s) return s;
  out = value.value_or(false);
  return {};
}

Status YamlDecoder::Texts(const YAML::Node& node,
                          std::optional<std::vector<std::string>>& out) const {
  return Seq<std::string>(node, out, [this](const YAML::Node& n, std::string& v) -> Status {
    if (!IsNullValue(n) && !n.IsScalar()) return std::unexpected(Mismatch(n, "string"));
    return Text(n, v);
  });
}

// ---- files ----

Result<YAML::Node> ReadYamlFile(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return WrapFail(Errorf("open {}: {}", path, ErrnoText(errno)),
                    fmt::format("unable to read file {}", path));
  }
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return WrapFail(Errorf("read {}: {}", path, ErrnoText(err)),
                      fmt::format("unable to read file {}", path));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  try {
    YAML::Node node = YAML::Load(text);
    if (auto bounded = yamljson::CheckExpansion(node, yamljson::ExpansionBudget(text.size()));
        !bounded) {
      return WrapFail(Errorf("{}: {}", path, bounded.error().What()),
                      "unable to unmarshal zevo config file");
    }
    return node;
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.is_null() ? path : fmt::format("{}: line {}", path, e.mark.line + 1);
    return WrapFail(Errorf("{}: {}", where, e.msg), "unable to unmarshal zevo config file");
  }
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

Status CreateIfNotExists(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string dir = fs::path(path).parent_path().string();
  if (!dir.empty() && !fs::exists(dir, ec)) {
    if (auto s = fsutil::MakeDirs(dir, 0750); !s) {
      return WrapFail(s.error(), "unable to create directory");
    }
  }
  if (!fs::exists(path, ec) && !ec) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      return WrapFail(Errorf("open {}: {}", path, ErrnoText(errno)),
                      "unable to create config file");
    }
    ::close(fd);
  }
  return {};
}

// ---- names ----

namespace {

// Decodes one UTF-8 rune at `i`, advancing it; invalid bytes give U+FFFD.
char32_t NextRune(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t r = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  i += len;
  return r;
}

// The ASCII letter a rune folds to, or 0 when it folds to none.
char FoldToAscii(char32_t r) {
  if (r < 0x80) {
    char c = static_cast<char>(r);
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (r == 0x212A) return 'k';  // KELVIN SIGN
  if (r == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  return 0;
}

}  // namespace

std::function<bool(std::string_view)> CaseInsensitive(std::string_view name) {
  return [want = std::string(name)](std::string_view field) {
    // Field names are ASCII, so each rune of the name must fold to the
    // field's letter at the same place.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < want.size() && j < field.size()) {
      char32_t r = NextRune(want, i);
      char folded = FoldToAscii(r);
      char f = field[j++];
      if (f >= 'A' && f <= 'Z') f = static_cast<char>(f - 'A' + 'a');
      if (folded == 0 || folded != f) return false;
    }
    return i == want.size() && j == field.size();
  };
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t r = NextRune(text, i);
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

std::set<std::string> GetLowerCaseParameters(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(ToLower(n));
  return out;
}

Result<bool> ParseBool(std::string_view text) {
  static const std::set<std::string_view> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string_view> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (kTrue.contains(text)) return true;
  if (kFalse.contains(text)) return false;
  return Failf("parsing {} as a boolean: invalid syntax", gofmt::Quote(text));
}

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
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) {
    return Failf("parsing {} as an integer: value out of range", gofmt::Quote(text));
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::vector<std::string> ParameterNames(const std::map<std::string, std::string>& descriptions) {
  std::vector<std::string> names;
  for (const auto& [name, _] : descriptions) names.push_back(name);
  return names;
}

std::string FormatParameters(std::string_view heading,
                             const std::map<std::string, std::string>& descriptions) {
  std::string out = "\n" + std::string(heading) + ":\n";
  for (const auto& [name, description] : descriptions) {
    out += name + " - " + description + "\n";
  }
  return out;
}

Result<std::string> ComponentSettingsPath(const char* env_var, const std::string& context_dir,
                                          std::string_view relative) {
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
  if (!st && testingutil::filesystem::IsNotExist(st.error())) return {};
  return fs.Remove(path);
}

Status DeleteSettingsDirIfEmpty(testingutil::filesystem::Filesystem& fs, const std::string& path,
                                std::string_view what) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  auto st = fs.Stat(dir);
  if (!st) {
    if (testingutil::filesystem::IsNotExist(st.error())) return {};
    return std::unexpected(st.error());
  }
  auto file = fs.Open(dir);
  if (!file) return std::unexpected(file.error());
  auto entries = (*file)->Readdir(1);
  (void)(*file)->Close();
  if (!entries) return std::unexpected(entries.error());
  if (!entries->empty()) return {};
  klog::Infof(4, "Deleting the {} directory as well because its empty", what);
  return fs.Remove(dir);
}

}  // namespace zevo::config
