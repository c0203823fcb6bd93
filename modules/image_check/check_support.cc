/*
 * Shared groundwork of the image checks: building texts, collecting findings and watching for
 * pixels that point past their palette. A check creates a Reporter over its Findings and sends
 * problems through it; the Reporter also keeps the time budget and the pixel limit. PaletteIndexes
 * gathers stray indexes while the pixels are walked and turns them into a single error when Report
 * is called after the walk.
 */
#include "check_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "common/text.h"

namespace image_check {

// The arguments are not converted to fit the format, so callers cast 64-bit values to unsigned
// long long for %llu.
std::string Printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text =
      quorvel::FormatCutV(quorvel::kMaxModuleText, format, arguments);
  va_end(arguments);
  return text;
}

// Puts a library's message on one line: a line break becomes one space, and none at the start or
// after a space, so "a\r\nb" turns into 'a b'.
std::string Quoted(const std::string& library_text) {
  std::string line;
  for (const char c : library_text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line.push_back(' ');
      continue;
    }
    // Compared as unsigned, since bytes of 0x80 and up are negative where char is signed and would
    // be blanked as control characters.
    line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    if (line.size() >= 300) break;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return "'" + line + "'";
}

std::string SizeText(uint64_t width, uint64_t height) {
  return Printf("%llux%llu", static_cast<unsigned long long>(width),
                static_cast<unsigned long long>(height));
}

bool Findings::HasErrors() const {
  for (const Finding& finding : items) {
    if (finding.level == Finding::kError) return true;
  }
  return false;
}

bool Findings::HasWarnings() const {
  for (const Finding& finding : items) {
    if (finding.level == Finding::kWarning) return true;
  }
  return false;
}

// The clock starts here, so the time budget covers all that happens after construction. The
// findings must outlive the reporter, which writes to them through the pointer.
Reporter::Reporter(Findings* findings, const Limits& limits, size_t length)
    : findings_(findings),
      limits_(limits),
      length_(length),
      deadline_(
          std::chrono::steady_clock::now() +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(limits.time_budget_seconds))) {}

// Offsets beyond the data are brought back to its length, so callers may pass a position that has
// run past the end.
void Reporter::Error(uint64_t offset, std::string text) {
  ++errors_;
  findings_->items.push_back(
      {Finding::kError, std::min<uint64_t>(offset, length_), std::move(text)});
}

void Reporter::Warning(uint64_t offset, std::string text) {
  findings_->items.push_back({Finding::kWarning,
                              std::min<uint64_t>(offset, length_),
                              std::move(text)});
}

void Reporter::Note(uint64_t offset, std::string text) {
  findings_->items.push_back(
      {Finding::kNote, std::min<uint64_t>(offset, length_), std::move(text)});
}

// Sets the flag besides adding the error, so a caller can tell a check that ran out of memory from
// a damaged image.
void Reporter::ResourceFailure(uint64_t offset, const std::string& what) {
  findings_->resource_failure = true;
  Error(offset, "not checked to the end: out of memory " + what);
}

// Meant to be asked again and again: the error is added the first time the deadline has passed,
// and later calls just return true.
bool Reporter::OutOfTime(uint64_t offset) {
  if (out_of_time_) return true;
  if (std::chrono::steady_clock::now() < deadline_) return false;
  out_of_time_ = true;
  Error(offset, Printf("check stopped: the image takes longer than %.0f s to "
                       "decode",
                       limits_.time_budget_seconds));
  return true;
}

bool Reporter::PixelsAllowed(uint64_t offset, uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) {
    Error(offset, "the image has no pixels: " + SizeText(width, height));
    return false;
  }
  // Divides because width * height could wrap. With a limit of 100 and a width of 30 the quotient
  // is 3, so 3 rows pass and 4, which make 120 pixels, do not. The test for 0 above protects the
  // division.
  if (height > limits_.max_pixels / width) {
    Error(offset, Printf("not decoded: %s pixels are more than the limit of "
                         "%llu",
                         SizeText(width, height).c_str(),
                         static_cast<unsigned long long>(limits_.max_pixels)));
    return false;
  }
  return true;
}

// An index can overrun just when the palette is smaller than the depth allows: 10 colours at 4
// bits can, 16 can't. At 8 bits a byte is the index itself and needs no table.
PaletteIndexes::PaletteIndexes(uint64_t colours, unsigned bits_per_index)
    : colours_(colours),
      bits_(bits_per_index),
      can_overrun_(bits_per_index >= 1 && bits_per_index <= 8 &&
                   colours < (uint64_t{1} << bits_per_index)) {
  if (!can_overrun_ || bits_ == 8) return;
  const unsigned mask = (1u << bits_) - 1;
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned shift = 0; shift < 8; shift += bits_) {
      // Marks bytes that hold at least one index beyond the palette: with 10 colours at 4 bits,
      // 0x3C is marked for its 12.
      if (((byte >> shift) & mask) >= colours_) byte_has_beyond_[byte] = true;
    }
  }
}

bool PaletteIndexes::AnyBeyond(const uint8_t* row, uint64_t bytes) const {
  // Kept free of branches so that the compiler can vectorise the common
  // case, a row without a pixel beyond.
  if (bits_ == 8) {
    // Blocks of a fixed length, which the compiler turns into vector code.
    constexpr uint64_t kBlock = 32;
    uint8_t largest = 0;
    uint64_t i = 0;
    for (; i + kBlock <= bytes; i += kBlock) {
      uint8_t block = 0;
      for (uint64_t k = 0; k < kBlock; ++k) {
        block = row[i + k] > block ? row[i + k] : block;
      }
      largest = block > largest ? block : largest;
    }
    for (; i < bytes; ++i) largest = row[i] > largest ? row[i] : largest;
    // The largest index decides for the whole row, so one comparison with the palette is enough.
    return largest >= colours_;
  }
  bool any = false;
  for (uint64_t i = 0; i < bytes; ++i) any |= byte_has_beyond_[row[i]];
  return any;
}

// The row is laid out at full width; first_column and step choose which of its columns are read,
// so a caller can pass over pixels that are not to be counted.
void PaletteIndexes::Row(const uint8_t* row, uint64_t row_number,
                         uint64_t first_column, uint64_t step, uint64_t width,
                         uint64_t offset) {
  // The padding bits of the last byte are taken for an index too: where
  // they look beyond, the pixels are read one by one.
  if (!can_overrun_ || !AnyBeyond(row, (width * bits_ + 7) / 8)) return;
  const unsigned per_byte = 8 / bits_;
  const unsigned mask = (1u << bits_) - 1;
  for (uint64_t column = first_column; column < width; column += step) {
    // The leftmost pixel sits in the highest bits: at 4 bits column 0 is shifted by 4 and column 1
    // by 0.
    const unsigned shift =
        8 - bits_ * (1 + static_cast<unsigned>(column % per_byte));
    Pixels((row[column / per_byte] >> shift) & mask, 1, row_number, column,
           offset);
  }
}

// Keeps the place of the first call and adds up the rest. First means first in the order walked,
// which in a picture stored from the bottom up is the lowest row.
void PaletteIndexes::Count(unsigned index, uint64_t count, uint64_t row,
                           uint64_t column, uint64_t offset) {
  const bool first = beyond_ == 0;
  beyond_ += count;
  if (first) {
    first_index_ = index;
    first_row_ = row;
    first_column_ = column;
    first_offset_ = offset;
  }
}

// Adds one error for the whole image, however many pixels are concerned, and nothing when there
// are none.
void PaletteIndexes::Report(uint64_t offset, Reporter* reporter) const {
  if (beyond_ == 0) return;
  const bool one = beyond_ == 1;
  reporter->Error(
      offset,
      Printf("%llu %s past the %llu colours of the palette: %s colour is "
             "undefined (the first: index %u at row %llu, column %llu)",
             static_cast<unsigned long long>(beyond_),
             one ? "pixel uses a palette index" : "pixels use palette indexes",
             static_cast<unsigned long long>(colours_), one ? "its" : "their",
             first_index_, static_cast<unsigned long long>(first_row_),
             static_cast<unsigned long long>(first_column_)));
}

}  // namespace image_check
