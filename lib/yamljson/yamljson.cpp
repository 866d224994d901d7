#include "lib/yamljson/yamljson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>
#include <set>

#include <yaml-cpp/yaml.h>

#include "lib/base/strings.h"
#include "lib/yamljson/expansion.h"

namespace zevo::yamljson {
namespace {

using Json = nlohmann::ordered_json;

bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}
bool IsTrue(std::string_view s) { return s == "true" || s == "True" || s == "TRUE"; }
bool IsFalse(std::string_view s) { return s == "false" || s == "False" || s == "FALSE"; }

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsOct(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An integer of the core schema, as int64 or uint64 when it fits.
std::optional<Json> ResolveInt(std::string_view s) {
  int base = 10;
  bool negative = false;
  std::string_view digits = s;
  if (s.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
    if (!AllOf(digits, IsHex)) return std::nullopt;
  } else if (s.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
    if (!AllOf(digits, IsOct)) return std::nullopt;
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!AllOf(digits, IsDec)) return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range || ptr != digits.data() + digits.size()) {
    // Too large for 64 bits: a number all the same, as JSON would read it.
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return Json(negative ? -value : value);
  }
  if (!negative) {
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX))
      return Json(static_cast<std::int64_t>(magnitude));
    return Json(magnitude);
  }
  if (magnitude <= static_cast<std::uint64_t>(INT64_MAX))
    return Json(-static_cast<std::int64_t>(magnitude));
  if (magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1) return Json(INT64_MIN);
  return Json(-static_cast<double>(magnitude));
}

std::optional<Json> ResolveFloat(std::string_view s) {
  static const std::regex kFloat(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  static const std::regex kInf(R"([-+]?\.(inf|Inf|INF))");
  static const std::regex kNan(R"(\.(nan|NaN|NAN))");
  std::string text(s);
  if (std::regex_match(text, kFloat)) {
    double value = 0;
    std::string_view t = s;
    if (t.starts_with('+')) t.remove_prefix(1);
    std::from_chars(t.data(), t.data() + t.size(), value);
    return Json(value);
  }
  if (std::regex_match(text, kInf)) {
    return Json(s.starts_with('-') ? -INFINITY : INFINITY);
  }
  if (std::regex_match(text, kNan)) return Json(NAN);
  return std::nullopt;
}

bool HasDigitsOnly(std::string_view s, std::string_view allowed) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c != '_' && allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

ScalarType Yaml11Type(std::string_view s) {
  static const std::set<std::string_view> kNull = {"", "~", "null", "Null", "NULL"};
  static const std::set<std::string_view> kBool = {
      "y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
      "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"};
  if (kNull.contains(s)) return ScalarType::kNull;
  if (kBool.contains(s)) return ScalarType::kBool;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.starts_with("0x") && HasDigitsOnly(body.substr(2), "0123456789abcdefABCDEF")) {
    return ScalarType::kInt;
  }
  if (body.starts_with("0b") && HasDigitsOnly(body.substr(2), "01")) return ScalarType::kInt;
  if (body.starts_with("0o") && HasDigitsOnly(body.substr(2), "01234567")) {
    return ScalarType::kInt;
  }
  if (!body.empty() && body[0] != '_' && HasDigitsOnly(body, "0123456789")) {
    return ScalarType::kInt;
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF" || s == ".nan" || s == ".NaN" ||
      s == ".NAN") {
    return ScalarType::kFloat;
  }
  // Floats, exponent forms and sexagesimal numbers ("1:30").
  if (!body.empty() && ((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) {
    bool digit = false;
    for (char c : body) {
      if (c >= '0' && c <= '9') {
        digit = true;
      } else if (c != '.' && c != '_' && c != 'e' && c != 'E' && c != '+' && c != '-' && c != ':') {
        return ScalarType::kString;
      }
    }
    if (digit) return ScalarType::kFloat;
  }
  return ScalarType::kString;
}

struct Converter {
  ReadOptions options;
  std::size_t budget = 0;
  std::size_t produced = 0;

  Result<Json> Node(const YAML::Node& node) {
    if (++produced > budget) return Fail(std::string(kExpansionError));
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Json(nullptr);
      case YAML::NodeType::Scalar:
        return Scalar(node);
      case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const auto& item : node) {
          auto value = Node(item);
          if (!value) return value;
          list.push_back(std::move(*value));
        }
        return list;
      }
      case YAML::NodeType::Map: {
        Json object = Json::object();
        for (const auto& entry : node) {
          if (!entry.first.IsScalar()) {
            return Fail(Mark("mapping key is not a scalar", entry.first.Mark()));
          }
          const std::string& key = entry.first.Scalar();
          if (options.unique_keys && object.contains(key)) {
            return Fail(
                Mark("mapping key " + gofmt::Quote(key) + " already defined", entry.first.Mark()));
          }
          auto value = Node(entry.second);
          if (!value) return value;
          object[key] = std::move(*value);
        }
        return object;
      }
    }
    return Json(nullptr);
  }

  Result<Json> Scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    Json value;
    if (tag == "?") {
      value = ResolvePlainScalar(text);
    } else if (tag == "tag:yaml.org,2002:int") {
      auto v = ResolveInt(text);
      if (!v) return Fail(Mark("cannot read " + gofmt::Quote(text) + " as !!int", node.Mark()));
      value = *v;
    } else if (tag == "tag:yaml.org,2002:float") {
      auto v = ResolveFloat(text);
      if (!v) v = ResolveInt(text);
      if (!v) return Fail(Mark("cannot read " + gofmt::Quote(text) + " as !!float", node.Mark()));
      value = v->is_number() ? Json(v->get<double>()) : *v;
    } else if (tag == "tag:yaml.org,2002:bool") {
      if (IsTrue(text)) {
        value = true;
      } else if (IsFalse(text)) {
        value = false;
      } else {
        return Fail(Mark("cannot read " + gofmt::Quote(text) + " as !!bool", node.Mark()));
      }
    } else if (tag == "tag:yaml.org,2002:null") {
      value = nullptr;
    } else {
      // Quoted and block scalars ("!"), !!str and any other tag: text.
      value = text;
    }
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
      return Fail(Mark("JSON cannot hold the value " + gofmt::Quote(text), node.Mark()));
    }
    return value;
  }

  static std::string Mark(const std::string& what, const YAML::Mark& mark) {
    if (mark.is_null()) return what;
    return fmt::format("yaml: line {}, column {}: {}", mark.line + 1, mark.column + 1, what);
  }
};

bool NeedsQuotes(const std::string& text, const WriteOptions& options) {
  if (!ResolvePlainScalar(text).is_string()) return true;
  if (PlainScalarType(text, Schema::kYaml11) == ScalarType::kBool) return true;
  if (!options.quote_indicators) return false;
  // Leave the decision for text the emitter would write plain to the emitter;
  // these are what it may get wrong.
  return text.find_first_of(":#{}[],&*!|>'\"%@`\n") != std::string::npos || text.front() == ' ' ||
         text.back() == ' ' || text.front() == '-' || text.front() == '?';
}

void Emit(YAML::Emitter& out, const Json& json, const WriteOptions& options) {
  switch (json.type()) {
    case Json::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [key, value] : json.items()) {
        out << YAML::Key;
        if (NeedsQuotes(key, options)) out << YAML::DoubleQuoted;
        out << key << YAML::Value;
        Emit(out, value, options);
      }
      out << YAML::EndMap;
      break;
    case Json::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& value : json) Emit(out, value, options);
      out << YAML::EndSeq;
      break;
    case Json::value_t::string: {
      const auto& text = json.get_ref<const std::string&>();
      if (text.empty() || NeedsQuotes(text, options)) out << YAML::DoubleQuoted;
      out << text;
      break;
    }
    case Json::value_t::boolean:
      out << (json.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::null:
    case Json::value_t::discarded:
      out << YAML::Null;
      break;
    default:
      out << json.dump();
      break;
  }
}

// Whether `text` can be written as a JSON string.
bool WritableText(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// The JSON pointer of the first key or string in `json` that is not valid
// UTF-8; none when there is none.
template <class BasicJson>
std::optional<std::string> FindInvalidText(const BasicJson& json, const std::string& at) {
  if (json.is_string()) {
    if (!WritableText(json.template get_ref<const std::string&>())) return at.empty() ? "/" : at;
  } else if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      std::string escaped = key;
      for (std::size_t i = 0; (i = escaped.find_first_of("~/", i)) != std::string::npos; i += 2) {
        escaped.replace(i, 1, escaped[i] == '~' ? "~0" : "~1");
      }
      std::string path = at + "/" + escaped;
      if (!WritableText(key)) return path;
      if (auto found = FindInvalidText(value, path)) return found;
    }
  } else if (json.is_array()) {
    for (std::size_t i = 0; i < json.size(); ++i) {
      if (auto found = FindInvalidText(json[i], at + "/" + std::to_string(i))) return found;
    }
  }
  return std::nullopt;
}

template <class BasicJson>
Result<std::string> DumpChecked(const BasicJson& json, std::string_view what) {
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    // The pointer may itself hold the invalid bytes: it is shown quoted.
    if (auto at = FindInvalidText(json, "")) {
      return Failf("invalid UTF-8 in {} at {}", what, gofmt::Quote(*at));
    }
    return Failf("cannot write {} as JSON: {}", what, e.what());
  }
}

}  // namespace

Result<std::string> Dump(const nlohmann::json& json, std::string_view what) {
  return DumpChecked(json, what);
}

Result<std::string> Dump(const Json& json, std::string_view what) {
  return DumpChecked(json, what);
}

std::size_t ExpansionBudget(std::size_t source_size) {
  constexpr std::size_t kMost = 1'000'000;
  constexpr std::size_t kFactor = 100;
  std::size_t scaled = source_size > kMost / kFactor ? kMost : source_size * kFactor;
  constexpr std::size_t kLeast = 1024;
  return std::max({scaled, source_size, kLeast});
}

Status CheckExpansion(const YAML::Node& root, std::size_t budget) {
  // Depth-first with an explicit stack: nesting depth is the parser's to bound.
  std::vector<YAML::Node> pending{root};
  std::size_t visited = 0;
  while (!pending.empty()) {
    YAML::Node node = std::move(pending.back());
    pending.pop_back();
    if (++visited > budget) return Fail(std::string(kExpansionError));
    if (node.IsSequence()) {
      for (const auto& item : node) pending.push_back(item);
    } else if (node.IsMap()) {
      for (const auto& entry : node) {
        pending.push_back(entry.first);
        pending.push_back(entry.second);
      }
    }
  }
  return {};
}

Json ResolvePlainScalar(std::string_view text) {
  if (IsNull(text)) return nullptr;
  if (IsTrue(text)) return true;
  if (IsFalse(text)) return false;
  if (auto v = ResolveInt(text)) return *v;
  if (auto v = ResolveFloat(text)) return *v;
  return std::string(text);
}

ScalarType PlainScalarType(std::string_view text, Schema schema) {
  if (schema == Schema::kYaml11) return Yaml11Type(text);
  Json value = ResolvePlainScalar(text);
  if (value.is_null()) return ScalarType::kNull;
  if (value.is_boolean()) return ScalarType::kBool;
  if (value.is_number_float()) return ScalarType::kFloat;
  if (value.is_number()) return ScalarType::kInt;
  return ScalarType::kString;
}

namespace {

// Whether the text can be written unquoted and read back as the same text.
bool PlainSafe(std::string_view s, Schema schema) {
  if (s.empty() || PlainScalarType(s, schema) != ScalarType::kString) return false;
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

std::string ParseError(const YAML::Exception& e) {
  if (e.mark.is_null()) return "yaml: " + e.msg;
  return fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
}

}  // namespace

std::string BlockScalar(std::string_view text, Schema schema) {
  if (PlainSafe(text, schema)) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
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

Result<Json> ToJSON(std::string_view yaml, const ReadOptions& options) {
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    Converter converter{.options = options, .budget = ExpansionBudget(yaml.size())};
    return converter.Node(root);
  } catch (const YAML::Exception& e) {
    return Fail(ParseError(e));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::vector<Json>> ToJSONDocuments(std::string_view yaml, const ReadOptions& options) {
  try {
    std::vector<Json> documents;
    Converter converter{.options = options, .budget = ExpansionBudget(yaml.size())};
    for (const YAML::Node& root : YAML::LoadAll(std::string(yaml))) {
      auto json = converter.Node(root);
      if (!json) return std::unexpected(json.error());
      documents.push_back(std::move(*json));
    }
    return documents;
  } catch (const YAML::Exception& e) {
    return Fail(ParseError(e));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> ToJSONText(std::string_view yaml, const ReadOptions& options) {
  auto json = ToJSON(yaml, options);
  if (!json) return std::unexpected(json.error());
  return Dump(*json, "the document");
}

std::string FromJSON(const Json& json, const WriteOptions& options) {
  YAML::Emitter out;
  Emit(out, json, options);
  std::string text = out.c_str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

}  // namespace zevo::yamljson
