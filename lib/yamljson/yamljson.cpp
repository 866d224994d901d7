#include "lib/yamljson/yamljson.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>

#include "lib/base/strings.h"
#include "lib/yamljson/document.h"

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

std::size_t CountDigits(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && IsDec(s[i])) ++i;
  return i - from;
}

// Whether a decimal number out of the range of a double is too large (as
// opposed to too small): the power of ten of its leading digit is positive.
// `s` matches the float pattern of the core schema, sign excluded.
bool Overflows(std::string_view s) {
  std::size_t i = 0;
  long long power = 0;
  std::size_t whole = CountDigits(s, 0);
  std::string_view digits = s.substr(0, whole);
  std::size_t leading = digits.find_first_not_of('0');
  if (leading != std::string_view::npos) {
    power = static_cast<long long>(whole - leading);
  } else {
    i = whole;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t zeros = 0;
      while (i + zeros < s.size() && s[i + zeros] == '0') ++zeros;
      power = -static_cast<long long>(zeros);
    }
  }
  std::size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exponent = s.substr(e + 1);
    bool negative = exponent.starts_with('-');
    if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
    long long value = 0;
    for (char c : exponent) value = std::min<long long>(value * 10 + (c - '0'), 1'000'000'000);
    power += negative ? -value : value;
  }
  return power > 0;
}

// The value of a text of the core float pattern; none when it is beyond the
// range of a double (such a text reads as text, as the other readers of
// these files take it). Too small a value is zero.
std::optional<double> DecimalValue(std::string_view s) {
  bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (Overflows(s)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t whole = CountDigits(s, i);
  i += whole;
  if (whole == 0) {
    if (i >= s.size() || s[i] != '.') return false;
    std::size_t fraction = CountDigits(s, ++i);
    if (fraction == 0) return false;
    i += fraction;
  } else if (i < s.size() && s[i] == '.') {
    i += CountDigits(s, i + 1) + 1;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exponent = CountDigits(s, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == s.size();
}

// An integer of the core schema, as int64 or uint64 when it fits, else as a
// double; none when it is no integer or beyond the range of a double.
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
    std::optional<double> value;
    if (base == 10) {
      value = DecimalValue(digits);
    } else {
      double sum = 0;
      for (char c : digits) {
        sum = sum * base + (IsDec(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      if (std::isfinite(sum)) value = sum;
    }
    if (!value) return std::nullopt;
    return Json(negative ? -*value : *value);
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
  if (IsCoreFloat(s)) {
    auto value = DecimalValue(s);
    if (!value) return std::nullopt;
    return Json(*value);
  }
  std::string_view body = s;
  if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return Json(s.starts_with('-') ? -INFINITY : INFINITY);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Json(NAN);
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

std::string Located(std::string_view what, std::size_t line, std::size_t column) {
  return fmt::format("yaml: line {}, column {}: {}", line + 1, column + 1, what);
}

std::string ParseError(const ParseFailure& failure) {
  if (failure.message == kExpansionError) return failure.message;
  if (!failure.mark) return "yaml: " + failure.message;
  return Located(failure.message, failure.mark->line, failure.mark->column);
}

struct Converter {
  ReadOptions options;

  Result<Json> Convert(const Node& node) {
    switch (node.kind) {
      case Node::Kind::kNull:
        return Json(nullptr);
      case Node::Kind::kScalar:
        return Scalar(node);
      case Node::Kind::kSequence: {
        Json list = Json::array();
        auto& items = list.get_ref<Json::array_t&>();
        items.reserve(node.items.size());
        for (const auto& item : node.items) {
          auto value = Convert(*item);
          if (!value) return value;
          items.push_back(std::move(*value));
        }
        return list;
      }
      case Node::Kind::kMapping:
        return Mapping(node);
    }
    return Json(nullptr);
  }

  Result<Json> Mapping(const Node& node) {
    Json object = Json::object();
    // Appended to directly: the ordered map's own insert searches it from the
    // start, which a mapping of many keys would make quadratic.
    auto& entries = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    entries.reserve(node.entries.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    for (const auto& [key, value] : node.entries) {
      if (key->kind != Node::Kind::kScalar) {
        return Fail(Located("mapping key is not a scalar", key->line, key->column));
      }
      auto [at, fresh] = seen.emplace(key->text, entries.size());
      if (!fresh && options.unique_keys) {
        return Fail(Located("mapping key " + gofmt::Quote(key->text) + " already defined",
                            key->line, key->column));
      }
      auto converted = Convert(*value);
      if (!converted) return converted;
      if (fresh) {
        entries.emplace_back(key->text, std::move(*converted));
      } else {
        entries[at->second].second = std::move(*converted);
      }
    }
    return object;
  }

  Result<Json> Scalar(const Node& node) {
    const std::string& tag = node.tag;
    const std::string& text = node.text;
    Json value;
    auto fail = [&](std::string_view as) {
      return Fail(Located(fmt::format("cannot read {} as {}", gofmt::Quote(text), as), node.line,
                          node.column));
    };
    if (tag == "?") {
      value = ResolvePlainScalar(text);
    } else if (tag == "tag:yaml.org,2002:int") {
      auto v = ResolveInt(text);
      if (!v) return fail("!!int");
      value = std::move(*v);
    } else if (tag == "tag:yaml.org,2002:float") {
      auto v = ResolveFloat(text);
      if (!v) v = ResolveInt(text);
      if (!v) return fail("!!float");
      value = v->is_number() ? Json(v->get<double>()) : *v;
    } else if (tag == "tag:yaml.org,2002:bool") {
      if (IsTrue(text)) {
        value = true;
      } else if (IsFalse(text)) {
        value = false;
      } else {
        return fail("!!bool");
      }
    } else if (tag == "tag:yaml.org,2002:null") {
      value = nullptr;
    } else {
      // Quoted and block scalars ("!"), !!str and any other tag: text.
      value = text;
    }
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
      return Fail(
          Located("JSON cannot hold the value " + gofmt::Quote(text), node.line, node.column));
    }
    return value;
  }
};

// ---- writing ----

// Whether libyaml's emitter writes the character as itself in a plain
// scalar (and YAML readers read it back so): printable, no line break, no
// byte order mark; four-byte characters it escapes.
bool PlainCharacter(char32_t c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF);
}

// Whether the (valid UTF-8) text may be written as a plain scalar of a block
// collection: what libyaml's emitter would write plain, less what an older
// reader would misread (tabs).
bool PlainWritable(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (std::string_view("#,[]{}&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if ((s.front() == '-' || s.front() == '?' || s.front() == ':') &&
      (s.size() == 1 || s[1] == ' ')) {
    return false;
  }
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (s[i] == '#' && i > 0 && s[i - 1] == ' ') return false;
    auto [rune, size] = DecodeRune(s.substr(i));
    if (!PlainCharacter(rune)) return false;
    i += size;
  }
  return true;
}

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, as YAML can hold only Unicode text.
std::string ValidText(std::string_view s) {
  if (ValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    if (rune == kRuneError && size == 1) {
      out += "\xef\xbf\xbd";
    } else {
      out.append(s.substr(0, size));
    }
    s.remove_prefix(size);
  }
  return out;
}

bool NeedsQuotes(const std::string& text, const WriteOptions& options) {
  if (!ResolvePlainScalar(text).is_string()) return true;
  if (PlainScalarType(text, Schema::kYaml11) == ScalarType::kBool) return true;
  if (!PlainWritable(text)) return true;
  if (!options.quote_indicators) return false;
  return text.find_first_of(":#{}[],&*!|>'\"%@`\n") != std::string::npos || text.front() == '-' ||
         text.front() == '?';
}

int AppendOutput(void* data, unsigned char* buffer, std::size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

class Emitter {
 public:
  explicit Emitter(const WriteOptions& options) : options_(options) {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    initialized_ = true;
    yaml_emitter_set_output(&emitter_, AppendOutput, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
  }
  ~Emitter() {
    if (initialized_) yaml_emitter_delete(&emitter_);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // The document, or none when libyaml failed.
  std::optional<std::string> Document(const Json& json) {
    yaml_event_t event;
    Put(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING), event);
    Put(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1), event);
    Value(json);
    Put(yaml_document_end_event_initialize(&event, 1), event);
    Put(yaml_stream_end_event_initialize(&event), event);
    if (ok_) yaml_emitter_flush(&emitter_);
    if (!ok_) return std::nullopt;
    return std::move(out_);
  }

 private:
  // Emits an event that `made` tells was initialised; the emitter frees it.
  void Put(int made, yaml_event_t& event) {
    if (!ok_) {
      if (made) yaml_event_delete(&event);
      return;
    }
    ok_ = made && yaml_emitter_emit(&emitter_, &event);
  }

  void Scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t event;
    auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    Put(yaml_scalar_event_initialize(&event, nullptr, nullptr, value, static_cast<int>(text.size()),
                                     1, 1, style),
        event);
  }

  void Text(const std::string& raw) {
    std::string text = ValidText(raw);
    bool quoted = text.empty() || NeedsQuotes(text, options_);
    Scalar(text, quoted ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_PLAIN_SCALAR_STYLE);
  }

  void Value(const Json& json) {
    yaml_event_t event;
    switch (json.type()) {
      case Json::value_t::object:
        Put(yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1,
                                                YAML_BLOCK_MAPPING_STYLE),
            event);
        for (const auto& [key, value] : json.items()) {
          Text(key);
          Value(value);
        }
        Put(yaml_mapping_end_event_initialize(&event), event);
        break;
      case Json::value_t::array:
        Put(yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                                 YAML_BLOCK_SEQUENCE_STYLE),
            event);
        for (const auto& value : json) Value(value);
        Put(yaml_sequence_end_event_initialize(&event), event);
        break;
      case Json::value_t::string:
        Text(json.get_ref<const std::string&>());
        break;
      case Json::value_t::boolean:
        Scalar(json.get<bool>() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
        break;
      case Json::value_t::null:
      case Json::value_t::discarded:
        Scalar("~", YAML_PLAIN_SCALAR_STYLE);
        break;
      default:
        Scalar(json.dump(), YAML_PLAIN_SCALAR_STYLE);
        break;
    }
  }

  const WriteOptions& options_;
  yaml_emitter_t emitter_{};
  bool initialized_ = false;
  bool ok_ = false;
  std::string out_;
};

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

// Whether a YAML reader reads the character as itself inside a scalar
// written raw: printable, and no line break (libyaml's reader refuses the
// C1 controls, and takes NEL, U+2028 and U+2029 for line breaks).
bool RawCharacter(char32_t c) {
  return (c >= 0x20 && c != 0x7F && c < 0x80) ||
         (c >= 0xA0 && c <= 0xFFFD && c != 0x2028 && c != 0x2029 && c != 0xFEFF) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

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
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    if ((rune == kRuneError && size == 1) || !RawCharacter(rune)) return false;
    s.remove_prefix(size);
  }
  return true;
}

}  // namespace

std::string BlockScalar(std::string_view text, Schema schema) {
  if (PlainSafe(text, schema)) return std::string(text);
  std::string out = "\"";
  while (!text.empty()) {
    auto [rune, size] = DecodeRune(text);
    std::string_view character = text.substr(0, size);
    text.remove_prefix(size);
    switch (rune) {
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
        if (rune == kRuneError && size == 1) {
          // Not UTF-8: YAML holds only Unicode text.
          out += "\xef\xbf\xbd";
        } else if (RawCharacter(rune)) {
          out += character;
        } else if (rune <= 0xFF) {
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(rune));
        } else {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(rune));
        }
    }
  }
  out += '"';
  return out;
}

Result<Json> ToJSON(std::string_view yaml, const ReadOptions& options) {
  try {
    auto documents = ParseDocuments(yaml, true);
    if (!documents) return Fail(ParseError(documents.error()));
    if (documents->empty()) return Json(nullptr);
    return Converter{.options = options}.Convert(*documents->front());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::vector<Json>> ToJSONDocuments(std::string_view yaml, const ReadOptions& options) {
  try {
    auto documents = ParseDocuments(yaml, false);
    if (!documents) return Fail(ParseError(documents.error()));
    std::vector<Json> converted;
    Converter converter{.options = options};
    for (const NodePtr& root : *documents) {
      auto json = converter.Convert(*root);
      if (!json) return std::unexpected(json.error());
      converted.push_back(std::move(*json));
    }
    return converted;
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
  auto text = Emitter(options).Document(json);
  // libyaml fails only when out of memory; JSON is YAML too.
  if (!text) return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!text->empty() && text->back() != '\n') *text += '\n';
  return std::move(*text);
}

}  // namespace zevo::yamljson
