// Bytes after the end of an image's own structure. Phones and cameras
// write some there on purpose; those are recognised and not reported, the
// rest is a warning with its byte count.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_TRAILER_H_
#define QUORVEL_MODULES_IMAGE_CHECK_TRAILER_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "check_support.h"

namespace image_check {

struct TrailerContext {
  // Ranges [first, second) that the image announces itself (the further
  // images of an MPF index); they are not trailing junk.
  std::vector<std::pair<uint64_t, uint64_t>> announced;
  // The XMP data says the file carries a motion photo's video.
  bool motion_photo = false;
};

// Reports what lies in data[end, length) that no known trailer explains:
// an embedded MP4 right after the image when the XMP announces a motion
// photo, a Samsung trailer (ending in "SEFT") at the end of the file, and
// the announced ranges. what names the end ("IEND", "the EOI marker").
void CheckTrailer(const uint8_t* data, size_t length, size_t end,
                  const TrailerContext& context, const char* what,
                  Reporter* reporter);

}  // namespace image_check

#endif  // QUORVEL_MODULES_IMAGE_CHECK_TRAILER_H_
