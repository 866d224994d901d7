/*
 * Turns the text of label and field selectors into lists of requirements and tests JSON against
 * them. Parsing does all the validation and stops at the first error, so matching cannot report
 * one. Requirements are joined by "and", and an empty list therefore matches everything. Label
 * selectors are split at top-level commas and then read term by term; field selectors are
 * unescaped and split in one pass, and their paths are resolved through FieldValue. Requirements
 * own copies of their strings, so a selector may outlive the text it came from.
 */
#include "pkg/testingutil/fakecluster/selectors.h"

#include <cctype>

#include "lib/base/strings.h"

namespace zevo::testingutil::fakecluster {
namespace {

// The cast matters because std::isalnum is undefined for negative char values, which non-ASCII
// bytes can have. The slash is allowed for prefixed keys such as "app.kubernetes.io/name".
bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
         c == '/';
}

// The empty key is refused, which makes a term such as "=x" an error.
bool ValidKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!IsKeyChar(c)) return false;
  }
  return true;
}

// Unlike a key, a value may be empty, so "a=" is accepted and asks for a label with empty text. A
// slash is not allowed.
bool ValidValue(std::string_view value) {
  for (char c : value) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// Splits at commas that are not inside parentheses.
Result<std::vector<std::string_view>> SplitTop(std::string_view text) {
  // The parts are views into the text, which must outlive them. "a in (b,c),d" gives "a in (b,c)"
  // and "d".
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      // Depth never goes past one, because value sets do not nest.
      if (++depth > 1) return Failf("unable to parse requirement: unexpected \"(\"");
    } else if (text[i] == ')') {
      if (--depth < 0) return Failf("unable to parse requirement: unexpected \")\"");
    } else if (text[i] == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return Failf("unable to parse requirement: missing \")\"");
  // The rest is added even when empty, so "a," gives a second, empty part that Parse then refuses.
  parts.push_back(text.substr(start));
  return parts;
}

// Reads the "(b,c)" after in or notin; the whole term is passed only for the error message.
// Duplicates collapse in the set, and "()" gives a set holding one empty string, not an empty set.
Result<std::set<std::string>> ParseSet(std::string_view rest, std::string_view whole) {
  rest = TrimSpace(rest);
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') {
    return Failf("unable to parse requirement: found '{}', expected: '('", whole);
  }
  rest = rest.substr(1, rest.size() - 2);
  std::set<std::string> values;
  std::size_t start = 0;
  // Runs one step past the last character so that the end closes the final value just as a comma
  // does.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == ',') {
      std::string_view v = TrimSpace(rest.substr(start, i - start));
      if (!ValidValue(v)) return Failf("invalid label value: {}", gofmt::Quote(v));
      values.emplace(v);
      start = i + 1;
    }
  }
  return values;
}

}  // namespace

Result<LabelSelector> LabelSelector::Parse(std::string_view text) {
  LabelSelector selector;
  if (TrimSpace(text).empty()) return selector;
  auto parts = SplitTop(text);
  if (!parts) return std::unexpected(parts.error());
  for (std::string_view raw : *parts) {
    std::string_view part = TrimSpace(raw);
    if (part.empty()) return Failf("found '', expected: identifier");
    Requirement req;
    // The operator tests go from special to general, since "=" also occurs inside "!=" and "==".
    // Searching for "=" first would read "a!=b" as key "a!" and "a==b" as value "=b".
    if (part.front() == '!') {
      req.key = std::string(TrimSpace(part.substr(1)));
      req.op = Op::kNotExists;
    } else if (auto pos = part.find("!="); pos != std::string_view::npos) {
      req.key = std::string(TrimSpace(part.substr(0, pos)));
      req.op = Op::kNotEquals;
      req.values.emplace(TrimSpace(part.substr(pos + 2)));
    } else if (auto pos = part.find("=="); pos != std::string_view::npos) {
      req.key = std::string(TrimSpace(part.substr(0, pos)));
      req.op = Op::kEquals;
      req.values.emplace(TrimSpace(part.substr(pos + 2)));
    } else if (auto pos = part.find('='); pos != std::string_view::npos) {
      req.key = std::string(TrimSpace(part.substr(0, pos)));
      req.op = Op::kEquals;
      req.values.emplace(TrimSpace(part.substr(pos + 1)));
    } else {
      // "key", "key in (...)" or "key notin (...)".
      std::size_t end = 0;
      while (end < part.size() && IsKeyChar(part[end])) ++end;
      // The key is the longest run of key characters, so the operator word must be set off from
      // it, by a space for example.
      req.key = std::string(part.substr(0, end));
      std::string_view rest = TrimSpace(part.substr(end));
      if (rest.empty()) {
        req.op = Op::kExists;
      } else if (rest.starts_with("notin") && (rest.size() == 5 || !IsKeyChar(rest[5]))) {
        // The check of the next character accepts "a notin(b)" but not "a notinx (b)", where the
        // word merely begins with the operator.
        req.op = Op::kNotIn;
        auto values = ParseSet(rest.substr(5), part);
        if (!values) return std::unexpected(values.error());
        req.values = std::move(*values);
      } else if (rest.starts_with("in") && (rest.size() == 2 || !IsKeyChar(rest[2]))) {
        req.op = Op::kIn;
        auto values = ParseSet(rest.substr(2), part);
        if (!values) return std::unexpected(values.error());
        req.values = std::move(*values);
      } else {
        return Failf("unable to parse requirement: found '{}', expected: in, notin, =, ==, !=",
                     rest);
      }
    }
    if (!ValidKey(req.key)) {
      return Failf("unable to parse requirement: invalid label key {}", gofmt::Quote(req.key));
    }
    // Values from the "=" forms are first checked here: "a=b=c" splits at the first sign and fails
    // on the value "b=c". Values from a set have already passed in ParseSet.
    for (const auto& v : req.values) {
      if (!ValidValue(v)) return Failf("invalid label value: {}", gofmt::Quote(v));
    }
    selector.requirements_.push_back(std::move(req));
  }
  return selector;
}

bool LabelSelector::Matches(const nlohmann::json& labels) const {
  for (const auto& req : requirements_) {
    // The object test comes first so that null labels count as having no keys.
    const bool has = labels.is_object() && labels.contains(req.key);
    std::string value;
    // The const operator[] requires an existing key, hence the check of has. A label that is not a
    // string counts as present with empty text.
    if (has && labels[req.key].is_string()) value = labels[req.key].get<std::string>();
    switch (req.op) {
      case Op::kExists:
        if (!has) return false;
        break;
      case Op::kNotExists:
        if (has) return false;
        break;
      case Op::kEquals:
      case Op::kIn:
        // An equality holds exactly one value, so it is handled as a set of one.
        if (!has || !req.values.contains(value)) return false;
        break;
      case Op::kNotEquals:
      case Op::kNotIn:
        // A missing label satisfies the negative operators, so "a!=b" also selects objects without
        // the label a.
        if (has && req.values.contains(value)) return false;
        break;
    }
  }
  return true;
}

Result<FieldSelector> FieldSelector::Parse(std::string_view text) {
  FieldSelector selector;
  if (TrimSpace(text).empty()) return selector;
  // Unescape while splitting on unescaped commas.
  std::vector<std::pair<std::string, std::vector<bool>>> terms(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The backslash is dropped and the next character is kept with a flag saying it was escaped.
    // Text and flags grow together, so an index into one is valid in the other.
    if (c == '\\') {
      if (i + 1 >= text.size()) return Failf("invalid field selector: {}", gofmt::Quote(text));
      char next = text[++i];
      if (next != ',' && next != '=' && next != '\\' && next != '!') {
        return Failf("invalid field selector: {}: invalid escape sequence", gofmt::Quote(text));
      }
      terms.back().first.push_back(next);
      terms.back().second.push_back(true);
    } else if (c == ',') {
      terms.emplace_back();
    } else {
      terms.back().first.push_back(c);
      terms.back().second.push_back(false);
    }
  }
  for (const auto& [term, escaped] : terms) {
    // Find the first unescaped operator.
    std::size_t pos = std::string::npos;
    std::size_t len = 0;
    bool equals = true;
    for (std::size_t i = 0; i < term.size(); ++i) {
      // Escaped characters never act as operators: "a\=b=c" splits at the second sign into field
      // "a=b" and value "c".
      if (escaped[i]) continue;
      if (term[i] == '!' && i + 1 < term.size() && term[i + 1] == '=' && !escaped[i + 1]) {
        pos = i, len = 2, equals = false;
        break;
      }
      if (term[i] == '=') {
        pos = i;
        len = (i + 1 < term.size() && term[i + 1] == '=' && !escaped[i + 1]) ? 2 : 1;
        break;
      }
    }
    // Also catches the empty term that a trailing or doubled comma leaves behind.
    if (pos == std::string::npos) {
      return Failf("invalid selector: '{}'; can't understand '{}'", text, term);
    }
    Requirement req;
    // Only the field is trimmed; spaces around the value remain part of what is compared.
    req.field = std::string(TrimSpace(term.substr(0, pos)));
    req.value = term.substr(pos + len);
    req.equals = equals;
    if (req.field.empty()) return Failf("invalid selector: '{}'", text);
    selector.requirements_.push_back(std::move(req));
  }
  return selector;
}

bool FieldSelector::Matches(const nlohmann::json& object) const {
  for (const auto& req : requirements_) {
    // An absent field reads as "", so "spec.a=" matches an object without it, and so does
    // "spec.a!=y".
    const bool same = FieldValue(object, req.field) == req.value;
    if (same != req.equals) return false;
  }
  return true;
}

std::string FieldValue(const nlohmann::json& object, std::string_view path) {
  const nlohmann::json* at = &object;
  std::size_t start = 0;
  // The bound includes the size, so an empty path or a trailing dot looks up an empty key instead
  // of returning the parent.
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    std::string key(path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
    // Only objects are descended into. A path cannot index an array or reach a key that itself
    // contains a dot, as each dot starts a new step.
    if (!at->is_object() || !at->contains(key)) return "";
    at = &(*at)[key];
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (at->is_string()) return at->get<std::string>();
  if (at->is_null()) return "";
  // Numbers and booleans become text that a selector can name, such as "3" or "true"; an object or
  // array gives its compact JSON.
  return at->dump();
}

}  // namespace zevo::testingutil::fakecluster
