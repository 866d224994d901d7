// Kubernetes resource quantities ("500m", "1Gi", "1.5", "2e3"): parsing,
// exact comparison and the canonical text the cluster prints.
//
// A quantity is an exact decimal number plus the suffix family it was written
// in (binary "Ki".."Ei", decimal "n".."E", or exponent "e3"). Values are kept
// exactly, rounded up (away from zero) to the nearest 1n on parsing; binary
// quantities are capped at 2^63-1.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace zevo::quantity {

enum class Format {
  DecimalExponent,  // 12e6
  BinarySI,         // 12Mi
  DecimalSI,        // 12M
};

class Quantity {
 public:
  // Zero, printed "0".
  Quantity() = default;

  // Parses "<signed number><suffix>"; the errors are the cluster's own texts.
  static Result<Quantity> Parse(std::string_view text);
  // Parse for texts known to be valid (constants); aborts on an invalid one.
  static Quantity MustParse(std::string_view text);
  // value, value/1000 and value*10^scale in the given format.
  static Quantity FromInt64(int64_t value, Format format);
  static Quantity FromMilli(int64_t milli, Format format);
  static Quantity FromScaled(int64_t value, int32_t scale, Format format);

  // The canonical text: "0" for zero; otherwise the number with the largest
  // suffix of its family that keeps it an integer ("1536Mi", "1500m", "1"),
  // or the text as parsed when that was already canonical.
  std::string String() const;

  Format format() const { return format_; }
  bool IsZero() const { return digits_.empty(); }
  // -1, 0 or 1.
  int Sign() const { return IsZero() ? 0 : (negative_ ? -1 : 1); }
  // -1, 0 or 1 as this is less than, equal to or greater than `other`.
  int Cmp(const Quantity& other) const;
  int CmpInt64(int64_t value) const;

  // The value in units of 10^scale, rounded up away from zero, saturated at
  // the int64 range: Value() is ScaledValue(0), MilliValue() ScaledValue(-3).
  int64_t ScaledValue(int32_t scale) const;
  int64_t Value() const { return ScaledValue(0); }
  int64_t MilliValue() const { return ScaledValue(-3); }

  friend bool operator==(const Quantity& a, const Quantity& b) { return a.Cmp(b) == 0; }
  friend std::strong_ordering operator<=>(const Quantity& a, const Quantity& b) {
    int c = a.Cmp(b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

 private:
  void Normalize();

  // value = (negative_ ? -1 : 1) * digits_ * 10^exponent_; digits_ has no
  // leading or trailing zeros and is empty for zero.
  bool negative_ = false;
  std::string digits_;
  int64_t exponent_ = 0;
  Format format_ = Format::DecimalSI;
  // The parsed text when it was already in canonical form.
  std::string text_;
};

}  // namespace zevo::quantity

template <>
struct fmt::formatter<zevo::quantity::Quantity> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zevo::quantity::Quantity& q, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(q.String(), ctx);
  }
};
