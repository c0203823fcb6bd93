// PNG and APNG: our own walk over the chunk chain (lengths, CRCs, order,
// the animation's frame control), libpng for a full decode of the default
// image, and zlib for the frames of an animation, each inflated to exactly
// the bytes its size asks for.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "check_support.h"
#include "image_checks.h"
#include "trailer.h"

namespace image_check {

namespace {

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

// Bytes of the filtered rows of a width x height image: one filter byte per
// row, per pass when interlaced.
uint64_t RawSize(const Header& h, uint64_t width, uint64_t height) {
  const uint64_t bits = uint64_t(Channels(h.color_type)) * h.bit_depth;
  auto rows = [&](uint64_t w, uint64_t rows_count) -> uint64_t {
    if (w == 0 || rows_count == 0) return 0;
    return rows_count * (1 + (w * bits + 7) / 8);
  };
  if (h.interlace == 0) return rows(width, height);
  static const int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0},
                                   {0, 2}, {1, 0}, {0, 1}};
  static const int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4},
                                  {2, 4}, {2, 2}, {1, 2}};
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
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

bool ChunkIs(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

std::string ChunkName(const uint8_t* type) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(type[i]);
    name += (c >= 0x21 && c <= 0x7e) ? c : '?';
  }
  return name;
}

bool ValidChunkType(const uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = type[i] & 0xDF;
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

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
                  Reporter* reporter) {
  const uint64_t expected = RawSize(header, frame.width, frame.height);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    reporter->ResourceFailure(frame.offset, "for an APNG frame");
    return;
  }
  uint8_t buffer[16384];
  uint64_t produced = 0;
  int status = Z_OK;
  size_t piece = 0;
  const uint64_t row_bytes =
      header.interlace
          ? 0
          : 1 + (uint64_t(frame.width) * Channels(header.color_type) *
                     header.bit_depth +
                 7) /
                    8;
  bool bad_filter = false;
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
      if (status == Z_BUF_ERROR) {
        status = Z_OK;
        break;
      }
    }
    if (reporter->OutOfTime(frame.data_offset)) break;
  }
  if (status == Z_STREAM_END) {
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

// libpng reads from our bytes through this; position tells how far it got.
struct PngSource {
  const uint8_t* data;
  size_t length;
  size_t position;
  jmp_buf jump;
  char error[512];
  std::vector<std::string>* warnings;
};

void ReadFromBytes(png_structp png, png_bytep out, png_size_t count) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->length - source->position) {
    png_error(png, "file ends early");
  }
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
}

void OnPngError(png_structp png, png_const_charp message) {
  PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s",
                message ? message : "");
  std::longjmp(source->jump, 1);
}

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

// The rows libpng decoded, or -1 when it stopped with an error (text in
// source->error). The row buffer and the palette's tally are made by the
// caller: nothing with a destructor lives between setjmp and the longjmp of
// an error. Each row is given to the tally, which looks at it only when the
// palette is shorter than the bit depth allows.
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
  if (setjmp(source->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, source, ReadFromBytes);
  // Our own walk has checked every CRC already.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 64 << 20);
  png_read_info(png, info);
  const png_size_t row_bytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const bool interlaced =
      png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  if (row_bytes == 0 || row_bytes > max_rows_bytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -3;
  }
  row->resize(row_bytes);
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
      if (y >= at.row && (y - at.row) % at.row_step == 0) {
        palette->Row(row->data(), y, at.column, at.column_step, width,
                     source->position);
      }
      if ((y & 63) == 0 && reporter->OutOfTime(source->position)) {
        *time_out = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return rows_done;
      }
    }
  }
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return rows_done;
}

// libpng's warnings that mean the bytes are damaged rather than odd.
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

// libpng's warnings about colour profiles that many intact files carry.
bool WarningIsCosmetic(const std::string& text) {
  return text.find("profile") != std::string::npos ||
         text.find("sRGB") != std::string::npos ||
         text.find("cHRM") != std::string::npos ||
         text.find("gAMA") != std::string::npos;
}

class PngChecker {
 public:
  PngChecker(const uint8_t* data, size_t length, Findings* findings,
             const Limits& limits)
      : data_(data),
        length_(length),
        findings_(findings),
        reporter_(findings, limits, length) {}

  void Run() {
    if (!ReadSignatureAndHeader()) return;
    if (!WalkChunks()) return;
    if (!reporter_.has_errors()) DecodeImage();
    for (size_t i = 0; i < frames_.size(); ++i) {
      if (frames_[i].is_default_image) continue;
      if (reporter_.OutOfTime(frames_[i].offset)) break;
      InflateFrame(header_, frames_[i], static_cast<int>(i), &reporter_);
    }
  }

  bool ReadSignatureAndHeader() {
    if (length_ < 8 || std::memcmp(data_, kSignature, 8) != 0) {
      reporter_.Error(0, "no PNG signature");
      return false;
    }
    if (length_ < kIhdrEnd) {
      reporter_.Error(length_, Printf("file ends after %zu bytes, inside the "
                                      "image header (IHDR)",
                                      length_));
      return false;
    }
    const uint8_t* ihdr = data_ + 8;
    if (Be32(ihdr) != 13 || !ChunkIs(ihdr + 4, "IHDR")) {
      reporter_.Error(8,
                      "the first chunk is not a 13-byte image header "
                      "(IHDR)");
      return false;
    }
    header_.width = Be32(ihdr + 8);
    header_.height = Be32(ihdr + 12);
    header_.bit_depth = ihdr[16];
    header_.color_type = ihdr[17];
    header_.interlace = ihdr[20];
    Describe(findings_, header_, 0);
    if (header_.width == 0 || header_.height == 0 ||
        header_.width > 0x7fffffff || header_.height > 0x7fffffff) {
      reporter_.Error(16, "image header (IHDR) gives an impossible size " +
                              SizeText(header_.width, header_.height));
      return false;
    }
    if (!ValidDepth(header_.color_type, header_.bit_depth) || ihdr[18] != 0 ||
        ihdr[19] != 0 || header_.interlace > 1) {
      reporter_.Error(16, Printf("image header (IHDR) is invalid: colour type "
                                 "%d, bit depth %d, compression %d, filter "
                                 "%d, interlace %d",
                                 header_.color_type, header_.bit_depth,
                                 ihdr[18], ihdr[19], header_.interlace));
      return false;
    }
    return true;
  }

  static void Describe(Findings* findings, const Header& h, uint32_t frames) {
    findings->size_text = SizeText(h.width, h.height);
    findings->detail_text =
        Printf("%d-bit %s%s", h.bit_depth, ColorName(h.color_type),
               h.interlace ? ", interlaced" : "");
    findings->type_text =
        Printf("%s, %s, %s", frames > 0 ? "APNG" : "PNG",
               findings->size_text.c_str(), findings->detail_text.c_str());
    if (frames > 1) findings->type_text += Printf(", %u frames", frames);
  }

  // Walks every chunk from IHDR to IEND. Returns false when the chain
  // breaks (nothing behind the break can be trusted).
  bool WalkChunks() {
    size_t position = 8;
    bool seen_plte = false, seen_idat = false, idat_ended = false;
    bool seen_actl = false;
    uint32_t announced_frames = 0;
    uint32_t next_sequence = 0;
    uint64_t idat_bytes = 0;
    Frame* current = nullptr;
    while (true) {
      if (position + 12 > length_) {
        reporter_.Error(position,
                        position == length_
                            ? "file ends without the closing chunk (IEND): "
                              "truncated"
                            : "file ends inside a chunk header: truncated");
        return false;
      }
      const uint8_t* chunk = data_ + position;
      const uint32_t size = Be32(chunk);
      const uint8_t* type = chunk + 4;
      const std::string name = ChunkName(type);
      if (!ValidChunkType(type)) {
        reporter_.Error(position,
                        "the chunk chain breaks: no valid chunk "
                        "type here");
        return false;
      }
      if (size > 0x7fffffff || size > length_ - position - 12) {
        reporter_.Error(
            position,
            Printf("chunk %s needs %llu bytes, %llu are left: truncated",
                   name.c_str(), static_cast<unsigned long long>(size) + 12,
                   static_cast<unsigned long long>(length_ - position)));
        if (name == "IDAT") idat_bytes += length_ - position;
        return false;
      }
      const uint8_t* body = chunk + 8;
      const uint32_t stored_crc = Be32(body + size);
      const uint32_t crc =
          static_cast<uint32_t>(crc32(crc32(0, type, 4), body, size));
      if (crc != stored_crc) {
        reporter_.Error(position, Printf("chunk %s has a wrong CRC: its data "
                                         "is damaged",
                                         name.c_str()));
      }
      const bool critical = (type[0] & 0x20) == 0;
      if (position == 8) {
        // IHDR, checked already.
      } else if (name == "IHDR") {
        reporter_.Error(position, "a second image header (IHDR)");
      } else if (name == "IEND") {
        if (!seen_idat) reporter_.Error(position, "no image data (IDAT)");
        if (size != 0) {
          reporter_.Warning(position, "the closing chunk (IEND) is not empty");
        }
        end_ = position + 12 + size;
        break;
      } else if (name == "IDAT") {
        if (idat_ended) {
          reporter_.Error(position,
                          "image data (IDAT) chunks are not "
                          "consecutive");
        }
        if (header_.color_type == 3 && !seen_plte && !seen_idat) {
          reporter_.Error(position, "palette image without a palette (PLTE)");
        }
        seen_idat = true;
        idat_bytes += size;
        if (current != nullptr && current->data.empty()) {
          current->is_default_image = true;
        }
      } else {
        if (seen_idat) idat_ended = true;
        if (name == "PLTE") {
          if (seen_idat || seen_plte) {
            reporter_.Error(position,
                            "palette (PLTE) after the image data or "
                            "twice");
          }
          if (size % 3 != 0 || size == 0 || size > 768 ||
              header_.color_type == 0 || header_.color_type == 4) {
            reporter_.Error(position, Printf("palette (PLTE) of %u bytes does "
                                             "not fit the image",
                                             size));
          }
          seen_plte = true;
          palette_colours_ = size / 3;
        } else if (name == "acTL") {
          if (size != 8 || seen_idat || seen_actl) {
            reporter_.Error(position,
                            "animation control (acTL) is malformed "
                            "or misplaced");
          } else {
            announced_frames = Be32(body);
          }
          seen_actl = true;
        } else if (name == "fcTL" || name == "fdAT") {
          if (!seen_actl) {
            reporter_.Warning(position, "APNG chunk " + name +
                                            " without animation control "
                                            "(acTL)");
          } else if (size < 4 || Be32(body) != next_sequence) {
            reporter_.Error(position,
                            Printf("APNG chunk %s is out of sequence: "
                                   "number %u where %u was due (a chunk is "
                                   "missing)",
                                   name.c_str(), size >= 4 ? Be32(body) : 0,
                                   next_sequence));
            next_sequence = size >= 4 ? Be32(body) + 1 : next_sequence + 1;
          } else {
            ++next_sequence;
          }
          if (seen_actl && name == "fcTL") {
            if (size != 26) {
              reporter_.Error(position,
                              "frame control (fcTL) is not 26 "
                              "bytes");
              current = nullptr;
            } else {
              frames_.emplace_back();
              current = &frames_.back();
              current->offset = position;
              current->width = Be32(body + 4);
              current->height = Be32(body + 8);
              const uint64_t x = Be32(body + 12), y = Be32(body + 16);
              if (current->width == 0 || current->height == 0 ||
                  x + current->width > header_.width ||
                  y + current->height > header_.height) {
                reporter_.Error(
                    position,
                    Printf("APNG frame %zu of %s at %llu,%llu "
                           "does not fit the %s canvas",
                           frames_.size() - 1,
                           SizeText(current->width, current->height).c_str(),
                           static_cast<unsigned long long>(x),
                           static_cast<unsigned long long>(y),
                           findings_->size_text.c_str()));
                frames_.pop_back();
                current = nullptr;
              }
            }
          } else if (seen_actl && name == "fdAT") {
            if (current == nullptr || current->is_default_image) {
              reporter_.Error(position,
                              "frame data (fdAT) without its frame "
                              "control (fcTL)");
            } else if (size >= 4) {
              if (current->data.empty()) current->data_offset = position;
              current->data.emplace_back(body + 4, size - 4);
            }
          }
        } else if (critical) {
          reporter_.Error(position, "unknown critical chunk " + name);
        } else if ((name == "tRNS" || name == "bKGD" || name == "hIST") &&
                   seen_idat) {
          reporter_.Warning(position,
                            "chunk " + name + " after the image data (IDAT)");
        }
      }
      position += size + 12;
    }
    if (seen_actl) {
      Describe(findings_, header_, static_cast<uint32_t>(frames_.size()));
      if (announced_frames != frames_.size()) {
        reporter_.Error(end_, Printf("the animation announces %u frames and "
                                     "holds %zu",
                                     announced_frames, frames_.size()));
      }
      for (size_t i = 0; i < frames_.size(); ++i) {
        if (!frames_[i].is_default_image && frames_[i].data.empty()) {
          reporter_.Error(frames_[i].offset,
                          Printf("APNG frame %zu has no data (fdAT)", i));
        }
      }
    }
    idat_bytes_ = idat_bytes;
    CheckTrailer(data_, length_, end_, TrailerContext(), "IEND", &reporter_);
    return true;
  }

  void DecodeImage() {
    const uint64_t raw = RawSize(header_, header_.width, header_.height);
    if (raw > idat_bytes_ * kDeflateMaxRatio + 1024) {
      reporter_.Error(16, Printf("the image header (IHDR) announces %s "
                                 "pixels, more than its %llu bytes of image "
                                 "data can hold",
                                 findings_->size_text.c_str(),
                                 static_cast<unsigned long long>(idat_bytes_)));
      return;
    }
    if (!reporter_.PixelsAllowed(16, header_.width, header_.height)) return;
    std::vector<std::string> warnings;
    PngSource source{data_, length_, 0, {}, {}, &warnings};
    std::vector<uint8_t> row;
    bool time_out = false;
    // Other colour types have no palette: 256 colours take every index of
    // up to 8 bits.
    PaletteIndexes palette(header_.color_type == 3 ? palette_colours_ : 256,
                           static_cast<unsigned>(header_.bit_depth));
    const long rows =
        DecodeWithLibpng(&source, &row, raw, &palette, &reporter_, &time_out);
    if (rows == -2) {
      reporter_.ResourceFailure(0, "for the PNG decoder");
      return;
    }
    if (rows == -1) {
      if (std::strstr(source.error, "out of memory") ||
          std::strstr(source.error, "Insufficient memory")) {
        reporter_.ResourceFailure(source.position, "in the PNG decoder");
      } else {
        reporter_.Error(
            ChunkStart(source.position),
            "image data does not decode: libpng says " + Quoted(source.error));
      }
    }
    palette.Report(ChunkStart(palette.first_offset()), &reporter_);
    for (const std::string& warning : warnings) {
      const uint64_t at = ChunkStart(source.position);
      if (WarningMeansDamage(warning)) {
        reporter_.Error(
            at, "image data is damaged: libpng says " + Quoted(warning));
      } else if (WarningIsCosmetic(warning)) {
        reporter_.Note(at, "libpng says " + Quoted(warning));
      } else {
        reporter_.Warning(at, "libpng says " + Quoted(warning));
      }
    }
  }

  // The start of the chunk that holds the byte at position.
  uint64_t ChunkStart(uint64_t position) const {
    uint64_t start = 8;
    while (start + 12 <= length_) {
      const uint64_t next = start + 12 + uint64_t{Be32(data_ + start)};
      if (position < next || next > length_) return start;
      start = next;
    }
    return start;
  }

  static void DescribeOnly(const uint8_t* data, size_t length,
                           Findings* findings) {
    if (length < kIhdrEnd || std::memcmp(data, kSignature, 8) != 0 ||
        !ChunkIs(data + 12, "IHDR")) {
      return;
    }
    Header h;
    h.width = Be32(data + 16);
    h.height = Be32(data + 20);
    h.bit_depth = data[24];
    h.color_type = data[25];
    h.interlace = data[28];
    // Frames as acTL announces them, when it comes before the image data.
    uint32_t frames = 0;
    size_t position = 8;
    while (position + 12 <= length) {
      const uint32_t size = Be32(data + position);
      const uint8_t* type = data + position + 4;
      if (ChunkIs(type, "IDAT") || size > length - position - 12) break;
      if (ChunkIs(type, "acTL") && size == 8) frames = Be32(type + 4);
      position += size + 12;
    }
    Describe(findings, h, frames);
  }

 private:
  const uint8_t* data_;
  size_t length_;
  Findings* findings_;
  Reporter reporter_;
  Header header_;
  std::vector<Frame> frames_;
  uint64_t idat_bytes_ = 0;
  uint64_t palette_colours_ = 0;
  size_t end_ = 0;
};

}  // namespace

Findings CheckPng(const uint8_t* data, size_t length, const Limits& limits) {
  Findings findings;
  PngChecker(data, length, &findings, limits).Run();
  return findings;
}

void DescribePng(const uint8_t* data, size_t length, Findings* findings) {
  PngChecker::DescribeOnly(data, length, findings);
}

}  // namespace image_check
