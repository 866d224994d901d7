// Text from outside (servers, registries) made safe
// before it reaches a terminal or a header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zevo {

// Whether `text` holds an ASCII control character (below 0x20, or DEL):
// such a byte in a header value or a token would start another header.
bool HasControlCharacter(std::string_view text);

// How much server text is shown at most: a message longer than this is cut.
inline constexpr std::size_t kMaxShownText = 4096;

// `text`, from a server or another peer, made safe to print on a terminal:
// every control character but line feed and tab (escape sequences, carriage
// returns, the C1 controls of UTF-8) is written as a visible escape ("\x1b",
// "\r", "\u009b"), invalid UTF-8 as "\xNN", and text beyond `max` bytes is
// cut with "... [N more bytes]" so that a huge answer is not printed whole.
std::string EscapeTerminalText(std::string_view text, std::size_t max = kMaxShownText);

}  // namespace zevo
