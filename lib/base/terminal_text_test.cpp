/*
 * Compares escaped texts with whole expected strings, then tries the cut on a huge text and on a
 * limit that falls inside a two-byte character, and the control check on header-like values.
 */
#include "lib/base/terminal_text.h"

#include <gtest/gtest.h>

namespace zevo {
namespace {

TEST(TerminalTextTest, ServerTextIsShownWithItsControlsEscaped) {
  // The C1 case is split into two literals, since the hex escape would otherwise take in the
  // digits 31.
  struct Case {
    std::string_view in, shown;
  } cases[] = {
      {"plain text\nsecond line\tend", "plain text\nsecond line\tend"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},             // terminal title
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                   // clear screen
      {"bad\r\xe2\x9c\x93 done", "bad\\r\xe2\x9c\x93 done"},  // a forged check line
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // C1 CSI
      {"\xff\xfe", "\\xff\\xfe"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeTerminalText(c.in), c.shown) << c.in;
  std::string huge(5 << 20, 'x');
  std::string shown = EscapeTerminalText(huge);
  // 5 << 20 is 5242880, so the note counts 5238784 bytes.
  EXPECT_EQ(shown, std::string(kMaxShownText, 'x') + "... [" +
                       std::to_string(huge.size() - kMaxShownText) + " more bytes]");
  // The cut never splits a character.
  EXPECT_EQ(EscapeTerminalText("ab\xc3\xa9", 3), "ab... [2 more bytes]");
  EXPECT_TRUE(HasControlCharacter("tok\r\nX-Injected: 1"));
  EXPECT_TRUE(HasControlCharacter("a\x7f"));
  EXPECT_FALSE(HasControlCharacter("sha256~abc-DEF_123"));
}

}  // namespace
}  // namespace zevo
