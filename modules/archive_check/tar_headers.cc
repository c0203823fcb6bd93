/*
 * Walks the headers in front of a tar member and returns the first fault found, as a text and a
 * byte offset from the start of the data. CheckTarHeaderChain tests the numeric fields before the
 * checksum, so Octal works on fields that ValidNumber has accepted. The body of a pax header goes
 * on to PaxRecordsProblem, while GNU 'L' and 'K' bodies are stepped over unread. A header of
 * another type is the member's own and ends the walk.
 */
#include "tar_headers.h"

#include <algorithm>
#include <cstring>

namespace archive_check {
namespace {

constexpr size_t kBlock = 512;
// Extension headers followed in one chain; more is no writer's work.
constexpr int kMaxChain = 16;

struct NumericField {
  const char* name;
  size_t offset;
  size_t width;
  bool base256;  // GNU's binary form for large values is allowed
};

constexpr NumericField kFields[] = {
    {"mode", 100, 8, false},  {"uid", 108, 8, true},
    {"gid", 116, 8, true},    {"size", 124, 12, true},
    {"mtime", 136, 12, true}, {"checksum", 148, 8, false},
};

// Octal digits, with spaces in front and NUL or space behind; a field of
// NULs or spaces only is an unset value.
bool ValidNumber(const uint8_t* field, const NumericField& spec) {
  // The top bit of the first byte marks the binary form. In the mode and checksum fields such a
  // byte is no octal digit and fails below.
  if (spec.base256 && (field[0] & 0x80) != 0) return true;
  size_t at = 0;
  while (at < spec.width && field[at] == ' ') ++at;
  while (at < spec.width && field[at] >= '0' && field[at] <= '7') ++at;
  // Once the digits end, only NULs and spaces may follow: "0000644" and a NUL passes, "12 34"
  // fails at the 3.
  for (; at < spec.width; ++at) {
    if (field[at] != 0 && field[at] != ' ') return false;
  }
  return true;
}

uint64_t Octal(const uint8_t* field, size_t width) {
  if ((field[0] & 0x80) != 0) {
    // The mask drops the marker bit and the one below it; the rest is big-endian, so 0x80, zeros
    // and a final 0x02 0x00 give 512.
    uint64_t value = field[0] & 0x3f;
    for (size_t i = 1; i < width; ++i) value = value << 8 | field[i];
    return value;
  }
  uint64_t value = 0;
  size_t at = 0;
  while (at < width && field[at] == ' ') ++at;
  for (; at < width && field[at] >= '0' && field[at] <= '7'; ++at)
    value = value << 3 | static_cast<uint64_t>(field[at] - '0');
  return value;
}

// The header's checksum, as unsigned or as signed bytes (old writers).
bool ChecksumHolds(const uint8_t* header) {
  const uint64_t stated = Octal(header + 148, 8);
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // The checksum's own eight bytes count as spaces, because its value is not known while the sum
    // is made.
    const uint8_t byte = i >= 148 && i < 156 ? ' ' : header[i];
    unsigned_sum += byte;
    signed_sum += static_cast<int8_t>(byte);
  }
  return stated == unsigned_sum || static_cast<int64_t>(stated) == signed_sum;
}

// "LENGTH KEY=VALUE\n" records filling the body; a problem's text, or "".
std::string PaxRecordsProblem(const uint8_t* body, uint64_t size,
                              uint64_t* record_offset) {
  uint64_t at = 0;
  while (at < size) {
    *record_offset = at;
    // Writers pad the body with NULs.
    if (body[at] == 0) return "";
    uint64_t length = 0;
    uint64_t digits = at;
    while (digits < size && body[digits] >= '0' && body[digits] <= '9' &&
           digits - at < 20)
      length = length * 10 + (body[digits++] - '0');
    if (digits == at || digits >= size || body[digits] != ' ')
      return "a pax record does not start with its length";
    // The shortest record is its digits, a space, one key byte, '=' and the newline, which is the
    // digits plus 4: "5 a=" and a newline has length 5.
    if (length < digits - at + 4 || length > size - at)
      return "a pax record's length runs past the header's data";
    if (body[at + length - 1] != '\n')
      return "a pax record does not end where its length says";
    const void* equals =
        std::memchr(body + digits + 1, '=', length - (digits - at) - 2);
    if (equals == nullptr || equals == body + digits + 1)
      return "a pax record has no key=value";
    at += length;
  }
  return "";
}

}  // namespace

TarHeaderProblem CheckTarHeaderChain(const uint8_t* data, size_t length) {
  uint64_t at = 0;
  for (int i = 0; i < kMaxChain && length - at >= kBlock; ++i) {
    const uint8_t* header = data + at;
    // The end-of-archive blocks.
    if (std::all_of(header, header + kBlock, [](uint8_t b) { return b == 0; }))
      return {};
    for (const NumericField& field : kFields) {
      if (!ValidNumber(header + field.offset, field)) {
        return {std::string("the ") + field.name +
                    " field of the header is no octal number",
                at};
      }
    }
    // Zero blocks have to be let through before this test: their checksum bytes, counted as
    // spaces, sum to 256 against a stated 0.
    if (!ChecksumHolds(header)) return {"the header's checksum fails", at};
    const uint8_t type = header[156];
    if (type != 'x' && type != 'g' && type != 'L' && type != 'K') return {};
    const uint64_t size = Octal(header + 124, 12);
    if (size > length - at - kBlock) return {};
    if (type == 'x' || type == 'g') {
      uint64_t record = 0;
      std::string problem = PaxRecordsProblem(header + kBlock, size, &record);
      if (!problem.empty()) {
        if (type == 'g') problem = "in a global header, " + problem;
        // A bad record 30 bytes into the first header's body is reported at 0 + 512 + 30 = 542.
        return {problem, at + kBlock + record};
      }
    }
    at += kBlock + (size + kBlock - 1) / kBlock * kBlock;
  }
  return {};
}

}  // namespace archive_check
