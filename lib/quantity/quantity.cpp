/*
 * Parses, compares, converts and writes resource amounts without floating point. A Quantity is a
 * sign, a string of decimal digits and a power of ten, so 1.5 is "15" with exponent -1. Parse
 * splits the text, looks up the suffix, builds the exact value and then rounds or clamps it;
 * Normalize brings the fields into one form that Cmp, ScaledValue and String rely on. Text already
 * in canonical form is also stored, and String returns it unchanged.
 */
#include "lib/quantity/quantity.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace zevo::quantity {
namespace {

constexpr const char* kErrFormatWrong =
    "quantities must match the regular expression "
    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
constexpr const char* kErrSuffix = "unable to parse quantity's suffix";

// The finest power of ten Parse keeps; smaller fractions are rounded up to it.
constexpr int64_t kNanoScale = -9;
// Held as digits so that CmpMagnitude can take it and Parse can copy it as a clamped value.
constexpr std::string_view kMaxBinary = "9223372036854775807";  // 2^63-1

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digit strings without leading zeros ("" is zero).
void StripLeadingZeros(std::string& digits) {
  size_t first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// Multiplies in place from the last digit, as on paper. "5" times 1024 leaves "0" and carries 512,
// which is put in front to give "5120".
void MulSmall(std::string& digits, uint64_t factor) {
  if (digits.empty()) return;
  unsigned __int128 carry = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    unsigned __int128 v = static_cast<unsigned __int128>(digits[i] - '0') * factor + carry;
    digits[i] = static_cast<char>('0' + static_cast<int>(v % 10));
    carry = v / 10;
  }
  std::string head;
  while (carry > 0) {
    head.insert(head.begin(), static_cast<char>('0' + static_cast<int>(carry % 10)));
    carry /= 10;
  }
  digits.insert(0, head);
}

// digits / divisor; the remainder in *rest.
std::string DivSmall(const std::string& digits, uint64_t divisor, uint64_t* rest) {
  // Long division, one quotient digit for each input digit. The remainder stays below the divisor,
  // so each digit is at most 9; "2048" by 1024 gives "0002", then "2". The divisor must not be
  // zero.
  std::string out;
  unsigned __int128 r = 0;
  for (char c : digits) {
    r = r * 10 + static_cast<unsigned>(c - '0');
    out.push_back(static_cast<char>('0' + static_cast<int>(r / divisor)));
    r %= divisor;
  }
  StripLeadingZeros(out);
  *rest = static_cast<uint64_t>(r);
  return out;
}

// A nine turns to zero and carries on to the left: "199" gives "200", "999" gives "1000".
void Increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Compares two magnitudes d1*10^e1 and d2*10^e2 (no leading zeros).
int CmpMagnitude(const std::string& d1, int64_t e1, const std::string& d2, int64_t e2) {
  if (d1.empty() || d2.empty()) return d1.empty() ? (d2.empty() ? 0 : -1) : 1;
  // Digit count plus exponent gives the place of the leading digit, which settles most
  // comparisons. It holds only without leading zeros.
  int64_t order1 = static_cast<int64_t>(d1.size()) + e1;
  int64_t order2 = static_cast<int64_t>(d2.size()) + e2;
  if (order1 != order2) return order1 < order2 ? -1 : 1;
  size_t n = std::max(d1.size(), d2.size());
  for (size_t i = 0; i < n; ++i) {
    // The shorter string is read as if padded with zeros, so "5" with exponent 0 equals "500" with
    // exponent -2.
    char a = i < d1.size() ? d1[i] : '0';
    char b = i < d2.size() ? d2[i] : '0';
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

std::string Int64Digits(int64_t value, bool* negative) {
  *negative = value < 0;
  // Negates in unsigned arithmetic, because the smallest int64_t has no positive counterpart and
  // negating it directly would overflow.
  uint64_t magnitude = *negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = magnitude == 0 ? "" : std::to_string(magnitude);
  return digits;
}

// A multiplier of base to the power of exponent, with the family of suffixes the value is later
// written in.
struct Suffix {
  int base;  // 2 or 10
  int64_t exponent;
  Format format;
};

std::optional<Suffix> InterpretSuffix(std::string_view suffix) {
  static constexpr std::pair<std::string_view, int> kDecimal[] = {
      {"n", -9}, {"u", -6}, {"m", -3}, {"", 0},   {"k", 3},
      {"M", 6},  {"G", 9},  {"T", 12}, {"P", 15}, {"E", 18}};
  static constexpr std::pair<std::string_view, int> kBinary[] = {
      {"Ki", 10}, {"Mi", 20}, {"Gi", 30}, {"Ti", 40}, {"Pi", 50}, {"Ei", 60}};
  for (const auto& [text, exponent] : kDecimal) {
    if (suffix == text) return Suffix{10, exponent, Format::DecimalSI};
  }
  for (const auto& [text, exponent] : kBinary) {
    if (suffix == text) return Suffix{2, exponent, Format::BinarySI};
  }
  // The tables come first, so a lone "E" is 10^18 and "Ei" is binary; "E3" falls through to here
  // and means 10^3.
  if (suffix.size() > 1 && (suffix[0] == 'e' || suffix[0] == 'E')) {
    std::string_view number = suffix.substr(1);
    size_t i = (number[0] == '+' || number[0] == '-') ? 1 : 0;
    if (i == number.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < number.size(); ++i) {
      if (!IsDigit(number[i])) return std::nullopt;
      value = value * 10 + (number[i] - '0');
      // Exponents beyond 32 bits would make a number no one can use.
      if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    if (number[0] == '-') value = -value;
    return Suffix{10, value, Format::DecimalExponent};
  }
  return std::nullopt;
}

// The views point into the text given to SplitQuantity and are valid only as long as it is.
struct Parts {
  bool positive = true;
  std::string_view num;    // integer digits without leading zeros; "0" when none
  std::string_view denom;  // fraction digits
  std::string_view suffix;
};

// Splits a quantity text into sign, integer digits, fraction digits and suffix.
Result<Parts> SplitQuantity(std::string_view str) {
  Parts parts;
  size_t pos = 0;
  size_t end = str.size();
  if (pos < end && (str[0] == '-' || str[0] == '+')) {
    parts.positive = str[0] == '+';
    ++pos;
  }
  while (pos < end && str[pos] == '0') ++pos;
  if (pos >= end) {
    parts.num = "0";
    return parts;
  }
  size_t start = pos;
  while (pos < end && IsDigit(str[pos])) ++pos;
  parts.num = str.substr(start, pos - start);
  // Leading zeros were skipped above, so "0.5" and ".5" both arrive with no integer digits.
  if (parts.num.empty()) parts.num = "0";
  if (pos >= end) return parts;
  if (str[pos] == '.') {
    ++pos;
    start = pos;
    while (pos < end && IsDigit(str[pos])) ++pos;
    parts.denom = str.substr(start, pos - start);
    if (pos >= end) return parts;
  }
  size_t suffix_start = pos;
  // Only the characters are checked here. "1MM" passes and is refused by InterpretSuffix, while
  // "1.2.3" stops at the second point and fails below.
  static constexpr std::string_view kSuffixChars = "eEinumkKMGTP";
  while (pos < end && kSuffixChars.find(str[pos]) != std::string_view::npos) ++pos;
  if (pos < end && (str[pos] == '-' || str[pos] == '+')) ++pos;
  while (pos < end && IsDigit(str[pos])) ++pos;
  if (pos < end) return Fail(kErrFormatWrong);
  parts.suffix = str.substr(suffix_start);
  return parts;
}

}  // namespace

// Strips zeros at both ends, moving trailing ones into the exponent: "1200" with 0 becomes "12"
// with 2. Zero becomes empty digits, exponent 0 and no minus sign, so equal amounts have equal
// fields.
void Quantity::Normalize() {
  StripLeadingZeros(digits_);
  size_t last = digits_.find_last_not_of('0');
  if (last == std::string::npos) {
    digits_.clear();
    exponent_ = 0;
    negative_ = false;
    return;
  }
  exponent_ += static_cast<int64_t>(digits_.size() - 1 - last);
  digits_.resize(last + 1);
}

Result<Quantity> Quantity::Parse(std::string_view text) {
  if (text.empty()) return Fail(kErrFormatWrong);
  Quantity q;
  if (text == "0") {
    q.text_ = "0";
    return q;
  }
  auto parts = SplitQuantity(text);
  if (!parts) return Fail(parts.error());
  auto suffix = InterpretSuffix(parts->suffix);
  if (!suffix) return Fail(kErrSuffix);
  q.format_ = suffix->format;

  // A text already in canonical form is kept as written (the cluster does the
  // same): small exact numbers with a suffix of their family and no spare zeros.
  std::string shifted = std::string(parts->num) + std::string(parts->denom);
  int64_t count = static_cast<int64_t>(shifted.size());
  int64_t precision;
  int64_t scale = 0;
  bool binary_fast = suffix->base == 2 && suffix->exponent >= 0 && parts->denom.empty();
  if (suffix->base == 10) {
    scale = suffix->exponent;
    // Up to 18 digits fit an int64_t, so the conversion below cannot overflow.
    precision = 18 - count;
  } else {
    precision = binary_fast
                    ? 15 - static_cast<int64_t>(parts->num.size()) - suffix->exponent * 3 / 10 - 1
                    : -1;
  }
  if (precision >= 0) {
    scale -= static_cast<int64_t>(parts->denom.size());
    if (scale >= kNanoScale) {
      int64_t value = std::strtoll(shifted.c_str(), nullptr, 10);
      bool fits = true;
      if (suffix->base == 2) {
        // The shift is done in 128 bits so that a product beyond int64_t can be detected. Such a
        // value is clamped further down, and its text must not be kept.
        __int128 product = static_cast<__int128>(value) << suffix->exponent;
        fits = product <= std::numeric_limits<int64_t>::max();
      }
      if (fits) {
        // "1500m" is kept. "1000m" ends in three zeros and is later written "1"; "1024Mi" is a
        // multiple of 8 and is later written "1Gi".
        bool canonical = suffix->base == 2
                             ? (suffix->exponent % 10 == 0 && (value & 0x07) != 0)
                             : (scale % 3 == 0 && !shifted.ends_with("000") && shifted[0] != '0');
        if (canonical) q.text_ = std::string(text);
      }
    }
  }

  // The exact value.
  q.negative_ = !parts->positive;
  q.digits_ = shifted;
  q.exponent_ = -static_cast<int64_t>(parts->denom.size());
  if (suffix->base == 10) {
    q.exponent_ += suffix->exponent;
  } else {
    // Each step of ten in the exponent is one factor of 1024: one for "Ki", two for "Mi".
    for (int64_t e = 0; e < suffix->exponent; e += 10) MulSmall(q.digits_, 1024);
  }
  q.Normalize();
  if (q.IsZero()) {
    q.text_.clear();
    return q;
  }

  // Round up, away from zero, to a whole number of nano units: who asks for a
  // tiny amount of a resource gets the least there is, not nothing.
  if (q.exponent_ < kNanoScale) {
    // "1.5n" is "15" with exponent -10: one digit is dropped, "1" is raised to "2", and the result
    // is 2n.
    int64_t drop = kNanoScale - q.exponent_;
    if (drop >= static_cast<int64_t>(q.digits_.size())) {
      q.digits_ = "1";
    } else {
      q.digits_.resize(q.digits_.size() - static_cast<size_t>(drop));
      Increment(q.digits_);  // the dropped digits end in a non-zero one
    }
    q.exponent_ = kNanoScale;
    q.Normalize();
  }
  // Only the binary family is clamped: "8Ei" is 2^63 and becomes 2^63-1. Decimal values may grow
  // beyond that.
  if (q.format_ == Format::BinarySI) {
    if (CmpMagnitude(q.digits_, q.exponent_, std::string(kMaxBinary), 0) > 0) {
      q.digits_ = std::string(kMaxBinary);
      q.exponent_ = 0;
    }
    // Below one a binary suffix cannot be kept without rounding.
    if (CmpMagnitude(q.digits_, q.exponent_, "1", 0) < 0) q.format_ = Format::DecimalSI;
  }
  return q;
}

// Ends the process on bad text, so it suits only text known to be valid. Otherwise use Parse and
// handle its error.
Quantity Quantity::MustParse(std::string_view text) {
  auto q = Parse(text);
  if (!q) {
    std::fprintf(stderr, "cannot parse quantity '%.*s': %s\n", static_cast<int>(text.size()),
                 text.data(), q.error().What().c_str());
    std::abort();
  }
  return *q;
}

// Gives value * 10^scale exactly, without Parse's rounding or clamping. No text is stored, so
// String works it out.
Quantity Quantity::FromScaled(int64_t value, int32_t scale, Format format) {
  Quantity q;
  q.digits_ = Int64Digits(value, &q.negative_);
  q.exponent_ = scale;
  q.format_ = format;
  q.Normalize();
  return q;
}

Quantity Quantity::FromInt64(int64_t value, Format format) { return FromScaled(value, 0, format); }

Quantity Quantity::FromMilli(int64_t milli, Format format) { return FromScaled(milli, -3, format); }

int Quantity::Cmp(const Quantity& other) const {
  if (Sign() != other.Sign()) return Sign() < other.Sign() ? -1 : 1;
  int magnitude = CmpMagnitude(digits_, exponent_, other.digits_, other.exponent_);
  // Among negatives the larger magnitude is the smaller number, so the result is turned round.
  return negative_ ? -magnitude : magnitude;
}

int Quantity::CmpInt64(int64_t value) const { return Cmp(FromInt64(value, Format::DecimalSI)); }

// Returns the amount in units of 10^scale, rounded away from zero: 1500m gives 2 at scale 0 and
// 1500 at scale -3. Results beyond int64_t are clamped to its limits.
int64_t Quantity::ScaledValue(int32_t scale) const {
  if (IsZero()) return 0;
  int64_t shift = exponent_ - scale;
  std::string magnitude = digits_;
  if (shift >= 0) {
    // More than 19 digits cannot fit, and leaving now avoids building a very long string for a
    // huge exponent.
    if (static_cast<int64_t>(magnitude.size()) + shift > 19) {
      return negative_ ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    magnitude.append(static_cast<size_t>(shift), '0');
  } else {
    int64_t drop = -shift;
    if (drop >= static_cast<int64_t>(magnitude.size())) {
      magnitude = "1";
    } else {
      magnitude.resize(magnitude.size() - static_cast<size_t>(drop));
      // Normalized digits end in a non-zero one, so dropping any digit loses something and
      // rounding up is right.
      Increment(magnitude);
    }
  }
  StripLeadingZeros(magnitude);
  // Nineteen digits can still be too large, so this has to come before the conversion.
  if (CmpMagnitude(magnitude, 0, std::string(kMaxBinary), 0) > 0) {
    return negative_ ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  int64_t value = std::strtoll(magnitude.c_str(), nullptr, 10);
  return negative_ ? -value : value;
}

std::string Quantity::String() const {
  if (!text_.empty()) return text_;
  if (IsZero()) return "0";
  std::string sign = negative_ ? "-" : "";
  Format format = format_;
  if (format == Format::BinarySI) {
    // Small amounts use the decimal suffixes even in the binary family, so 1000 is written "1k".
    if (CmpInt64(-1024) > 0 && CmpInt64(1024) < 0) {
      format = Format::DecimalSI;
    } else if (exponent_ < 0) {
      format = Format::DecimalSI;  // not a whole number: no binary suffix without rounding
    }
  }
  if (format == Format::BinarySI) {
    static constexpr const char* kBinary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    std::string number = digits_ + std::string(static_cast<size_t>(exponent_), '0');
    size_t power = 0;
    // Takes out factors of 1024 while they divide evenly. 2048 gives "2Ki", while 1536 leaves a
    // remainder of 512 and stays "1536".
    while (power + 1 < std::size(kBinary)) {
      uint64_t rest = 0;
      std::string divided = DivSmall(number, 1024, &rest);
      if (rest != 0) break;
      number = std::move(divided);
      ++power;
    }
    return sign + number + kBinary[power];
  }
  std::string number = digits_;
  int64_t exponent = exponent_;
  // Suffixes exist only for multiples of three, so zeros are added while the exponent goes down:
  // "15" with -1 becomes "1500" with -3, written "1500m".
  while (exponent % 3 != 0) {
    number.push_back('0');
    --exponent;
  }
  if (format == Format::DecimalSI) {
    static constexpr std::pair<int, const char*> kDecimal[] = {
        {-9, "n"}, {-6, "u"}, {-3, "m"}, {0, ""},   {3, "k"},
        {6, "M"},  {9, "G"},  {12, "T"}, {15, "P"}, {18, "E"}};
    for (const auto& [e, text] : kDecimal) {
      if (e == exponent) return sign + number + text;
    }
    // Beyond the largest suffix the exponent form is the only exact one.
  }
  if (exponent == 0) return sign + number;
  // Reached by the exponent family and by decimal values the table does not cover, such as 10^21,
  // written "1e21".
  return sign + number + "e" + std::to_string(exponent);
}

}  // namespace zevo::quantity
