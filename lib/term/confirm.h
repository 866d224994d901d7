// A yes/no question on a terminal or any pair of streams.
#pragma once

#include <cstdio>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::term {

// The error a prompt gives when the user pressed Ctrl-C: of kind
// ErrorKind::kInterrupted.
Error InterruptError();

// Writes "? <question> (y/N) " (or "(Y/n)" for a true default) to `out` and
// reads one line from `in`. "y"/"yes" in any case give true, "n"/"no" false,
// an empty line the default; any other answer writes "<answer quoted> is not a
// valid answer, please try again." and asks again. Ctrl-C (SIGINT while
// waiting) gives InterruptError(); end of input gives EndOfInputError() of
// prompt.h.
Result<bool> Confirm(std::string_view question, bool default_answer, std::FILE* in, std::FILE* out);

}  // namespace zevo::term
