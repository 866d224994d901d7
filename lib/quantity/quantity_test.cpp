/*
 * Checks how quantities are parsed, printed, ordered and turned into integers. Tables pair an
 * input with the expected text, and each loop streams its input into the failure message so that a
 * failing row can be found. Printing is tested by two routes, from parsed text and from numbers
 * with a scale, and both end in String(). Values are compared through the operators, which rest on
 * Cmp() and so ignore the format.
 */
#include "lib/quantity/quantity.h"

#include <gtest/gtest.h>

namespace zevo::quantity {
namespace {

// Each text is parsed, printed, and parsed again. The suffix steps by thousands or by 1024, so
// "1.5" becomes 1500m and "1.5Gi" becomes 1536Mi, while "1500" stays as it is because 1.5k is not
// whole. Exponents also move in steps of three: "1.5e3" is 1500, which no e3 form holds as an
// integer. "9Ei" would be 9*2^60, above the cap of 2^63-1, so the cap itself is printed.
TEST(QuantityTest, CanonicalText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // zero in every spelling
      {"0", "0"},
      {"00", "0"},
      {"-0", "0"},
      {"0Gi", "0"},
      {"0.000m", "0"},
      // decimal SI: the largest suffix that keeps the number whole
      {"1", "1"},
      {"1000", "1k"},
      {"1500", "1500"},
      {"1.5", "1500m"},
      {"0.5", "500m"},
      {"500m", "500m"},
      {"1000m", "1"},
      {"0.1", "100m"},
      {"1.0", "1"},
      {"1000k", "1M"},
      {"1000000u", "1"},
      {"2.5G", "2500M"},
      {"10", "10"},
      {"1024", "1024"},
      {"-1.5", "-1500m"},
      {"1E", "1E"},
      {"1000P", "1E"},
      // binary SI
      {"1Gi", "1Gi"},
      {"1024Mi", "1Gi"},
      {"1.5Gi", "1536Mi"},
      {"100Mi", "100Mi"},
      {"8Ki", "8Ki"},
      {"2048Ki", "2Mi"},
      {"1025Ki", "1025Ki"},
      {"0.5Ki", "512"},
      {"-1.5Gi", "-1536Mi"},
      {"1Ki", "1Ki"},
      {"1Ei", "1Ei"},
      // binary is capped at 2^63-1
      {"9Ei", "9223372036854775807"},
      // exponent forms
      {"1e3", "1e3"},
      {"12e6", "12e6"},
      {"1.5e3", "1500"},
      {"1e-3", "1e-3"},
      {"100e-2", "1"},
      // rounding up, away from zero, to 1n
      {"1n", "1n"},
      {"0.5n", "1n"},
      {"1.1n", "2n"},
      {"-0.5n", "-1n"},
      {"1e-20", "1e-9"},
      // texts already canonical are kept as written, as the cluster does
      {"+1", "+1"},
      {"01", "01"},
      {"1E3", "1E3"},
      // beyond the largest decimal suffix only the exponent form is exact
      {"1000E", "1e21"},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    // A failed parse must end the test here, since the next line dereferences the result.
    ASSERT_TRUE(q) << c.in << ": " << q.error().What();
    EXPECT_EQ(q->String(), c.want) << c.in;
    // The canonical text reads back to the same value.
    auto again = Quantity::Parse(q->String());
    ASSERT_TRUE(again) << q->String();
    // Equality is Cmp() == 0, so only the value has to survive the round trip, not the suffix
    // family.
    EXPECT_EQ(*again, *q) << c.in;
  }
}

// Two messages are told apart. A character outside the pattern, such as the "x" in "1Gx" or a
// trailing space, gives the format text; letters the pattern admits but that form no known suffix,
// such as "1K" or "1e+", give the suffix text. "1.2.3" must give the format text although the
// quoted pattern would match it, so the pattern alone does not define what is valid.
TEST(QuantityTest, ParseErrors) {
  const std::string format =
      "quantities must match the regular expression "
      "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
  const std::string suffix = "unable to parse quantity's suffix";
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"", format},   {"abc", format}, {"1Gx", format},  {"1.2.3", format}, {"1 ", format},
      {"1K", suffix}, {"1e", suffix},  {"1Gii", suffix}, {"1mi", suffix},   {"1e+", suffix},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_FALSE(q) << c.in;
    // The whole message is compared, so a change of wording in the parser fails here too.
    EXPECT_EQ(q.error().What(), c.want) << c.in;
  }
}

TEST(QuantityTest, CompareAndValues) {
  // MustParse aborts on invalid text, so a mistyped constant ends the program instead of failing
  // one expectation.
  auto q = [](const char* text) { return Quantity::MustParse(text); };
  EXPECT_GT(q("1Gi"), q("1G"));
  EXPECT_EQ(q("1000m"), q("1"));
  EXPECT_EQ(q("0.5"), q("500m"));
  EXPECT_EQ(q("1Mi"), q("1048576"));
  EXPECT_LT(q("-1"), q("0"));
  EXPECT_LT(q("-2"), q("-1"));
  EXPECT_LT(q("999Mi"), q("1Gi"));
  EXPECT_EQ(q("1e3").Cmp(q("1k")), 0);
  EXPECT_EQ(Quantity().Cmp(q("0")), 0);
  EXPECT_EQ(q("1Gi").CmpInt64(1 << 30), 0);

  EXPECT_EQ(q("1Gi").Value(), 1073741824);
  // Rounding goes away from zero on both sides: 1.5 gives 2 and -1.5 gives -2. In the same way 1n,
  // far less than a thousandth, still counts as 1 milli below.
  EXPECT_EQ(q("1.5").Value(), 2);
  EXPECT_EQ(q("-1.5").Value(), -2);
  EXPECT_EQ(q("500m").MilliValue(), 500);
  EXPECT_EQ(q("1n").MilliValue(), 1);
  EXPECT_EQ(q("2").MilliValue(), 2000);
  // 10^30 does not fit in an int64_t, so the result stops at the maximum instead of wrapping.
  EXPECT_EQ(q("1e30").Value(), std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(Quantity().IsZero());
  EXPECT_EQ(Quantity().String(), "0");
  EXPECT_EQ(q("-3").Sign(), -1);
  EXPECT_EQ(q("1.5Gi").format(), Format::BinarySI);
  // The format remembers how the value was written, even though this one prints as plain "512".
  EXPECT_EQ(q("0.5Ki").format(), Format::BinarySI);
  EXPECT_EQ(q("1e3").format(), Format::DecimalExponent);
}

// The number given is value*10^scale, and the text must not depend on how it was split: 108 with
// scale -2 and 10800 with scale -4 are both 1.08 and print as 1080m. A binary quantity with a
// fraction falls back to the decimal "m", and 10^17 in exponent form is 100e15 because 17 is not a
// multiple of three.
TEST(QuantityTest, CanonicalTextOfScaledValues) {
  struct Case {
    int64_t value;
    int32_t scale;
    Format format;
    const char* want;
  } cases[] = {
      {1024 * 1024, 0, Format::BinarySI, "1Mi"},
      {300 * 1024 * 1024, 0, Format::BinarySI, "300Mi"},
      {1001LL * 1024 * 1024 * 1024, 0, Format::BinarySI, "1001Gi"},
      {1024LL * 1024 * 1024 * 1024, 0, Format::BinarySI, "1Ti"},
      {5, 0, Format::BinarySI, "5"},
      {500, -3, Format::BinarySI, "500m"},
      {1025, 0, Format::BinarySI, "1025"},
      {1234567, -3, Format::BinarySI, "1234567m"},
      {1, 9, Format::DecimalSI, "1G"},
      {1000, 6, Format::DecimalSI, "1G"},
      {1000000000, 0, Format::DecimalSI, "1G"},
      {80, -3, Format::DecimalSI, "80m"},
      {108, -2, Format::DecimalSI, "1080m"},
      {10800, -4, Format::DecimalSI, "1080m"},
      {1234567, 6, Format::DecimalSI, "1234567M"},
      {1, 9, Format::DecimalExponent, "1e9"},
      {1, -9, Format::DecimalExponent, "1e-9"},
      {1000000, 3, Format::DecimalExponent, "1e9"},
      {100000, 12, Format::DecimalExponent, "100e15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quantity::FromScaled(c.value, c.scale, c.format).String(), c.want)
        << c.value << "e" << c.scale;
  }
}

TEST(QuantityTest, BuiltFromNumbers) {
  EXPECT_EQ(Quantity::FromInt64(1 << 30, Format::BinarySI).String(), "1Gi");
  // A binary quantity below 1024 takes a decimal suffix, so 1000 is 1k here.
  EXPECT_EQ(Quantity::FromInt64(1000, Format::BinarySI).String(), "1k");
  EXPECT_EQ(Quantity::FromInt64(5000, Format::DecimalSI).String(), "5k");
  EXPECT_EQ(Quantity::FromMilli(1500, Format::DecimalSI).String(), "1500m");
  EXPECT_EQ(Quantity::FromMilli(-250, Format::DecimalSI).String(), "-250m");
  EXPECT_EQ(Quantity::FromInt64(0, Format::BinarySI).String(), "0");
  EXPECT_EQ(fmt::format("{}", Quantity::MustParse("2Gi")), "2Gi");
}

}  // namespace
}  // namespace zevo::quantity
