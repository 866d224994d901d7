// YAML to JSON and back, with the plain scalars of YAML typed the way the
// YAML 1.2 core schema types them: an unquoted 8080 is an integer, 1.5 and
// 1e3 are floats, true and false are booleans, null and ~ are null, and
// anything else (1.0.0, yes, on, 08:00) is a string, and so is a number
// beyond the range of a double (as the other readers of these files take
// it). Quoted scalars are always strings; the standard tags (!!str, !!int,
// !!float, !!bool, !!null) are honoured. Reading and writing go through
// libyaml.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace zevo::yamljson {

// The rules by which a plain (unquoted, untagged) scalar gets its type.
enum class Schema {
  // YAML 1.2 core, as described above.
  kCore,
  // YAML 1.1, as the settings files have always been read: y, yes, on, n,
  // no, off (in the three letter cases) are booleans too; integers take a
  // sign before 0x, 0o and 0b and "_" digit groups; and any text of digits,
  // dots, signs, exponents, "_" and ":" that starts with a digit or a dot
  // (1.0.0, 1:30) counts as a float, so that a writer quotes it.
  kYaml11,
};

enum class ScalarType { kNull, kBool, kInt, kFloat, kString };

struct ReadOptions {
  // A key given twice in one mapping fails the read; when false the later
  // value wins, as client configuration files have always been read.
  bool unique_keys = true;
};

// The first YAML document of `yaml` as JSON, keys in document order. An
// empty document is null. Fails with the parser's message ("yaml: line N,
// column M: ...") on malformed YAML (text not in UTF-8 included), on nesting
// deeper than 499 levels, on a key that is not a scalar, on a key given twice
// in one mapping (unless allowed), and on values JSON cannot hold (.inf,
// .nan); with "document expands too much (YAML aliases)" when aliases would
// unfold it past its budget.
Result<nlohmann::ordered_json> ToJSON(std::string_view yaml, const ReadOptions& options = {});

// Every document of a stream ("---" separated) as JSON; empty ones are null.
Result<std::vector<nlohmann::ordered_json>> ToJSONDocuments(std::string_view yaml,
                                                            const ReadOptions& options = {});

// The same as ToJSON, as compact JSON text.
Result<std::string> ToJSONText(std::string_view yaml, const ReadOptions& options = {});

struct WriteOptions {
  // Strings holding any of : # { } [ ] , & * ! | > ' " % @ ` or a line
  // break, starting with - or ?, or with a blank at either end are always
  // written double-quoted; when false the emitter quotes only those it
  // cannot write plain.
  bool quote_indicators = true;
};

// A block-style YAML document of `json` (sequence items at the indentation
// of their key, as kubectl writes them). Strings that would read back as
// another type are quoted: under the core schema, and the boolean words of
// YAML 1.1 (yes, no, on, off, y, n) too, so that older readers keep them text.
// Quoting is always double quotes; bytes that are not UTF-8 are written as
// U+FFFD.
std::string FromJSON(const nlohmann::ordered_json& json, const WriteOptions& options = {});

// `json` as compact JSON text, for data that came from outside. Text that is
// not valid UTF-8 cannot be written as JSON: that fails with
// "invalid UTF-8 in <what> at <JSON pointer>" instead of throwing.
Result<std::string> Dump(const nlohmann::json& json, std::string_view what);
Result<std::string> Dump(const nlohmann::ordered_json& json, std::string_view what);

// How a plain (unquoted, untagged) scalar reads under the core schema.
nlohmann::ordered_json ResolvePlainScalar(std::string_view text);

// The type a plain scalar reads as under `schema`.
ScalarType PlainScalarType(std::string_view text, Schema schema);

// A text as one scalar of a block-style document: plain where it reads back
// as the same text under `schema` and needs no escapes, else double-quoted
// with \", \\, \n, \t, \r, \xNN and \uNNNN escapes (for the control
// characters, and for NEL, U+2028 and U+2029, which YAML reads as line
// breaks); bytes that are not UTF-8 are written as U+FFFD.
std::string BlockScalar(std::string_view text, Schema schema);

}  // namespace zevo::yamljson
