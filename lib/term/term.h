// Terminal detection, width and colour escapes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zevo::term {

// Whether the file descriptor is open and attached to a terminal.
bool IsTerminal(int fd);
// Whether the stdio stream is an operating-system file attached to a terminal;
// false for memory streams and closed files.
bool IsTerminal(std::FILE* stream);

// The width in columns of the terminal on `fd`; `fallback` when it is not a
// terminal or reports no width.
int Width(int fd, int fallback = 80);

// Whether colour escapes should be written: standard output is a terminal and
// TERM is not "dumb". Decided on the first call and kept for the process.
bool ColorsEnabled();
// Overrides the decision (tests, or a caller that knows better).
void SetColorsEnabled(bool enabled);

// Attribute codes of the standard escape sequences.
enum class Attr { kBold = 1, kItalic = 3, kRed = 31, kGreen = 32, kYellow = 33 };

// ESC "[" code "m", the text, ESC "[0m" when colours are enabled; the text alone
// otherwise.
std::string Colorize(Attr attr, std::string_view text);

}  // namespace zevo::term
