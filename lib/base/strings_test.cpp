/*
 * Checks the text helpers mostly through tables of inputs and expected results, with bytes outside
 * ASCII written as hex escapes. The cases lean on the edges: empty text, broken UTF-8, runes of
 * different lengths that fold together, and base64 with and without padding.
 */
#include "lib/base/strings.h"

#include <gtest/gtest.h>

namespace zevo {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(StringsTest, TrimSpaceTakesAsciiWhiteSpaceOnly) {
  struct Case {
    std::string_view in, both, right;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {"  a b \r\n", "a b", "  a b"},
      {"x", "x", "x"},
      // A no-break space is no ASCII white space.
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.both) << c.in;
    EXPECT_EQ(TrimRightSpace(c.in), c.right) << c.in;
  }
  // The last two bytes encode an upper-case letter outside ASCII, which must stay as it is.
  EXPECT_EQ(AsciiLower("Content-TYPE \xc3\x89"), "content-type \xc3\x89");
}

TEST(StringsTest, SplitStringKeepsEmptyItems) {
  using List = std::vector<std::string>;
  // Empty text still yields one empty item, not an empty list.
  EXPECT_EQ(SplitString("", ','), List{""});
  EXPECT_EQ(SplitString("a", ','), List{"a"});
  EXPECT_EQ(SplitString("a,,b", ','), (List{"a", "", "b"}));
  // Separators at both ends give empty items there, and the space before "b" is kept because
  // splitting does not trim.
  EXPECT_EQ(SplitString(",a, b,", ','), (List{"", "a", " b", ""}));
}

TEST(StringsTest, EqualFoldFoldsAsciiAndTheRunesThatFoldToIt) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"\xe2\x84\xaa"
       "ind",
       "kind", true},  // KELVIN SIGN
      {"cla\xc5\xbf"
       "s",
       "class", true},  // LONG S
      {"\xc3\xa9", "\xc3\xa9", true},
      {"\xc3\xa9", "\xc3\x89", false},  // other runes compare as they stand
      {"a\xff", "A\xff", true},         // an invalid byte equals only itself
      {"a\xff", "a\xfe", false},
      {"[", "{", false},  // '[' + 32 is '{': only letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Swapped arguments must give the same answer, which also puts the longer encoding on either
    // side.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// The expected size matters as much as the rune: an encoded U+FFFD and a broken byte give the same
// rune and differ only in size, 3 against 1.
TEST(StringsTest, DecodeRuneRejectsWhatIsNoUtf8) {
  struct Case {
    std::string_view in;
    char32_t rune;
    std::size_t size;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", kRuneError, 3},      // an encoded U+FFFD is valid
      {"\xc3", kRuneError, 1},              // truncated
      {"\xc3x", kRuneError, 1},             // bad continuation
      {"\xc0\x80", kRuneError, 1},          // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // beyond U+10FFFF
      {"\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(r.rune, c.rune) << c.in;
    // A rejected sequence uses one byte whatever its length, so a caller resumes at the very next
    // byte.
    EXPECT_EQ(r.size, c.size) << c.in;
  }
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  // The lead byte C3 promises a continuation byte, but "l" follows.
  EXPECT_FALSE(ValidUtf8("h\xc3llo"));
  EXPECT_FALSE(ValidUtf8("\xc0\x80"));
}

// The plain texts of one, two and three bytes cover each padding length. The sv suffix keeps the
// trailing zero byte, which a plain C string would lose.
TEST(StringsTest, Base64RoundTripsAndRejectsStrangers) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"jane:p4ss", "amFuZTpwNHNz"},
      {"\xff\xfe\x00"sv, "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(Base64Decode(c.encoded).value(), c.plain) << c.encoded;
  }
  // The newline is skipped, and "Yg" carries 12 bits: one byte for "b" and 4 spare bits.
  EXPECT_EQ(Base64Decode("Zm9v\nYg").value(), "foob");       // line breaks, no padding
  EXPECT_EQ(Base64Decode("__4A").value(), "\xff\xfe\x00"s);  // URL alphabet
  EXPECT_FALSE(Base64Decode("Zm9v!").has_value());
  EXPECT_FALSE(Base64Decode("Zg==Zg").has_value());  // data after padding
  // One character holds only 6 bits, not enough for a byte.
  EXPECT_FALSE(Base64Decode("Z").has_value());       // a lone sextet
}

TEST(StringsTest, Base64UrlUsesTheUrlAlphabetWithoutPadding) {
  EXPECT_EQ(Base64UrlEncode(""), "");
  EXPECT_EQ(Base64UrlEncode("f"), "Zg");
  EXPECT_EQ(Base64UrlEncode("fo"), "Zm8");
  EXPECT_EQ(Base64UrlEncode("foo"), "Zm9v");
  // These 24 bits split into 62, 63, 63, 62, the two values whose characters differ between the
  // alphabets.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff\xfe"sv), "-__-");
  // Shows that the decoder takes the encoder's unpadded output and that a zero byte survives the
  // round trip.
  EXPECT_EQ(Base64Decode(Base64UrlEncode("\xff\xfe\x00"sv)).value(), "\xff\xfe\x00"s);
}

}  // namespace
}  // namespace zevo
