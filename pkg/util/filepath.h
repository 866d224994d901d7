// Lexical path arithmetic on "/"-separated paths, as the rest of the program
// expects it: Join cleans, Rel climbs with "..", nothing touches the disk
// except Abs (the working directory).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::util::filepath {

// Repeated "/" and "." elements removed, ".." resolved lexically, no trailing
// "/"; "" gives ".".
std::string Clean(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elements);
bool IsAbs(std::string_view path);
// The path made absolute against the working directory, cleaned.
Result<std::string> Abs(std::string_view path);
// target expressed relative to base; fails when one is absolute and the
// other not, or when base climbs above target with "..".
Result<std::string> Rel(std::string_view base, std::string_view target);
// All but the last element ("." when none), cleaned.
std::string Dir(std::string_view path);
// The last element; "." for "", "/" for "/".
std::string Base(std::string_view path);

}  // namespace zevo::util::filepath
