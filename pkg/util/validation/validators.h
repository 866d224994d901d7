// Validators for the answers of interactive prompts and some command
// arguments, and the composition of a prompt's validator from what a
// parameter declares about its answer.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::util::validation {

// Takes a prompt's answer (text answers arrive as std::string) and returns the
// refusal, or nothing when the answer is accepted.
using Validator = std::function<Status(const std::any& answer)>;

// What a prompt parameter declares about its answer; embedded in records of
// other layers, whose JSON carries "required" (left out when false) and "type".
struct Validatable {
  bool Required = false;
  std::string Type;                             // only "integer" has an effect
  std::vector<Validator> AdditionalValidators;  // never serialised

  const Validatable& AsValidatable() const { return *this; }
};

// Writes "required" (when true) and "type" into a JSON object.
template <class Json>
void AddValidatableFields(Json& object, const Validatable& v) {
  if (v.Required) object["required"] = true;
  object["type"] = v.Type;
}
inline void to_json(nlohmann::json& j, const Validatable& v) {
  j = nlohmann::json::object();
  AddValidatableFields(j, v);
}
inline void to_json(nlohmann::ordered_json& j, const Validatable& v) {
  j = nlohmann::ordered_json::object();
  AddValidatableFields(j, v);
}

// A DNS-1123 label, else "<name> is not a valid name:  <problems>".
Status ValidateName(std::string_view name);

Status NameValidator(const std::any& answer);
Status NilValidator(const std::any& answer);
// A native integer, or a text that parses as a signed decimal integer.
Status IntegerValidator(const std::any& answer);
// A text naming a path that exists (or cannot be told not to).
Status PathValidator(const std::any& answer);
// Comma-separated port texts ("8080, 9090/udp"); the empty text too.
Status PortsValidator(const std::any& answer);
// Comma-separated KEY=VALUE parts; the empty text too.
Status KeyEqValFormatValidator(const std::any& answer);
// The prompt facility's required-answer check: an empty or zero answer is
// refused with "Value is required"; a boolean always passes.
Status RequiredValidator(const std::any& answer);

// Required check, then the integer check for Type "integer", then the
// additional validators; the first refusal wins. NilValidator when none apply.
Validator GetValidatorFor(const Validatable& parameter);

// Go's %v of a prompt answer ("12", "true", "[a b]").
std::string FormatAnswer(const std::any& answer);

}  // namespace zevo::util::validation
