/*
 * Works out how many bytes of rows a PNG image must have, and tests its compressed data with zlib
 * or libpng. Both libpng readers draw on a PngSource: the read callbacks move its position, and
 * the error callback leaves its message there and jumps back to the reader. RowsAreSound inflates
 * the image data and looks only at lengths and filter types; ReadChunksWithLibpng then has libpng
 * read the rest of the file around that data. DecodeWithLibpng instead decodes every row and
 * passes the pixels to the palette's tally. InflateFrame tests an animation frame with zlib alone.
 * The size arithmetic expects a header whose colour type and depth have passed ValidDepth.
 */
#include "png_parts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace image_check::png_parts {

namespace {

// libpng expects exactly count bytes and has no way to be told of fewer. A short file therefore
// ends in png_error, which does not come back, as OnPngError jumps away. position never passes
// length, so the subtraction cannot wrap.
void ReadFromBytes(png_structp png, png_bytep out, png_size_t count) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->length - source->position) {
    png_error(png, "file ends early");
  }
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
}

// An IDAT chunk of no bytes: its length, its type and its CRC.
const uint8_t kEmptyIdat[12] = {0,   0,   0,    0,    'I',  'D',
                                'A', 'T', 0x35, 0xaf, 0x06, 0x1e};

// The file with the chunks in [skip_from, skip_to) shown as kEmptyIdat.
void ReadAroundImageData(png_structp png, png_bytep out, png_size_t count) {
  // Two places are kept: shown counts the bytes as libpng sees them, while position is the
  // matching place in the real file, which reports use.
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // For a file of 1000 bytes with 100 to 900 skipped, libpng sees 1000 - 800 + 12 = 212 bytes.
  const size_t shown_length = source->length -
                              (source->skip_to - source->skip_from) +
                              sizeof kEmptyIdat;
  if (count > shown_length - source->shown) png_error(png, "file ends early");
  // One read may run across the part before the gap, the empty chunk and the part behind it, so
  // each round serves one part only.
  while (count > 0) {
    const size_t at = source->shown;
    size_t piece = 0;
    if (at < source->skip_from) {
      piece = std::min(count, source->skip_from - at);
      std::memcpy(out, source->data + at, piece);
      source->position = at + piece;
    } else if (at < source->skip_from + sizeof kEmptyIdat) {
      const size_t inside = at - source->skip_from;
      piece = std::min(count, sizeof kEmptyIdat - inside);
      std::memcpy(out, kEmptyIdat + inside, piece);
      // While the empty chunk is being read, the position stays at the start of the skipped data;
      // with its last byte it jumps to the end.
      source->position = inside + piece == sizeof kEmptyIdat
                             ? source->skip_to
                             : source->skip_from;
    } else {
      // In the example of 1000 bytes, the shown byte 112 is 112 - 100 - 12 + 900 = 900, the first
      // one behind the gap.
      const size_t in_file =
          at - source->skip_from - sizeof kEmptyIdat + source->skip_to;
      // No limit is needed in this last part, as count was checked against the shown length on
      // entry.
      piece = count;
      std::memcpy(out, source->data + in_file, piece);
      source->position = in_file + piece;
    }
    out += piece;
    count -= piece;
    source->shown += piece;
  }
}

// libpng must not get control back after an error. The message is cut to the size of the buffer,
// and the jump lands in the setjmp of the reader that is still running.
void OnPngError(png_structp png, png_const_charp message) {
  PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s",
                message ? message : "");
  std::longjmp(source->jump, 1);
}

// Returns normally, so libpng carries on. The cap keeps a file that causes endless warnings from
// filling memory.
void OnPngWarning(png_structp png, png_const_charp message) {
  PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
  if (source->warnings->size() < 64) {
    source->warnings->push_back(message ? message : "");
  }
}

// Where the pixels of each Adam7 pass are: its first row and column and
// the steps between its rows and columns.
struct Adam7Pass {
  uint32_t row, column, row_step, column_step;
};

constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4},
                                 {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2},
                                 {1, 0, 2, 1}};

}  // namespace

// Samples per pixel. A palette image has one, its index; an unknown colour type gives 0.
int Channels(int color_type) {
  switch (color_type) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
  }
  return 0;
}

// Palette indexes stop at 8 bits, since a palette has at most 256 entries; only plain grey and
// palette images may go below 8 bits.
bool ValidDepth(int color_type, int depth) {
  switch (color_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 ||
             depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
  }
  return false;
}

const char* ColorName(int color_type) {
  switch (color_type) {
    case 0:
      return "grey";
    case 2:
      return "RGB";
    case 3:
      return "palette";
    case 4:
      return "grey+alpha";
    case 6:
      return "RGBA";
  }
  return "?";
}

// Bytes of the inflated image, each row with its filter byte in front. An RGB image of 10 by 5 at
// 8 bits needs 5 * (1 + 30) = 155. An interlaced one is the sum of its seven passes, each a small
// image of its own.
uint64_t RawSize(const Header& h, uint64_t width, uint64_t height) {
  const uint64_t bits = uint64_t(Channels(h.color_type)) * h.bit_depth;
  auto rows = [&](uint64_t w, uint64_t rows_count) -> uint64_t {
    // An empty pass has no filter bytes either, so it must add 0 and not one byte per row.
    if (w == 0 || rows_count == 0) return 0;
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes, 3 with the filter type.
    return rows_count * (1 + (w * bits + 7) / 8);
  };
  if (h.interlace == 0) return rows(width, height);
  // Pairs are column first, then row, the other way round from kAdam7.
  static const int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0},
                                   {0, 2}, {1, 0}, {0, 1}};
  static const int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4},
                                  {2, 4}, {2, 2}, {1, 2}};
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    // Rounds up to count a partly filled last step. For width 10 the second pass starts at 4 with
    // step 8: (10 - 4 + 7) / 8 = 1, as column 12 lies outside. The comparison keeps the unsigned
    // subtraction from wrapping on narrow images.
    const uint64_t w =
        width > uint64_t(kStart[pass][0])
            ? (width - kStart[pass][0] + kStep[pass][0] - 1) / kStep[pass][0]
            : 0;
    const uint64_t h_rows =
        height > uint64_t(kStart[pass][1])
            ? (height - kStart[pass][1] + kStep[pass][1] - 1) / kStep[pass][1]
            : 0;
    total += rows(w, h_rows);
  }
  return total;
}

// Compares exactly four bytes, case included; a chunk type has no terminator in the file.
bool ChunkIs(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// Turns bytes that do not print into '?', so the name has four visible characters in any message.
std::string ChunkName(const uint8_t* type) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(type[i]);
    name += (c >= 0x21 && c <= 0x7e) ? c : '?';
  }
  return name;
}

// Clearing bit 0x20 folds small letters onto capitals (0x61 becomes 0x41), so one range test
// covers both and everything but letters fails.
bool ValidChunkType(const uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = type[i] & 0xDF;
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// Inflates the frame piece by piece into a fixed buffer and keeps none of it, so memory use does
// not grow with the frame's size. What it looks at is the filter types, how the stream ends and
// the number of bytes produced.
void InflateFrame(const Header& header, const Frame& frame, int index,
                  Reporter* reporter) {
  const uint64_t expected = RawSize(header, frame.width, frame.height);
  z_stream stream;
  // Zeroed fields make zlib use its own allocator and start without input.
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    reporter->ResourceFailure(frame.offset, "for an APNG frame");
    return;
  }
  uint8_t buffer[16384];
  uint64_t produced = 0;
  int status = Z_OK;
  size_t piece = 0;
  // 0 switches the filter check off for interlaced frames, whose rows differ in length from pass
  // to pass. An RGBA row of width 10 at 8 bits is 41 bytes.
  const uint64_t row_bytes =
      header.interlace
          ? 0
          : 1 + (uint64_t(frame.width) * Channels(header.color_type) *
                     header.bit_depth +
                 7) /
                    8;
  bool bad_filter = false;
  // The fdAT bodies together form one zlib stream, so the state carries over from piece to piece.
  // An empty piece falls through to the next round, which loads the one after it.
  while (status == Z_OK && piece < frame.data.size()) {
    if (stream.avail_in == 0) {
      stream.next_in = const_cast<Bytef*>(frame.data[piece].first);
      stream.avail_in = static_cast<uInt>(frame.data[piece].second);
      ++piece;
    }
    while (stream.avail_in > 0 && status == Z_OK) {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      status = inflate(&stream, Z_NO_FLUSH);
      const size_t got = sizeof buffer - stream.avail_out;
      // Each row starts with its filter type, of which PNG has 0 to 4. With rows of 41 bytes, byte
      // 82 of the output starts row 2. One bad type is enough, so the search ends there.
      for (size_t i = 0; i < got && row_bytes != 0 && !bad_filter; ++i) {
        const uint64_t at = produced + i;
        if (at < expected && at % row_bytes == 0 && buffer[i] > 4) {
          bad_filter = true;
          reporter->Error(
              frame.data_offset,
              Printf("APNG frame %d: row %llu has the invalid "
                     "filter type %u",
                     index, static_cast<unsigned long long>(at / row_bytes),
                     buffer[i]));
        }
      }
      produced += got;
      // Not a failure: zlib only says that this call could make no progress. Leaving the inner
      // loop prevents repeating the same call for ever.
      if (status == Z_BUF_ERROR) {
        status = Z_OK;
        break;
      }
    }
    if (reporter->OutOfTime(frame.data_offset)) break;
  }
  if (status == Z_STREAM_END) {
    // The stream has ended by itself but input is left, in this piece or in further ones. The
    // pixels are not affected, hence only a warning.
    if (stream.avail_in != 0 || piece != frame.data.size()) {
      reporter->Warning(frame.data_offset,
                        Printf("APNG frame %d: data continues after the end "
                               "of its compressed stream",
                               index));
    }
  } else if (status == Z_OK) {
    reporter->Error(frame.data_offset,
                    Printf("APNG frame %d: compressed data ends early, "
                           "%llu of %llu bytes",
                           index, static_cast<unsigned long long>(produced),
                           static_cast<unsigned long long>(expected)));
  } else if (status == Z_DATA_ERROR) {
    reporter->Error(frame.data_offset,
                    Printf("APNG frame %d: compressed data does not decode "
                           "after %llu bytes: %s",
                           index, static_cast<unsigned long long>(produced),
                           Quoted(stream.msg ? stream.msg : "").c_str()));
  } else if (status == Z_MEM_ERROR) {
    reporter->ResourceFailure(frame.data_offset, "for an APNG frame");
  }
  // A stream can end properly, checksum included, and still hold too few or too many rows for the
  // frame's size.
  if (status == Z_STREAM_END && produced != expected) {
    reporter->Error(frame.data_offset,
                    Printf("APNG frame %d: %llu bytes of rows where its size "
                           "%s needs %llu",
                           index, static_cast<unsigned long long>(produced),
                           SizeText(frame.width, frame.height).c_str(),
                           static_cast<unsigned long long>(expected)));
  }
  inflateEnd(&stream);
}

// Returns the number of rows read, -1 after a libpng error, -2 when libpng could not be set up and
// -3 when the row size does not fit max_rows_bytes. An interlaced image counts its rows once per
// pass. The row buffer belongs to the caller, so the jump out of an error does not skip its
// destructor.
long DecodeWithLibpng(PngSource* source, std::vector<uint8_t>* row,
                      uint64_t max_rows_bytes, PaletteIndexes* palette,
                      Reporter* reporter, bool* time_out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, source,
                                           OnPngError, OnPngWarning);
  if (png == nullptr) return -2;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -2;
  }
  volatile long rows_done = 0;
  // Reached a second time, with a nonzero result, when OnPngError jumps. It has to stand before
  // the reading calls, as any of them may fail.
  if (setjmp(source->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, source, ReadFromBytes);
  // Our own walk has checked every CRC already.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  // libpng by itself refuses images wider or higher than a million pixels; this raises the limit
  // to the largest size PNG allows.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // 64 MiB at most for one chunk held in memory, which bounds what a compressed text or profile
  // can expand to.
  png_set_chunk_malloc_max(png, 64 << 20);
  png_read_info(png, info);
  const png_size_t row_bytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const bool interlaced =
      png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  // Tested before the buffer is sized: one row cannot be longer than all the rows together.
  if (row_bytes == 0 || row_bytes > max_rows_bytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -3;
  }
  row->resize(row_bytes);
  // Must come before png_read_update_info, which fixes the row layout. It gives 7 passes for Adam7
  // and 1 otherwise, and in each pass every row of the image has to be asked for.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row->data(), nullptr);
      rows_done = rows_done + 1;
      // Rows outside an interlaced pass come back unchanged; within one,
      // only the pass's columns are new.
      const Adam7Pass whole{0, 0, 1, 1};
      const Adam7Pass& at = interlaced ? kAdam7[pass] : whole;
      // The third pass has first row 4 and step 8, so only rows 4, 12, 20 and so on are tallied.
      // Counting the others would tally old pixels again.
      if (y >= at.row && (y - at.row) % at.row_step == 0) {
        palette->Row(row->data(), y, at.column, at.column_step, width,
                     source->position);
      }
      // The clock is looked at on every 64th row only, the first row of each pass included.
      if ((y & 63) == 0 && reporter->OutOfTime(source->position)) {
        *time_out = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return rows_done;
      }
    }
  }
  // Reads the chunks behind the image data too, so an error in them also ends at the setjmp above.
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return rows_done;
}

// True only for data that is right in every respect. It reports nothing itself: false covers bad
// data, lack of memory and lack of time alike, and the caller then leaves it to libpng to say what
// is wrong. The reporter serves for the clock alone.
bool RowsAreSound(const Header& header,
                  const std::vector<std::pair<const uint8_t*, size_t>>& data,
                  uint64_t offset, Reporter* reporter) {
  // The length of each filtered row in turn: one run of rows, or one per
  // Adam7 pass (an empty pass has no rows, not even filter bytes).
  struct Run {
    uint64_t rows;
    uint64_t row_bytes;
  };
  std::vector<Run> runs;
  const uint64_t bits = uint64_t(Channels(header.color_type)) *
                        static_cast<uint64_t>(header.bit_depth);
  auto add = [&](uint64_t width, uint64_t rows) {
    if (width != 0 && rows != 0)
      runs.push_back({rows, 1 + (width * bits + 7) / 8});
  };
  if (header.interlace == 0) {
    add(header.width, header.height);
  } else {
    for (const Adam7Pass& pass : kAdam7) {
      add(header.width > pass.column
              ? (header.width - pass.column + pass.column_step - 1) /
                    pass.column_step
              : 0,
          header.height > pass.row
              ? (header.height - pass.row + pass.row_step - 1) / pass.row_step
              : 0);
    }
  }
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return false;
  std::vector<uint8_t> out(size_t{1} << 15);
  size_t run = 0;
  uint64_t rows_left = runs.empty() ? 0 : runs[0].rows;
  // Starts at 0, as the first byte of the output is already a filter type.
  uint64_t to_next_row = 0;  // bytes before the next filter type
  bool sound = !runs.empty();
  int status = Z_OK;
  size_t piece = 0;
  while (sound && status == Z_OK) {
    if (stream.avail_in == 0) {
      // Running out of chunks here leaves the status at Z_OK, and the last test then finds the
      // data unsound.
      if (piece == data.size()) break;
      stream.next_in = const_cast<Bytef*>(data[piece].first);
      stream.avail_in = static_cast<uInt>(data[piece].second);
      ++piece;
      continue;
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // As in InflateFrame, this only means that more input is needed.
    if (status == Z_BUF_ERROR) status = Z_OK;
    uint64_t got = out.size() - stream.avail_out;
    const uint8_t* at = out.data();
    while (got > 0 && sound) {
      // A row may reach over several buffers. With 40000 bytes to go and 32768 in the buffer, 7232
      // are left for the next one.
      if (to_next_row >= got) {
        to_next_row -= got;
        break;
      }
      at += to_next_row;
      got -= to_next_row;
      // Having used up all runs, any further byte is one too many. The order of the two tests also
      // keeps runs[run] below within its range.
      if (run == runs.size() || *at > 4) {
        sound = false;  // more rows than the image has, or a bad filter
        break;
      }
      // The row's length includes the filter byte that at still points to, so skipping it whole
      // lands on the next row's filter byte.
      to_next_row = runs[run].row_bytes;
      // Counted at the start of a row, not its end: after the last row's first byte run equals
      // runs.size() already, while the rest of that row is still due. That is why the final test
      // also wants to_next_row to be 0.
      if (--rows_left == 0 && ++run < runs.size()) rows_left = runs[run].rows;
    }
    if (reporter->OutOfTime(offset)) sound = false;
  }
  // Every row whole, the stream at its end and no byte behind it.
  sound = sound && status == Z_STREAM_END && run == runs.size() &&
          to_next_row == 0 && stream.avail_in == 0 && piece == data.size();
  inflateEnd(&stream);
  return sound;
}

// Has libpng parse all chunks but the image data, and returns 0, or -1 and -2 as DecodeWithLibpng
// does. The source must have skip_from and skip_to set around the IDAT chunks and stand at the
// start of the file.
long ReadChunksWithLibpng(PngSource* source) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, source,
                                           OnPngError, OnPngWarning);
  if (png == nullptr) return -2;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -2;
  }
  if (setjmp(source->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, source, ReadAroundImageData);
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 64 << 20);
  // The empty IDAT is kept as a chunk libpng does not know, so that it
  // neither inflates nor expects rows.
  static const png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kIdat, 1);
  png_read_info(png, info);
  // Goes on to IEND, so that chunks behind the image data are read as well.
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

// Looks for fixed pieces of libpng's wording, case included, so a text that only has "truncated"
// in small letters does not match. A new wording has to be added to the list to count as damage.
bool WarningMeansDamage(const std::string& text) {
  static const char* const kDamage[] = {"Extra compressed data",
                                        "Too much image data",
                                        "Not enough image data",
                                        "incorrect data check",
                                        "invalid",
                                        "Truncated",
                                        "damaged",
                                        "bad adaptive filter",
                                        "CRC error"};
  for (const char* damage : kDamage) {
    if (text.find(damage) != std::string::npos) return true;
  }
  return false;
}

// These texts concern colour information that goes with the image, not its pixels. DecodeImage
// asks only after WarningMeansDamage has said no.
bool WarningIsCosmetic(const std::string& text) {
  return text.find("profile") != std::string::npos ||
         text.find("sRGB") != std::string::npos ||
         text.find("cHRM") != std::string::npos ||
         text.find("gAMA") != std::string::npos;
}

}  // namespace image_check::png_parts
