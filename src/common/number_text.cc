/*
 * Writes and reads numbers with to_chars and from_chars, which ignore the locale. The readers skip
 * white space and take the sign themselves, then stop at the first character that does not fit, so
 * trailing text is ignored and a text without digits gives 0.
 */
#include "common/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace qv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C locale's isspace has it.
const char* SkipSpace(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return text;
}

// Whether a decimal number whose value is out of range is too large (rather
// than too small): the power of ten of its first significant digit.
bool TooLarge(const char* digits, const char* end) {
  // Only meaningful once from_chars has reported a range error. For 1e400, power is 0 and exponent
  // 400, so the sum is positive and the number too large; for 0.001e-400 they are -3 and -400, so
  // it is too small.
  int64_t power = -1;
  bool significant = false;
  bool after_point = false;
  int64_t leading_fraction_zeros = 0;
  const char* p = digits;
  for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      after_point = true;
    } else if (!after_point) {
      if (significant || *p != '0') {
        significant = true;
        ++power;
      }
    } else if (!significant) {
      if (*p == '0') {
        ++leading_fraction_zeros;
      } else {
        significant = true;
        power = -(leading_fraction_zeros + 1);
      }
    }
  }
  int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end && IsDigit(*p); ++p) {
      // Digits past this bound are skipped, so a very long exponent cannot overflow.
      if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}

}  // namespace

std::string UnsignedToDecimal(uint32_t value) {
  char text[16];
  const auto result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating null, so the end comes from result.ptr.
  return std::string(text, result.ptr);
}

std::string DoubleToText10(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value,
                                    std::chars_format::general, 10);
  return std::string(text, result.ptr);
}

int32_t TextToInt32(const char* text) {
  text = SkipSpace(text);
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + (*text - '0');
    // Stops before value can overflow, yet lets 2147483648 through, which is in range once
    // negated.
    if (value > int64_t{INT32_MAX} + 1) break;  // clamped below
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double TextToDouble(const char* text) {
  text = SkipSpace(text);
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const char* end = text;
  while (IsDigit(*end)) ++end;
  bool has_digits = end != text;
  if (*end == '.') {
    const char* const fraction_digits = ++end;
    while (IsDigit(*end)) ++end;
    has_digits = has_digits || end != fraction_digits;
  }
  if (!has_digits) return 0.0;
  if (*end == 'e' || *end == 'E') {
    const char* exponent = end + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    // An e without digits after it is not part of the number: 2e+ reads as 2.
    if (IsDigit(*exponent)) {
      while (IsDigit(*exponent)) ++exponent;
      end = exponent;
    }
  }
  double value = 0.0;
  // from_chars accepts no leading plus, and the scanned range keeps inf and nan away from it.
  const auto result =
      std::from_chars(text, end, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves value unchanged on a range error, so the result is chosen here.
    value = TooLarge(text, end) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace qv
