// The fields of tar headers that libarchive reads leniently: it checks a
// header's checksum, then takes numbers up to the first byte that is no
// octal digit and ignores global pax headers. GNU tar and 7-Zip call such
// headers damaged; so do we.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_TAR_HEADERS_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_TAR_HEADERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace archive_check {

struct TarHeaderProblem {
  std::string text;     // empty when the headers verify
  uint64_t offset = 0;  // of the header or record, from the chain's start
};

// Verifies the chain of headers at the start of data (extension headers,
// pax 'x' and 'g' and GNU 'L' and 'K', up to the member's own header):
// checksums, the numeric fields, and every pax record's length and form.
// Stops without a problem where the data available ends.
TarHeaderProblem CheckTarHeaderChain(const uint8_t* data, size_t length);

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_TAR_HEADERS_H_
