// The parts of the PNG check below its walk over the chunk chain: the
// header fields, chunk names, the inflation of APNG frames and the full
// decode of the default image by libpng.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_PNG_PARTS_H_
#define QUORVEL_MODULES_IMAGE_CHECK_PNG_PARTS_H_

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "check_support.h"

namespace image_check::png_parts {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// No deflate stream expands more than this (258 bytes from 2 bits), so the
// pixels an image announces are bounded by its compressed data.
constexpr uint64_t kDeflateMaxRatio = 1032;

constexpr size_t kIhdrEnd = 8 + 8 + 13 + 4;

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
};

int Channels(int color_type);

bool ValidDepth(int color_type, int depth);

const char* ColorName(int color_type);

// Bytes of the filtered rows of a width x height image: one filter byte per
// row, per pass when interlaced.
uint64_t RawSize(const Header& h, uint64_t width, uint64_t height);

bool ChunkIs(const uint8_t* type, const char* name);

std::string ChunkName(const uint8_t* type);

bool ValidChunkType(const uint8_t* type);

// One APNG frame: its control chunk and its compressed data.
struct Frame {
  uint64_t offset = 0;  // of its fcTL chunk
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_default_image = false;  // the IDAT data is this frame
  std::vector<std::pair<const uint8_t*, size_t>> data;
  uint64_t data_offset = 0;  // of its first fdAT
};

// Inflates one frame's data and checks that it holds exactly the filtered
// rows of its size, each row starting with a valid filter type.
void InflateFrame(const Header& header, const Frame& frame, int index,
                  Reporter* reporter);

// Inflates the default image's data (the bodies of its IDAT chunks, in
// order) in large blocks and looks at the filter type of every row without
// unfiltering: true when the data decodes to its end, holds exactly the
// filtered rows of the image with a valid filter type each, and ends where
// the last chunk does. Then libpng's decode of the rows could only say
// what the palette's tally needs pixels for. Reports only running out of
// time (and then says false).
bool RowsAreSound(const Header& header,
                  const std::vector<std::pair<const uint8_t*, size_t>>& data,
                  uint64_t offset, Reporter* reporter);

// libpng reads from our bytes through this; position tells how far it got.
// When skip_from < skip_to, libpng is shown one empty IDAT chunk in place
// of the bytes between (the image data's chunks), and position counts in
// the file's bytes all the same.
struct PngSource {
  const uint8_t* data;
  size_t length;
  size_t position;
  jmp_buf jump;
  char error[512];
  std::vector<std::string>* warnings;
  size_t skip_from = 0;
  size_t skip_to = 0;
  size_t shown = 0;  // bytes libpng has read
};

// The rows libpng decoded, or -1 when it stopped with an error (text in
// source->error). The row buffer and the palette's tally are made by the
// caller: nothing with a destructor lives between setjmp and the longjmp of
// an error. Each row is given to the tally, which looks at it only when the
// palette is shorter than the bit depth allows.
long DecodeWithLibpng(PngSource* source, std::vector<uint8_t>* row,
                      uint64_t max_rows_bytes, PaletteIndexes* palette,
                      Reporter* reporter, bool* time_out);

// libpng's reading of every chunk but the image data, which it is shown
// as one empty IDAT chunk (source's skip_from and skip_to name the image
// data's chunks): 0, or -1 when it stopped with an error (text in
// source->error). Its warnings are those of a full decode of rows that
// RowsAreSound found sound.
long ReadChunksWithLibpng(PngSource* source);

// libpng's warnings that mean the bytes are damaged rather than odd.
bool WarningMeansDamage(const std::string& text);

// libpng's warnings about colour profiles that many intact files carry.
bool WarningIsCosmetic(const std::string& text);

}  // namespace image_check::png_parts

#endif  // QUORVEL_MODULES_IMAGE_CHECK_PNG_PARTS_H_
