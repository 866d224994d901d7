/*
 * Filters text by bytes and UTF-8 runes; the escaping trims the input to the byte limit first and
 * escapes it afterwards, so the limit counts input bytes and the result can be longer.
 */
#include "lib/base/terminal_text.h"

#include <cstdint>

#include <fmt/format.h>

#include "lib/base/strings.h"

namespace zevo {

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Plain char may be signed: without the cast, bytes from 0x80 up would be negative and pass as
    // below 0x20.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

std::string EscapeTerminalText(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t cut = 0;
  if (text.size() > max) {
    // Cut at a rune boundary so the end is not half a character.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    cut = text.size() - end;
    text = text.substr(0, end);
  }
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) {
        out += static_cast<char>(c);
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += fmt::format("\\x{:02x}", c);
      }
      text.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(text);
    // The size tells a bad byte from a validly encoded kRuneError, which is longer and is copied
    // unchanged.
    if (r.rune == kRuneError && r.size == 1) {
      out += fmt::format("\\x{:02x}", c);
    } else if (r.rune >= 0x80 && r.rune < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(r.rune));  // C1 controls
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  if (cut > 0) out += fmt::format("... [{} more bytes]", cut);
  return out;
}

}  // namespace zevo
