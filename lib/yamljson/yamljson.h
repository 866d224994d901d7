// YAML to JSON and back, with the plain scalars of YAML typed the way the
// YAML 1.2 core schema types them: an unquoted 8080 is an integer, 1.5 and
// 1e3 are floats, true and false are booleans, null and ~ are null, and
// anything else (1.0.0, yes, on, 08:00) is a string. Quoted scalars are
// always strings; the standard tags (!!str, !!int, !!float, !!bool, !!null)
// are honoured.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::yamljson {

// The first YAML document of `yaml` as JSON, keys in document order. An
// empty document is null. Fails with the parser's message (with line and
// column) on malformed YAML, on a key that is not a scalar, on a key given
// twice in one mapping, and on values JSON cannot hold (.inf, .nan).
Result<nlohmann::ordered_json> ToJSON(std::string_view yaml);

// The same as compact JSON text.
Result<std::string> ToJSONText(std::string_view yaml);

// A block-style YAML document of `json`; strings that would read back as
// another type are quoted.
std::string FromJSON(const nlohmann::ordered_json& json);

// `json` as compact JSON text, for data that came from outside. Text that is
// not valid UTF-8 cannot be written as JSON: that fails with
// "invalid UTF-8 in <what> at <JSON pointer>" instead of throwing.
Result<std::string> Dump(const nlohmann::json& json, std::string_view what);
Result<std::string> Dump(const nlohmann::ordered_json& json, std::string_view what);

// How a plain (unquoted, untagged) scalar reads under the core schema.
nlohmann::ordered_json ResolvePlainScalar(std::string_view text);

}  // namespace zevo::yamljson
