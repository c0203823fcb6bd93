// Number texts as the runtime writes and reads them for TOConfig, in the C
// locale whatever the host's: _ultoa, _gcvt with 10 digits, atol, atof.
#ifndef QUORVEL_COMMON_NUMBER_TEXT_H_
#define QUORVEL_COMMON_NUMBER_TEXT_H_

#include <cstdint>
#include <string>

namespace qv {

// Base 10, as _ultoa.
std::string UnsignedToDecimal(uint32_t value);
// 10 significant digits, as _gcvt (the exponent may be written with fewer
// digits; the value read back is the same).
std::string DoubleToText10(double value);
// atol: leading white space, a sign, the digits; clamped to 32 bits.
int32_t TextToInt32(const char* text);
// atof of decimal numbers only: leading white space, sign, digits, point,
// exponent; hexadecimal, "inf" and "nan" read as 0. Out of range gives
// infinity or zero, as strtod does.
double TextToDouble(const char* text);

}  // namespace qv

#endif  // QUORVEL_COMMON_NUMBER_TEXT_H_
