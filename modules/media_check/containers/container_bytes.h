// What the container checks share: their limits, bounded formatting, the
// byte readers, the findings of a report, and the signatures that tell the
// containers apart.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_CONTAINERS_CONTAINER_BYTES_H_
#define QUORVEL_MODULES_MEDIA_CHECK_CONTAINERS_CONTAINER_BYTES_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/text.h"
#include "container_checks.h"

namespace media_check::containers {

// Lines of one kind that one check reports before it only counts them, so
// that noise does not make thousands of findings.
constexpr uint32_t kMaxRepeatedFindings = 20;
// A container size this much past the end of the file, with every chunk
// inside complete, is a size written wrong rather than missing data.
constexpr uint64_t kSizeSlipBytes = 16;

// The longest text of a container finding.
constexpr size_t kMaxFindingText = 511;

[[gnu::format(printf, 1, 2)]] inline std::string Format(const char* format,
                                                        ...) {
  va_list args;
  va_start(args, format);
  std::string text = quorvel::FormatCutV(kMaxFindingText, format, args);
  va_end(args);
  return text;
}

using quorvel::ReadBe16;
using quorvel::ReadBe32;
using quorvel::ReadBe64;
using quorvel::ReadLe32;
using quorvel::ReadLe64;

inline bool HasAt(const uint8_t* data, size_t length, size_t offset,
                  const void* what, size_t size) {
  return offset <= length && length - offset >= size &&
         std::memcmp(data + offset, what, size) == 0;
}

// A four-character code as text, unprintable bytes shown as "?".
inline std::string FourCc(const uint8_t* code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    if (code[i] >= 0x20 && code[i] < 0x7f) text[i] = static_cast<char>(code[i]);
  }
  return text;
}

inline unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

inline void Error(ContainerReport* report, std::string text) {
  report->findings.push_back({ContainerFinding::kError, std::move(text)});
}
inline void Warning(ContainerReport* report, std::string text) {
  report->findings.push_back({ContainerFinding::kWarning, std::move(text)});
}

// Sizes that streaming writers put in a header they never come back to:
// some add the header's own bytes to the 0x7FFFF000 of the data chunk in
// the RIFF size (0x7FFFF024 for a plain WAV header).
constexpr uint32_t kPlaceholderHeaderBytes = 0x100;
inline bool IsPlaceholderSize(uint32_t size) {
  return size == 0 ||
         (size >= 0x7FFFF000 && size <= 0x7FFFF000 + kPlaceholderHeaderBytes) ||
         size == 0x7FFFFFFF || size == 0xFFFFFFFF;
}

// Whether four bytes can be a chunk's id: writers use letters, digits,
// spaces and the odd '_' or '-'.
inline bool IsChunkId(const uint8_t* code) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = code[i];
    const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
                      c == '-';
    if (!fits) return false;
  }
  return true;
}

inline constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
inline constexpr uint8_t kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91,
                                         0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB,
                                         0x04, 0xC1, 0x00, 0x00};
inline constexpr uint8_t kW64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC,
                                         0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0,
                                         0x4F, 0x8E, 0xDB, 0x8A};
inline constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                           0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                           0x00, 0x62, 0xCE, 0x6C};
inline constexpr uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                         0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                         0x00, 0x62, 0xCE, 0x6C};

}  // namespace media_check::containers

#endif  // QUORVEL_MODULES_MEDIA_CHECK_CONTAINERS_CONTAINER_BYTES_H_
