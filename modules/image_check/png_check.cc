// PNG and APNG: our own walk over the chunk chain (lengths, CRCs, order,
// the animation's frame control); the default image's data inflated and its
// rows' filter types looked at, libpng reading the other chunks, or
// decoding the image in full where its data is not sound or the palette's
// tally needs pixels; and zlib for the frames of an animation, each
// inflated to exactly the bytes its size asks for.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "check_support.h"
#include "image_checks.h"
#include "png_parts.h"
#include "trailer.h"

namespace image_check {

namespace {

using namespace png_parts;

// One check of one file, run once through Run. Each stage leaves in the members what the next
// needs: the header for all sizes, then the frames and the extent of the image data from the chunk
// walk. The file's bytes and the findings are borrowed and must outlive the object.
class PngChecker {
 public:
  PngChecker(const uint8_t* data, size_t length, Findings* findings,
             const Limits& limits)
      : data_(data),
        length_(length),
        findings_(findings),
        reporter_(findings, limits, length) {}

  // A bad header or a broken chain ends the check, since later stages rest on both. The default
  // image is decoded only while no error has been reported; the animation's frames are inflated
  // either way, as their data is separate.
  void Run() {
    if (!ReadSignatureAndHeader()) return;
    if (!WalkChunks()) return;
    if (!reporter_.has_errors()) DecodeImage();
    for (size_t i = 0; i < frames_.size(); ++i) {
      // This frame's pixels are the IDAT data, which DecodeImage handles. It still counts in i, so
      // frame numbers in messages match the order of the fcTL chunks.
      if (frames_[i].is_default_image) continue;
      if (reporter_.OutOfTime(frames_[i].offset)) break;
      InflateFrame(header_, frames_[i], static_cast<int>(i), &reporter_);
    }
  }

  // Fills header_ and the descriptive texts. A true result promises what the later size arithmetic
  // needs: width and height from 1 to 0x7fffffff, and a colour type with a depth that fits it.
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
    // Points at the chunk's length field, so the type is at 4 and the body starts at 8: width at
    // 8, height at 12, bit depth at 16.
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
    // Done before the values are checked, so that a refused header is still described in the
    // findings.
    Describe(findings_, header_, 0);
    if (header_.width == 0 || header_.height == 0 ||
        header_.width > 0x7fffffff || header_.height > 0x7fffffff) {
      reporter_.Error(16, "image header (IHDR) gives an impossible size " +
                              SizeText(header_.width, header_.height));
      return false;
    }
    // Bytes 18 and 19 are the compression and filter methods, for which PNG defines only 0.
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

  // Static, so that DescribeOnly can use it without a checker. With 0 frames the type reads "PNG",
  // with 1 "APNG", and from 2 on the count is added.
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
    // The first chunk follows the 8-byte signature. Each chunk has 12 bytes around its body:
    // length, type and CRC of 4 bytes each.
    size_t position = 8;
    bool seen_plte = false, seen_idat = false, idat_ended = false;
    bool seen_actl = false;
    uint32_t announced_frames = 0;
    uint32_t next_sequence = 0;
    uint64_t idat_bytes = 0;
    // The frame that image data now belongs to, or null. It points into frames_, which may move
    // its elements when it grows, so it is set anew after each emplace_back.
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
      // Tested before the length: bytes that are no chunk at all are then reported as a broken
      // chain, not as a chunk of some huge size.
      if (!ValidChunkType(type)) {
        reporter_.Error(position,
                        "the chunk chain breaks: no valid chunk "
                        "type here");
        return false;
      }
      // The check above guarantees 12 bytes from position on, so the subtraction cannot wrap. With
      // 20 bytes left, a body may have up to 8.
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
      // The CRC covers the type and the body but not the length. A mismatch is an error, yet the
      // walk goes on, since the next chunk can still be found.
      const uint32_t crc =
          static_cast<uint32_t>(crc32(crc32(0, type, 4), body, size));
      if (crc != stored_crc) {
        reporter_.Error(position, Printf("chunk %s has a wrong CRC: its data "
                                         "is damaged",
                                         name.c_str()));
      }
      // Bit 0x20 is what makes an ASCII letter lower case. A capital first letter, as in IDAT,
      // marks a chunk that a decoder must understand; a small one, as in tRNS, marks one it may
      // skip.
      const bool critical = (type[0] & 0x20) == 0;
      // Taken out first, so that the IHDR branch below sees only a repeated header.
      if (position == 8) {
        // IHDR, checked already.
      } else if (name == "IHDR") {
        reporter_.Error(position, "a second image header (IHDR)");
      } else if (name == "IEND") {
        if (!seen_idat) reporter_.Error(position, "no image data (IDAT)");
        if (size != 0) {
          reporter_.Warning(position, "the closing chunk (IEND) is not empty");
        }
        // The first byte behind the closing chunk, where CheckTrailer takes over.
        end_ = position + 12 + size;
        break;
      } else if (name == "IDAT") {
        if (idat_ended) {
          reporter_.Error(position,
                          "image data (IDAT) chunks are not "
                          "consecutive");
        }
        // Asked only at the first IDAT, so a missing palette is reported once.
        if (header_.color_type == 3 && !seen_plte && !seen_idat) {
          reporter_.Error(position, "palette image without a palette (PLTE)");
        }
        if (!seen_idat) idat_from_ = position;
        seen_idat = true;
        idat_bytes += size;
        // Keeps a pointer into the file, not a copy.
        idat_data_.emplace_back(body, size);
        // Moves along with each IDAT. As a gap between them is an error and DecodeImage runs only
        // without errors, the range from idat_from_ to idat_to_ then holds nothing but IDAT
        // chunks.
        idat_to_ = position + 12 + size;
        // A frame control ahead of the first IDAT, with no fdAT of its own so far, makes the
        // default image a frame of the animation.
        if (current != nullptr && current->data.empty()) {
          current->is_default_image = true;
        }
      } else {
        // Any other chunk behind an IDAT closes the run, so a further IDAT is an error.
        if (seen_idat) idat_ended = true;
        if (name == "PLTE") {
          if (seen_idat || seen_plte) {
            reporter_.Error(position,
                            "palette (PLTE) after the image data or "
                            "twice");
          }
          // A palette has 1 to 256 entries of 3 bytes, and the two grey colour types (0 and 4)
          // must not have one.
          if (size % 3 != 0 || size == 0 || size > 768 ||
              header_.color_type == 0 || header_.color_type == 4) {
            reporter_.Error(position, Printf("palette (PLTE) of %u bytes does "
                                             "not fit the image",
                                             size));
          }
          seen_plte = true;
          palette_colours_ = size / 3;
        } else if (name == "acTL") {
          // The frame count is taken only from a well-placed chunk of 8 bytes. seen_actl is set
          // even for a bad one, so the frame chunks that follow are still checked as an animation.
          if (size != 8 || seen_idat || seen_actl) {
            reporter_.Error(position,
                            "animation control (acTL) is malformed "
                            "or misplaced");
          } else {
            announced_frames = Be32(body);
          }
          seen_actl = true;
        } else if (name == "fcTL" || name == "fdAT") {
          // Without acTL the file is a still image. These chunks then bring a warning only, and no
          // frames are gathered from them.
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
            // Takes up counting from the number found, so that one gap gives one error: with 5 due
            // and 7 found, the next due is 8. fcTL and fdAT chunks share this one count.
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
              // Held in 64 bits, so that adding the width or height cannot wrap and make a frame
              // far outside seem to fit.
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
                // The frame is dropped and current cleared, so fdAT chunks that follow are
                // reported as having no frame control.
                frames_.pop_back();
                current = nullptr;
              }
            }
          } else if (seen_actl && name == "fdAT") {
            // A frame that is the default image takes its pixels from IDAT and must not have fdAT
            // as well.
            if (current == nullptr || current->is_default_image) {
              reporter_.Error(position,
                              "frame data (fdAT) without its frame "
                              "control (fcTL)");
            } else if (size >= 4) {
              // The first 4 bytes of the body are the sequence number; the compressed data starts
              // behind them. A shorter body has been reported above as out of sequence.
              if (current->data.empty()) current->data_offset = position;
              current->data.emplace_back(body + 4, size - 4);
            }
          }
        } else if (critical) {
          // An unknown critical chunk may change how the image is to be read, hence an error.
          // Unknown chunks that are not critical pass without a word.
          reporter_.Error(position, "unknown critical chunk " + name);
        } else if ((name == "tRNS" || name == "bKGD" || name == "hIST") &&
                   seen_idat) {
          reporter_.Warning(position,
                            "chunk " + name + " after the image data (IDAT)");
        }
      }
      // The size is at most 0x7fffffff here, so the 32-bit sum does not wrap, and every round
      // moves on by at least 12 bytes.
      position += size + 12;
    }
    if (seen_actl) {
      // Describes the file again, now with the number of frames really gathered and not the one
      // announced.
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

  // Needs a finished walk without errors. Two gates refuse sizes that the data cannot fill or the
  // limits do not allow; then either the quick way or a full decode sets rows, source and
  // warnings, which the reports at the end read.
  void DecodeImage() {
    const uint64_t raw = RawSize(header_, header_.width, header_.height);
    // Deflate can expand its input only by a limited factor. A small file that announces a huge
    // image is refused here, before any row buffer is made.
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
    // Rows are unfiltered only where the palette's tally needs pixels;
    // sound rows leave libpng the other chunks to read. Anything that is
    // not sound is decoded by libpng in full, which says what is wrong.
    long rows = -1;
    bool read_around = false;
    if (!palette.CanOverrun() &&
        RowsAreSound(header_, idat_data_, idat_from_, &reporter_)) {
      source.skip_from = idat_from_;
      source.skip_to = idat_to_;
      // Only -1, an error raised by libpng, leads to the full decode below. With -2 libpng could
      // not even be set up, and that is reported without another try.
      rows = ReadChunksWithLibpng(&source);
      read_around = rows != -1;
    }
    if (!read_around) {
      // The first attempt may have moved the source and left warnings. Both start afresh, or the
      // decode would begin in the middle of the file and warnings would appear twice.
      warnings.clear();
      source = PngSource{data_, length_, 0, {}, {}, &warnings};
      rows =
          DecodeWithLibpng(&source, &row, raw, &palette, &reporter_, &time_out);
    }
    if (rows == -2) {
      reporter_.ResourceFailure(0, "for the PNG decoder");
      return;
    }
    if (rows == -1) {
      // libpng reports a lack of memory through the same error path as bad data, so only the text
      // tells them apart. A shortage on this machine must not be reported as damage to the file.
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
    // Warnings are kept without a position, so all of them are placed at the chunk where reading
    // stopped.
    for (const std::string& warning : warnings) {
      const uint64_t at = ChunkStart(source.position);
      // Damage is asked about first: a text with both "invalid" and "profile" in it is an error,
      // not a note.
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
    // Follows the lengths from the first chunk on. IHDR covers bytes 8 to 32 (8 + 12 + 13 = 33),
    // so position 20 gives 8 and position 33 gives 33. A chunk that runs past the end of the file
    // is returned as the last one.
    uint64_t start = 8;
    while (start + 12 <= length_) {
      // Added up in 64 bits, so a huge length cannot wrap and send the walk backwards.
      const uint64_t next = start + 12 + uint64_t{Be32(data_ + start)};
      if (position < next || next > length_) return start;
      start = next;
    }
    return start;
  }

  // Fills in the texts without judging anything: no errors are reported and values are taken as
  // they stand. Without a signature and an IHDR in its place, the findings stay untouched.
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
      // Past the first IDAT an acTL would not count, and a chunk longer than the rest of the file
      // ends the search. Either way the frames found so far are used, 0 meaning a plain PNG.
      if (ChunkIs(type, "IDAT") || size > length - position - 12) break;
      // The body follows the 4-byte type and starts with the number of frames.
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
  // In the order of their fcTL chunks; the index is the frame number in messages.
  std::vector<Frame> frames_;
  // Set only when the walk reaches IEND, as is the extent check in DecodeImage that relies on it.
  uint64_t idat_bytes_ = 0;
  // The default image's data: its chunks' bodies, and where its run of
  // chunks starts and ends.
  std::vector<std::pair<const uint8_t*, size_t>> idat_data_;
  size_t idat_from_ = 0;
  size_t idat_to_ = 0;
  // Stays 0 until a PLTE chunk is seen.
  uint64_t palette_colours_ = 0;
  size_t end_ = 0;
};

}  // namespace

// The checker lives only for this call and writes straight into the findings that are returned.
Findings CheckPng(const uint8_t* data, size_t length, const Limits& limits) {
  Findings findings;
  PngChecker(data, length, &findings, limits).Run();
  return findings;
}

void DescribePng(const uint8_t* data, size_t length, Findings* findings) {
  PngChecker::DescribeOnly(data, length, findings);
}

}  // namespace image_check
