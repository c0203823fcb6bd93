// Where an ISO 9660 image ends, from everything its first sectors point at:
// the volumes of the primary and supplementary descriptors, partition
// descriptors, the El Torito boot catalog and the boot images it lists, and
// the partitions of a hybrid image's MBR or GPT. Boot images often lie
// behind the volume (an EFI image appended by the writer): they are part of
// the image, not data behind it.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_ISO_EXTENTS_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_ISO_EXTENTS_H_

#include <cstddef>
#include <cstdint>

#include "findings.h"

namespace archive_check {

// The end of the last extent the image's descriptors point at, 0 when the
// data has no primary volume descriptor. A boot image that runs past the
// end of the file is an error added to findings.
uint64_t IsoImageEnd(const uint8_t* data, size_t length, Findings* findings);

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_ISO_EXTENTS_H_
