// NumPy archives (.npz): every .npy member starts with its magic and a
// header that says the array's type and shape, and holds the bytes they
// add up to.
#include <cctype>
#include <cstring>
#include <string>

#include "member_names.h"
#include "package_rules.h"

namespace archive_check {

namespace {

// The bytes of one element of a plain type ('<f8', '|u1', '<U10'); 0 when
// the type is structured, an object (pickled) or unknown.
uint64_t ElementBytes(const std::string& descr) {
  size_t at = 0;
  // The byte order mark is optional and does not affect the size.
  if (at < descr.size() && std::strchr("<>|=", descr[at]) != nullptr) ++at;
  if (at >= descr.size()) return 0;
  const char type = descr[at++];
  if (std::strchr("biufcSUVMm", type) == nullptr) return 0;
  size_t digits_end = at;
  while (digits_end < descr.size() &&
         std::isdigit(static_cast<unsigned char>(descr[digits_end])))
    ++digits_end;
  // A missing size makes the type unknown. Nine digits at most keep stoull from throwing and the
  // multiplication by 4 below from overflowing.
  if (digits_end == at || digits_end - at > 9) return 0;
  const uint64_t count = std::stoull(descr.substr(at, digits_end - at));
  // A 'U' size counts characters of four bytes each, the others count bytes: '<U10' gives 40,
  // '<f8' gives 8.
  return type == 'U' ? 4 * count : count;
}

// The text of a quoted value behind key in the header's dictionary.
std::string QuotedValue(const std::string& header, const std::string& key) {
  const size_t at = header.find("'" + key + "'");
  if (at == std::string::npos) return "";
  // Whichever comes first decides: a '[' opens the field list of a structured type, which has no
  // single quoted value. The empty result then becomes size 0 in ElementBytes.
  const size_t open = header.find_first_of("'[", at + key.size() + 2);
  if (open == std::string::npos || header[open] != '\'') return "";
  const size_t close = header.find('\'', open + 1);
  if (close == std::string::npos) return "";
  return header.substr(open + 1, close - open - 1);
}

// The element count of the shape tuple; false when it does not read.
bool ElementCount(const std::string& header, uint64_t* count) {
  const size_t at = header.find("'shape'");
  if (at == std::string::npos) return false;
  const size_t open = header.find('(', at);
  const size_t close = header.find(')', at);
  if (open == std::string::npos || close == std::string::npos || close < open)
    return false;
  *count = 1;
  // Starting from 1, "(3, 4)" gives 12, "(5,)" gives 5 and the empty tuple of a scalar "()" stays
  // at 1.
  size_t position = open + 1;
  while (position < close) {
    while (position < close &&
           !std::isdigit(static_cast<unsigned char>(header[position])))
      ++position;
    if (position >= close) break;
    size_t end = position;
    while (end < close && std::isdigit(static_cast<unsigned char>(header[end])))
      ++end;
    // Twelve digits always fit in 64 bits, so stoull cannot throw here.
    if (end - position > 12) return false;
    const uint64_t dimension =
        std::stoull(header.substr(position, end - position));
    // Tested by division before multiplying, since the product itself would wrap. A zero dimension
    // is let through without dividing and makes the count 0.
    if (dimension != 0 && *count > UINT64_MAX / dimension) return false;
    *count *= dimension;
    position = end;
  }
  return true;
}

// What is wrong with one .npy member, "" when nothing is.
std::string NpyFault(const uint8_t* data, size_t length) {
  static const uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  // Ten bytes are the magic, two version bytes and the shortest length field, so the version can
  // be read below without another check.
  if (length < 10 || std::memcmp(data, kMagic, 6) != 0)
    return "it does not start with the .npy magic bytes";
  const int major = data[6];
  if (major < 1 || major > 3)
    return "its format version " + std::to_string(major) + " is unknown";
  // Version 1 stores the header length in two bytes, versions 2 and 3 in four.
  const size_t length_bytes = major == 1 ? 2 : 4;
  if (length < 8 + length_bytes) return "its header is cut short";
  // The length is little-endian, so the loop runs from the last byte down. In version 1, bytes 76
  // 00 (hex) mean 118, and the data starts at 8 + 2 + 118 = 128.
  uint64_t header_length = 0;
  for (size_t i = length_bytes; i-- > 0;)
    header_length = header_length << 8 | data[8 + i];
  const uint64_t data_start = 8 + length_bytes + header_length;
  // Must come before the header string is built, which would otherwise read past the member's end.
  if (data_start > length)
    return "its header runs " + std::to_string(data_start - length) +
           " bytes past the member's end";
  const std::string header(
      reinterpret_cast<const char*>(data) + 8 + length_bytes, header_length);
  if (header.empty() || header[0] != '{')
    return "its header is no dictionary of the array's type and shape";
  const uint64_t element = ElementBytes(QuotedValue(header, "descr"));
  uint64_t count = 0;
  // An element size or shape that cannot be worked out is no fault: the member passes without its
  // data being measured.
  if (element == 0 || !ElementCount(header, &count)) return "";
  // An empty array skips the division; a product too large for 64 bits ends the check without a
  // finding.
  if (count != 0 && element > UINT64_MAX / count) return "";
  const uint64_t expected = element * count;
  const uint64_t held = length - data_start;
  // For '<f8' and shape (3, 4), 12 elements of 8 bytes make 96 expected. Holding 90 is reported
  // here, while holding 100 is reported below as 4 bytes that follow the data.
  if (held < expected)
    return "its array needs " + std::to_string(expected) + " bytes of data, " +
           "it holds " + std::to_string(held);
  if (held > expected)
    return std::to_string(held - expected) +
           " bytes follow the array's data, which its header does not "
           "account for";
  return "";
}

// Each .npy member is judged on its own as it arrives, so the rule keeps no state between parts
// and Finish has nothing to do.
class NpzRule : public PackageRule {
 public:
  std::string KindName() const override { return "NumPy archive"; }

  bool ReadsPart(const std::string& name) const override {
    return EndsWith(name, ".npy");
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    const std::string fault = NpyFault(data, length);
    if (fault.empty()) return;
    findings->push_back({Finding::Level::kError,
                         "member \"" + ShowName(name) + "\": " + fault +
                             "; its bytes are as stored (the CRC holds), so "
                             "the writer wrote it so"});
  }

  void Finish(const PackageMembers&, Findings*) override {}
};

}  // namespace

std::unique_ptr<PackageRule> NewNpzRule() {
  return std::make_unique<NpzRule>();
}

}  // namespace archive_check
