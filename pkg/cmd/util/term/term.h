// The login flow's line prompts: a line of text, a password with echo off,
// a yes/no answer and a line with a default. Each prints its prompt on the
// writer (standard output when it is null) and reads the reader. From a
// terminal an answer is the whole line without its line end; from anything
// else it is the next blank-separated word. None reports an error: a failed
// read gives what was read, possibly "".
#pragma once

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "lib/stream/stream.h"

namespace zevo::cmd::util::term {

// Whether `reader` is an open file whose descriptor is a terminal.
bool IsTerminalReader(std::FILE* reader);

std::string PromptForString(std::FILE* reader, stream::Writer* writer, const std::string& prompt);
// Echo is off while the answer is typed on a terminal, and "\n" follows it
// on the writer; from anything else it is PromptForString.
std::string PromptForPasswordString(std::FILE* reader, stream::Writer* writer,
                                    const std::string& prompt);
// "1", "t", "true", "y", "yes" are true, "0", "f", "false", "n", "no" false
// (any case); any other answer prints "Please enter 'yes' or 'no'." on
// standard output and asks again. An input that has ended answers false.
bool PromptForBool(std::FILE* reader, stream::Writer* writer, const std::string& prompt);
// The answer, or `default_value` for an empty one.
std::string PromptForStringWithDefault(std::FILE* reader, stream::Writer* writer,
                                       const std::string& default_value, const std::string& prompt);

}  // namespace zevo::cmd::util::term
