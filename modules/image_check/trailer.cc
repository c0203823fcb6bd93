#include "trailer.h"

#include <algorithm>
#include <cstring>

namespace image_check {

namespace {

// Where a Samsung trailer that ends the file begins, or length when there is
// none. Its directory "SEFH" sits in front of its own size and "SEFT" at the
// very end; each entry of the directory gives how far before the directory
// its data block starts.
uint64_t SamsungTrailerStart(const uint8_t* data, size_t length, size_t end) {
  if (length - end < 20 || std::memcmp(data + length - 4, "SEFT", 4) != 0) {
    return length;
  }
  const uint32_t directory_size = Le32(data + length - 8);
  if (directory_size < 12 || directory_size > length - end - 8) return length;
  const size_t directory = length - 8 - directory_size;
  if (std::memcmp(data + directory, "SEFH", 4) != 0) return length;
  const uint32_t count = Le32(data + directory + 8);
  uint64_t start = directory;
  for (uint32_t i = 0; i < count && 12 + 12 * (i + 1) <= directory_size; ++i) {
    const uint8_t* entry = data + directory + 12 + 12 * i;
    const uint32_t distance = Le32(entry + 4);
    if (distance <= directory - end) {
      start = std::min<uint64_t>(start, directory - distance);
    }
  }
  return start;
}

// The end of the ISO media boxes ("ftyp" first) that start at position,
// stopping at limit; *complete tells whether the last box fits.
uint64_t SkipMediaBoxes(const uint8_t* data, uint64_t position, uint64_t limit,
                        bool* complete) {
  *complete = true;
  while (position + 8 <= limit) {
    uint64_t size = Be32(data + position);
    if (size == 1) {
      if (position + 16 > limit) break;
      size = uint64_t{Be32(data + position + 8)} << 32 |
             Be32(data + position + 12);
    } else if (size == 0) {
      size = limit - position;
    }
    if (size < 8 || size > limit - position) {
      *complete = false;
      return position;
    }
    position += size;
  }
  if (position != limit) *complete = false;
  return position;
}

bool IsMediaStart(const uint8_t* data, uint64_t position, uint64_t limit) {
  return position + 12 <= limit &&
         std::memcmp(data + position + 4, "ftyp", 4) == 0;
}

}  // namespace

void CheckTrailer(const uint8_t* data, size_t length, size_t end,
                  const TrailerContext& context, const char* what,
                  Reporter* reporter) {
  if (end >= length) return;
  const uint64_t limit = SamsungTrailerStart(data, length, end);
  uint64_t position = end;
  std::vector<std::pair<uint64_t, uint64_t>> announced = context.announced;
  std::sort(announced.begin(), announced.end());
  for (const auto& range : announced) {
    if (range.first == position && range.second <= limit) {
      position = range.second;
    }
  }
  if (context.motion_photo && IsMediaStart(data, position, limit)) {
    bool complete = false;
    const uint64_t video_end = SkipMediaBoxes(data, position, limit, &complete);
    if (!complete) {
      reporter->Error(
          video_end, Printf("the motion photo's video that starts at byte "
                            "%llu is cut short: its boxes do not add up to "
                            "the %llu bytes behind the image",
                            static_cast<unsigned long long>(position),
                            static_cast<unsigned long long>(limit - position)));
      return;
    }
    position = video_end;
  }
  if (position >= limit) return;
  const uint64_t count = limit - position;
  bool all_zero = true;
  for (uint64_t i = position; i < limit && all_zero; ++i) {
    all_zero = data[i] == 0;
  }
  const bool one = count == 1;
  reporter->Warning(
      position,
      Printf("%llu byte%s after %s that belong%s to no part of the image%s",
             static_cast<unsigned long long>(count), one ? "" : "s", what,
             one ? "s" : "",
             all_zero ? (one ? " (zero)" : " (all zero)") : ""));
}

}  // namespace image_check
