// The checks of FontCheck, free of the checker's interfaces so that tests
// and fuzzing can run them on a buffer directly.
#ifndef QUORVEL_MODULES_FONT_CHECK_FONT_CHECK_H_
#define QUORVEL_MODULES_FONT_CHECK_FONT_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

namespace font_check {

struct Settings {
  // Findings reported one by one; the rest are summed up per level.
  size_t max_findings = 30;
};

// A warning or an error; the kit's notes are not used.
using Finding = quorvel::Finding;

struct CheckResult {
  // "TrueType", "OpenType (CFF)", "TrueType collection", "WOFF", "WOFF2";
  // "" when the bytes are no font.
  std::string kind;
  size_t faces = 0;
  size_t glyphs = 0;
  // Family and style of the first face, "DejaVu Sans Bold".
  std::string name;
  std::vector<Finding> findings;
  // False when FreeType could not be set up at all.
  bool completed = true;
};

// The kind of font the first bytes announce, "" for none of them.
std::string KindOf(const unsigned char* data, size_t length);

// Walks the container's own structure (the table directories of each face,
// their extents and checksums, the `head` checksum adjustment; a WOFF or
// WOFF2 header and table directory), then loads every face with FreeType
// and every glyph's outline, unscaled and unhinted.
CheckResult CheckFont(const unsigned char* data, size_t length,
                      const Settings& settings);

// The checksum of an sfnt table: its bytes as big-endian 32-bit words, the
// last one padded with zeros, summed modulo 2^32.
uint32_t TableChecksum(const unsigned char* data, size_t length);

}  // namespace font_check

#endif  // QUORVEL_MODULES_FONT_CHECK_FONT_CHECK_H_
