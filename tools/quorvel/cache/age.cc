/*
 * Turns an age such as 90d into seconds, here 90 * 86400 = 7776000, or gives -1 with the reason in
 * *problem, which is filled first and cleared on success.
 */
#include "cache/age.h"

namespace quorvel_cli {

namespace {

// Ten thousand years: beyond it the seconds would say nothing more.
constexpr int64_t kMaxAgeSeconds = int64_t{10000} * 366 * 24 * 3600;

}  // namespace

int64_t ParseAge(const std::string& text, std::string* problem) {
  *problem =
      "an age is a whole number and a unit, d (days), h (hours), m "
      "(minutes) or s (seconds), like 90d or 12h, not \"" +
      text.substr(0, 64) + "\"";
  if (text.size() < 2 || text.size() > 20) return -1;
  int64_t unit = 0;
  switch (text.back()) {
    case 'd':
      unit = 24 * 3600;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'm':
      unit = 60;
      break;
    case 's':
      unit = 1;
      break;
    default:
      return -1;
  }
  int64_t count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    count = count * 10 + (text[i] - '0');
    // Stopping here keeps count below 10 * kMaxAgeSeconds + 10, about 3.2e12, so even times 86400
    // it fits in int64_t; the check below then refuses it.
    if (count > kMaxAgeSeconds) break;
  }
  if (count * unit > kMaxAgeSeconds) {
    *problem = "the age " + text + " is more than ten thousand years";
    return -1;
  }
  problem->clear();
  return count * unit;
}

}  // namespace quorvel_cli
