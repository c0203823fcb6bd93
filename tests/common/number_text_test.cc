// Number texts of TOConfig, on both builds.
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <string>

namespace qv {
namespace {

TEST(NumberTextTest, UnsignedToDecimal) {
  EXPECT_EQ(UnsignedToDecimal(0), "0");
  EXPECT_EQ(UnsignedToDecimal(7), "7");
  EXPECT_EQ(UnsignedToDecimal(10), "10");
  EXPECT_EQ(UnsignedToDecimal(42), "42");
  // This is one more than the largest int32_t, so a conversion through a signed type would show a
  // minus sign.
  EXPECT_EQ(UnsignedToDecimal(2147483648u), "2147483648");
  EXPECT_EQ(UnsignedToDecimal(UINT32_MAX), "4294967295");
}

TEST(NumberTextTest, DoubleToText10CarriesEverySinglePrecisionValue) {
  // Widened to double, 0.1f is about 0.10000000149, which rounds to 0.1000000015 at ten
  // significant digits. Trailing zeros are dropped, as 2.5 shows.
  EXPECT_EQ(DoubleToText10(0.1f), "0.1000000015");
  EXPECT_EQ(DoubleToText10(2.5), "2.5");
  EXPECT_EQ(DoubleToText10(-0.25), "-0.25");
  EXPECT_EQ(DoubleToText10(1234567.125), "1234567.125");
  // Nine significant digits are enough to tell any two floats apart, so ten must bring each value
  // back exactly. The list includes the largest float and the smallest ones.
  for (const float value :
       {0.1f, -2.5f, 0.0f, 1.0f, 3.14159274f, 1e-20f, 1.17549435e-38f,
        3.40282347e38f, 1e-45f, 16777215.0f, 123456.789f, 1e10f}) {
    const std::string text = DoubleToText10(value);
    EXPECT_EQ(static_cast<float>(TextToDouble(text.c_str())), value) << text;
  }
}

TEST(NumberTextTest, TextToInt32ReadsAsAtol) {
  struct IntCase {
    const char* text;
    int32_t expected;
  };
  // Reading stops at the first character that does not fit, so "0x10" gives the 0 before the x.
  // The twenty-digit texts exceed 64 bits too, so they must be clamped without wrapping on the
  // way.
  const IntCase cases[] = {
      {"17 kB", 17},
      {"  -5", -5},
      {"\t\n 42", 42},
      {"+12abc", 12},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"--5", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999", INT32_MAX},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(TextToInt32(c.text), c.expected) << "'" << c.text << "'";
  }
}

struct DoubleCase {
  const char* text;
  double expected;
};

// An exponent without digits is not part of the number, so "7e+" reads as 7. Unlike strtod,
// hexadecimal, "inf" and "nan" are not accepted as such.
const DoubleCase kDoubleCases[] = {
    {"2.5e3", 2500.0},
    {".5", 0.5},
    {"1,5", 1.0},
    {"  -0.25x", -0.25},
    {"1.5E-2", 0.015},
    {"3.", 3.0},
    {"7e", 7.0},
    {"7e+", 7.0},
    {"abc", 0.0},
    {"", 0.0},
    {"0x10", 0.0},
    {"0x1p3", 0.0},
    {"inf", 0.0},
    {"nan", 0.0},
    {"-.", 0.0},
    {"+.5", 0.5},
    // Out of range, as strtod: infinity or zero.
    {"1e400", HUGE_VAL},
    {"-1e400", -HUGE_VAL},
    {"1e-400", 0.0},
    {"0.0000001e-350", 0.0},
    {"123456789e330", HUGE_VAL},
};

TEST(NumberTextTest, TextToDoubleReadsTheLongestDecimalPrefix) {
  for (const DoubleCase& c : kDoubleCases) {
    EXPECT_EQ(TextToDouble(c.text), c.expected) << "'" << c.text << "'";
  }
}

// A host whose locale writes "," as the decimal point changes nothing.
TEST(NumberTextTest, NumbersIgnoreTheHostLocale) {
  // Copied into a string, because later setlocale calls may overwrite the text returned.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma_locale = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr &&
        std::localeconv()->decimal_point[0] == ',') {
      comma_locale = name;
      break;
    }
  }
  if (comma_locale == nullptr) {
    // The loop may have set a locale whose decimal point is not a comma, so it is undone before
    // skipping.
    std::setlocale(LC_NUMERIC, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma here";
  }
  // The three results are taken under the comma locale and checked after it is restored, since the
  // locale applies to the whole process.
  const std::string text = DoubleToText10(0.1f);
  const double read = TextToDouble("2.5e3");
  const double comma = TextToDouble("1,5");
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "0.1000000015") << comma_locale;
  EXPECT_EQ(read, 2500.0);
  EXPECT_EQ(comma, 1.0);
}

}  // namespace
}  // namespace qv
