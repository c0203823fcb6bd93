// What the format checkers share: a reporter that collects findings and
// keeps the time budget, bounded text formatting and big/little-endian
// reads of the checked bytes.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_CHECK_SUPPORT_H_
#define QUORVEL_MODULES_IMAGE_CHECK_CHECK_SUPPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image_checks.h"

namespace image_check {

// printf into a std::string, cut at 1023 characters (the kit's Format,
// under the name the format checkers call it by).
std::string Printf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// A library's own message, cut to one line, in quotes, for the end of one
// of our lines: "'Not enough image data'".
std::string Quoted(const std::string& library_text);

// "640x480".
std::string SizeText(uint64_t width, uint64_t height);

// Offsets past the end of the checked bytes (a damaged file's claims) are
// reported as its end.
class Reporter {
 public:
  Reporter(Findings* findings, const Limits& limits, size_t length);

  void Error(uint64_t offset, std::string text);
  void Warning(uint64_t offset, std::string text);
  void Note(uint64_t offset, std::string text);
  // Marks the check as not done (memory) with an error that says so.
  void ResourceFailure(uint64_t offset, const std::string& what);

  // True once the time budget is spent; the first call that finds it spent
  // reports an error at offset.
  bool OutOfTime(uint64_t offset);
  // Whether width x height pixels are within the limits; reports an error
  // at offset when not.
  bool PixelsAllowed(uint64_t offset, uint64_t width, uint64_t height);

  bool has_errors() const { return errors_ > 0; }
  const Limits& limits() const { return limits_; }
  Findings& findings() { return *findings_; }

 private:
  Findings* findings_;
  const Limits& limits_;
  size_t length_;
  std::chrono::steady_clock::time_point deadline_;
  bool out_of_time_ = false;
  uint32_t errors_ = 0;
};

// The pixels of a palette image whose indexes name colours its palette does
// not have. Their colour is undefined: renderers refuse them or make up a
// colour. A palette as long as the bit depth allows leaves nothing to check,
// and the check costs nothing then.
class PaletteIndexes {
 public:
  PaletteIndexes(uint64_t colours, unsigned bits_per_index);

  bool CanOverrun() const { return can_overrun_; }
  // A row of indexes packed as PNG and BMP store them, the first pixel in
  // the high bits of a byte: the pixels at columns first_column,
  // first_column + step, ... below width. offset is reported when the
  // first pixel beyond the palette is in this row.
  void Row(const uint8_t* row, uint64_t row_number, uint64_t first_column,
           uint64_t step, uint64_t width, uint64_t offset);
  // count pixels of one index from column on (a run of run-length data).
  void Pixels(unsigned index, uint64_t count, uint64_t row, uint64_t column,
              uint64_t offset) {
    if (index >= colours_ && count != 0)
      Count(index, count, row, column, offset);
  }
  // A quick look at indexes packed in bytes: false when none is beyond.
  // Padding bits are taken for indexes, so true asks for a closer look.
  bool AnyBeyond(const uint8_t* bytes, uint64_t count) const;
  // Where the first pixel beyond the palette was met.
  uint64_t first_offset() const { return first_offset_; }
  // One error at offset naming the count and the first such pixel, if there
  // was one.
  void Report(uint64_t offset, Reporter* reporter) const;

 private:
  void Count(unsigned index, uint64_t count, uint64_t row, uint64_t column,
             uint64_t offset);

  uint64_t colours_;
  unsigned bits_;
  bool can_overrun_;
  // For indexes of fewer than 8 bits: which byte values hold one beyond.
  bool byte_has_beyond_[256] = {};
  uint64_t beyond_ = 0;
  unsigned first_index_ = 0;
  uint64_t first_row_ = 0;
  uint64_t first_column_ = 0;
  uint64_t first_offset_ = 0;
};

// Header-only readers of each format for DescribeImage: they fill the
// type, size and detail texts of findings and report nothing.
void DescribePng(const uint8_t* data, size_t length, Findings* findings);
void DescribeJpeg(const uint8_t* data, size_t length, Findings* findings);
void DescribeGif(const uint8_t* data, size_t length, Findings* findings);
void DescribeWebp(const uint8_t* data, size_t length, Findings* findings);
void DescribeTiff(const uint8_t* data, size_t length, Findings* findings);
void DescribeBmp(const uint8_t* data, size_t length, Findings* findings);

// The kit's byte readers under the names of the format checkers.
inline constexpr auto& Be16 = quorvel::ReadBe16;
inline constexpr auto& Be32 = quorvel::ReadBe32;
inline constexpr auto& Le16 = quorvel::ReadLe16;
inline constexpr auto& Le24 = quorvel::ReadLe24;
inline constexpr auto& Le32 = quorvel::ReadLe32;

}  // namespace image_check

#endif  // QUORVEL_MODULES_IMAGE_CHECK_CHECK_SUPPORT_H_
