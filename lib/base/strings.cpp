/*
 * Implements the shared text helpers: trimming, splitting, case folding, UTF-8 decoding and
 * base64. DecodeRune is the base of the UTF-8 part, and its callers advance by the size it
 * returns, treating kRuneError with size 1 as an invalid byte. Both base64 encoders run through
 * one routine, while a single decoder takes either alphabet through a merged lookup table.
 */
#include "lib/base/strings.h"

#include <array>
#include <cstdint>

namespace zevo {

// Returns a view into the caller's buffer, which must outlive the result.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  return TrimRightSpace(text);
}

std::string_view TrimRightSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> SplitString(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  // The rest after the last separator is added even when empty, so the result has at least one
  // item and "a," gives "a" and "".
  parts.emplace_back(text);
  return parts;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// The lower-case ASCII letter a rune folds to, or the rune itself.
char32_t FoldRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r - 'A' + 'a';
  if (r == 0x212A) return 'k';  // KELVIN SIGN
  if (r == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  return r;
}

}  // namespace

// Each side advances by its own size, since equal runes can differ in length: KELVIN SIGN takes
// three bytes and matches a one-byte "k".
bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    // The common case, two ASCII bytes, without decoding.
    auto ca = static_cast<unsigned char>(a.front());
    auto cb = static_cast<unsigned char>(b.front());
    if (ca < 0x80 && cb < 0x80) {
      if (FoldRune(ca) != FoldRune(cb)) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    DecodedRune ra = DecodeRune(a);
    DecodedRune rb = DecodeRune(b);
    bool invalid_a = ra.rune == kRuneError && ra.size == 1;
    bool invalid_b = rb.rune == kRuneError && rb.size == 1;
    if (invalid_a || invalid_b) {
      // Broken bytes match only when both sides are broken and the bytes are the same; a broken
      // byte never equals an encoded U+FFFD.
      if (!(invalid_a && invalid_b && ca == cb)) return false;
    } else if (FoldRune(ra.rune) != FoldRune(rb.rune)) {
      return false;
    }
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {c, 1};
  // The lead byte's high bits give the length. A continuation byte or an impossible lead gives 0
  // and is rejected below.
  std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > text.size()) return {kRuneError, 1};
  // Keeps the payload bits of the lead byte. For C3 A9 the mask is 1F, leaving 3; shifting by 6
  // and adding 29 hex gives E9.
  char32_t rune = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(text[k]);
    if ((cc >> 6) != 0x2) return {kRuneError, 1};
    rune = (rune << 6) | (cc & 0x3F);
  }
  // Smallest rune that needs each length, indexed by length. C0 80 decodes to 0, below 0x80, so it
  // is refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < kMin[len] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return {kRuneError, 1};
  }
  return {rune, len};
}

bool ValidUtf8(std::string_view text) {
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(text);
    if (r.rune == kRuneError && r.size == 1) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of each byte in either alphabet; -1 for the rest.
constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    values[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<signed char>(i);
  }
  return values;
}();

// The cast keeps bytes above 0x7F from becoming a negative index where char is signed.
int Base64Value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

std::string Encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Each started group of three bytes takes four characters, so 4 bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<uint8_t>(data[k]));
  };
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left fills two characters, the low bits being zero: "f" (66 hex) gives 25 and 32,
  // "Zg".
  if (i + 1 == data.size()) {
    std::uint32_t v = byte(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (i + 2 == data.size()) {
    std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) { return Encode(data, kAlphabet, true); }

std::string Base64UrlEncode(std::string_view data) { return Encode(data, kUrlAlphabet, false); }

// Collects six bits per character and emits a byte whenever eight are waiting. Older bits stay in
// acc but are masked off or shifted out, so it needs no reset.
Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = Base64Value(c);
    // Once "=" was seen, only more padding or white space may follow.
    if (v < 0 || padding) return Fail("illegal base64 data");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Six bits left mean a final group of one character, too few for a byte. Groups of two or three
  // leave 4 or 2 bits, which are dropped.
  if (bits >= 6) return Fail("illegal base64 data");
  return out;
}

}  // namespace zevo
