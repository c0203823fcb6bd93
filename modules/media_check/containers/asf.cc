// ASF (WMA, WMV): the header and data objects.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container_checks.h"
#include "containers/container_bytes.h"

namespace media_check {

using namespace containers;

ContainerReport CheckAsf(const uint8_t* data, size_t length) {
  ContainerReport report;
  // The header object opens with its GUID (16 bytes), size (8), object count (4) and two reserved
  // bytes. These 30 are also the least that header_size may announce.
  if (length < 30) {
    Error(&report, "the ASF header is cut short: the file is truncated");
    return report;
  }
  const uint64_t header_size = ReadLe64(data + 16);
  if (header_size > length || header_size < 30) {
    Error(&report, Format("the ASF header announces %llu bytes, but the file "
                          "holds %zu: the file is truncated",
                          Ull(header_size), length));
    return report;
  }
  const size_t at = static_cast<size_t>(header_size);
  // The header size was checked against length, so length - at cannot wrap. The 24 bytes are the
  // object's GUID and the size read next.
  if (!HasAt(data, length, at, kAsfData, sizeof kAsfData) || length - at < 24) {
    Error(&report, Format("no ASF data object after the header (offset %zu): "
                          "the file is truncated or damaged",
                          at));
    return report;
  }
  const uint64_t data_size = ReadLe64(data + at + 16);
  if (data_size == 0) return report;  // written live: no size to check
  // The size counts the object's own GUID and size field, so it is measured from the start of the
  // object, not from its contents.
  if (data_size > length - at) {
    Error(&report, Format("the ASF data object announces %llu bytes, but %zu "
                          "follow: the file is truncated",
                          Ull(data_size), length - at));
    return report;
  }
  report.data_complete = true;
  return report;
}

}  // namespace media_check
