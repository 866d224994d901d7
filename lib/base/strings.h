// Text helpers every package shares: trimming white space, comparing in
// either letter case, UTF-8 decoding and base64. One copy of each, so that
// every caller trims, folds and decodes the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo {

// Whether `c` is ASCII white space: space, \t, \n, \v, \f or \r.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view text);
// `text` without trailing ASCII white space.
std::string_view TrimRightSpace(std::string_view text);

// `text` split at every `separator`, as Go's strings.Split: "" gives one
// empty item, "a,,b" three items.
std::vector<std::string> SplitString(std::string_view text, char separator);

// `text` with the ASCII letters in lower case; other bytes unchanged.
std::string AsciiLower(std::string_view text);

// Whether `a` and `b` are equal under simple case folding: ASCII letters in
// either case, and the two runes outside ASCII that fold to ASCII letters
// (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s). Other runes, and bytes
// that are no valid UTF-8, must be equal as they stand.
bool EqualFold(std::string_view a, std::string_view b);

// ---- UTF-8 ----

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune = kRuneError;
  std::size_t size = 0;  // bytes used: 0 only for empty text
};

// Decodes the first rune of `text`. A byte that starts no valid sequence
// (truncated, overlong, a surrogate or beyond U+10FFFF) gives kRuneError
// with size 1, so that a caller tells it from an encoded U+FFFD (size 3).
DecodedRune DecodeRune(std::string_view text);

// Whether `text` is valid UTF-8 throughout.
bool ValidUtf8(std::string_view text);

// ---- base64 ----

// The standard alphabet with padding.
std::string Base64Encode(std::string_view data);
// The URL alphabet ("-" and "_") without padding, as tokens and PKCE
// challenges carry it.
std::string Base64UrlEncode(std::string_view data);
// The standard or the URL alphabet; padding optional; white space ignored.
// Fails on any other byte.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace zevo
