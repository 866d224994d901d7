/*
 * Checks prompt answers held in std::any and returns either an empty status or a refusal with the
 * text to show. The text validators share one pattern: fetch the std::string, refuse other types
 * by printing the answer, then hand the content to helpers from util.h or parse it here. The
 * composing function at the end strings validators together so that the first refusal is the
 * result. The validators keep no state between calls.
 */
#include "pkg/util/validation/validators.h"

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "pkg/util/util.h"

namespace zevo::util::validation {
namespace {

// The pointer form of any_cast gives null on a type mismatch instead of throwing. The match is
// exact: an answer holding a const char* is not text here.
const std::string* AsText(const std::any& answer) { return std::any_cast<std::string>(&answer); }

Status NotAString(const std::any& answer) {
  return Failf("can only validate strings, got {}", FormatAnswer(answer));
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Looks at the two ends only, so "two words" passes. The test for empty must come first, because
// front() and back() are undefined on an empty view.
bool HasOuterSpace(std::string_view text) {
  return !text.empty() && (IsSpace(text.front()) || IsSpace(text.back()));
}

}  // namespace

// Each type needs its own attempt, since any_cast does not convert between types. A type outside
// the list prints its type name in angle brackets, which differs between compilers.
std::string FormatAnswer(const std::any& answer) {
  if (!answer.has_value()) return "<nil>";
  if (auto* v = std::any_cast<std::string>(&answer)) return *v;
  if (auto* v = std::any_cast<const char*>(&answer)) return *v;
  if (auto* v = std::any_cast<std::string_view>(&answer)) return std::string(*v);
  if (auto* v = std::any_cast<bool>(&answer)) return *v ? "true" : "false";
  if (auto* v = std::any_cast<int>(&answer)) return std::to_string(*v);
  if (auto* v = std::any_cast<long>(&answer)) return std::to_string(*v);
  if (auto* v = std::any_cast<long long>(&answer)) return std::to_string(*v);
  if (auto* v = std::any_cast<unsigned>(&answer)) return std::to_string(*v);
  if (auto* v = std::any_cast<unsigned long>(&answer)) return std::to_string(*v);
  if (auto* v = std::any_cast<double>(&answer)) return fmt::format("{}", *v);
  if (auto* v = std::any_cast<float>(&answer)) return fmt::format("{}", *v);
  if (auto* v = std::any_cast<std::vector<std::string>>(&answer)) return gofmt::List(*v);
  return fmt::format("<{}>", answer.type().name());
}

Status ValidateName(std::string_view name) {
  auto problems = util::IsDNS1123Label(name);
  if (problems.empty()) return {};
  // A name can break several rules at once; their texts are joined with a space into one refusal.
  std::string joined;
  for (const auto& problem : problems) {
    if (!joined.empty()) joined += " ";
    joined += problem;
  }
  return Failf("{} is not a valid name:  {}", name, joined);
}

Status NameValidator(const std::any& answer) {
  const std::string* text = AsText(answer);
  if (text == nullptr) return NotAString(answer);
  return ValidateName(*text);
}

Status NilValidator(const std::any&) { return {}; }

Status IntegerValidator(const std::any& answer) {
  // Native signed integers pass on their type alone. Unsigned, floating and boolean answers go on
  // and are refused as not convertible.
  if (std::any_cast<int>(&answer) || std::any_cast<long>(&answer) ||
      std::any_cast<long long>(&answer)) {
    return {};
  }
  const std::string* text = AsText(answer);
  if (text == nullptr)
    return Failf("don't know how to convert {} into an integer", FormatAnswer(answer));
  std::string_view digits = *text;
  // from_chars does not accept a leading '+', so it is taken off here.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // True when the parse used up the whole text. The last condition refuses "+-5": without the plus
  // it would read as a valid -5, so a shortened text may not start with a minus. The empty check
  // stands before digits[0], which would be out of bounds otherwise.
  bool whole = end == digits.data() + digits.size() && !digits.empty() &&
               !(digits.size() != text->size() && digits[0] == '-');
  // On overflow from_chars still moves past all the digits, so "99999999999999999999" is whole and
  // reported as out of range. With a letter behind it, it counts as invalid syntax.
  if (ec == std::errc::result_out_of_range && whole) {
    return Failf("invalid integer value '{}': parsing {}: value out of range", *text,
                 gofmt::Quote(*text));
  }
  if (ec != std::errc() || !whole) {
    return Failf("invalid integer value '{}': parsing {}: invalid syntax", *text,
                 gofmt::Quote(*text));
  }
  return {};
}

Status PathValidator(const std::any& answer) {
  const std::string* text = AsText(answer);
  if (text == nullptr) return NotAString(answer);
  if (util::CheckPathExists(*text)) return {};
  return Failf("path '{}' does not exist on the file system", *text);
}

Status PortsValidator(const std::any& answer) {
  const std::string* text = AsText(answer);
  if (text == nullptr) return NotAString(answer);
  auto ports = util::GetContainerPortsFromStrings(util::GetSplitValuesFromStr(*text));
  if (!ports) return Fail(ports.error());
  return {};
}

Status KeyEqValFormatValidator(const std::any& answer) {
  const std::string* text = AsText(answer);
  if (text == nullptr) return NotAString(answer);
  for (const auto& part : util::GetSplitValuesFromStr(*text)) {
    size_t eq = part.find('=');
    // Exactly one '=' is required: "A" and "A=1=2" are both refused. An empty key or value is
    // allowed.
    if (eq == std::string::npos || part.find('=', eq + 1) != std::string::npos) {
      return Failf("Part '{}' does not have the correct format", part);
    }
    std::string_view key = std::string_view(part).substr(0, eq);
    std::string_view value = std::string_view(part).substr(eq + 1);
    // Blanks around the whole part are already trimmed by the split, so this catches those next to
    // the sign: "A = 1" has the key "A " and is refused.
    if (HasOuterSpace(key) || HasOuterSpace(value)) {
      return Failf("Spaces are not allowed in '{}'", part);
    }
  }
  return {};
}

Status RequiredValidator(const std::any& answer) {
  auto refuse = [] { return Fail("Value is required"); };
  if (!answer.has_value()) return refuse();
  // A boolean passes whatever its value, since false is a real answer and not a missing one.
  if (std::any_cast<bool>(&answer)) return {};
  if (auto* v = std::any_cast<std::string>(&answer)) return v->empty() ? refuse() : Status{};
  if (auto* v = std::any_cast<std::vector<std::string>>(&answer)) {
    return v->empty() ? refuse() : Status{};
  }
  if (auto* v = std::any_cast<int>(&answer)) return *v == 0 ? refuse() : Status{};
  if (auto* v = std::any_cast<long>(&answer)) return *v == 0 ? refuse() : Status{};
  if (auto* v = std::any_cast<long long>(&answer)) return *v == 0 ? refuse() : Status{};
  if (auto* v = std::any_cast<double>(&answer)) return *v == 0 ? refuse() : Status{};
  // Types without a rule above count as answered.
  return {};
}

Validator GetValidatorFor(const Validatable& parameter) {
  std::vector<Validator> chain;
  if (parameter.Required) chain.emplace_back(RequiredValidator);
  if (parameter.Type == "integer") chain.emplace_back(IntegerValidator);
  for (const auto& validator : parameter.AdditionalValidators) chain.push_back(validator);
  if (chain.empty()) return NilValidator;
  // The list is moved into the returned function, so the validator stays usable after the
  // parameter is gone.
  return [chain = std::move(chain)](const std::any& answer) -> Status {
    for (const auto& validator : chain) {
      if (auto status = validator(answer); !status) return status;
    }
    return {};
  };
}

}  // namespace zevo::util::validation
