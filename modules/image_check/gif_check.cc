// GIF: giflib reads the blocks from our bytes and decodes every frame's LZW
// data row by row; the trailer must close the file.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check_support.h"
#include "image_checks.h"
#include "trailer.h"

namespace image_check {

namespace {

// LZW codes have at least 3 bits and none stands for more than 4096
// pixels, so a frame cannot hold more pixels than this per byte of data.
constexpr uint64_t kMaxPixelsPerByte = 11000;

// What giflib's UserData points to during a check. ReadFromBytes moves position forward, and
// CheckGif reads the same field to tell where in the bytes a failure happened. It must not pass
// length, because the bytes left are computed as an unsigned difference.
struct GifSource {
  const uint8_t* data;
  size_t length;
  size_t position;
};

// Hands giflib at most the bytes that are left: with 5 left and 9 asked for, it copies 5 and
// returns 5. giflib takes a short count as a read error, which is how a truncated file shows up in
// CheckGif.
int ReadFromBytes(GifFileType* gif, GifByteType* out, int count) {
  GifSource* source = static_cast<GifSource*>(gif->UserData);
  const size_t left = source->length - source->position;
  const size_t take = count < 0 ? 0 : std::min<size_t>(count, left);
  std::memcpy(out, source->data + source->position, take);
  source->position += take;
  return static_cast<int>(take);
}

// GifErrorString returns null for a code it has no text for; the bare number is quoted then.
std::string LibraryText(int code) {
  const char* text = GifErrorString(code);
  return Quoted(text ? text : Printf("error %d", code));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    // The error code is dropped: a failure to release the handle says nothing about the checked
    // bytes.
    DGifCloseFile(gif, &error);
  }
};

// Where a frame's LZW data is.
struct FrameData {
  // The byte just before the first sub-block; CountLzwPixels starts with codes one bit wider than
  // this.
  int min_code_size = 0;
  size_t start = 0;  // its first sub-block
};

// Frames counted by skipping over the blocks, without decoding.
struct Layout {
  std::vector<FrameData> frame_data;
  // Says only that the 13 bytes of signature and screen descriptor are present, not that the
  // signature is right.
  bool valid = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string version;
  uint32_t colours = 0;  // of the global table, or else the first frame's
  // Raised once a descriptor is complete, so it can be one more than frame_data holds when the
  // bytes end before that frame's LZW data.
  uint32_t frames = 0;
  bool interlaced = false;
};

// Hops from block to block by their lengths and stops without complaint at the trailer, an unknown
// byte or the end, keeping what it has gathered. Reporting damage is left to CheckGif.
Layout ReadLayout(const uint8_t* data, size_t length) {
  Layout layout;
  if (length < 13) return layout;
  layout.valid = true;
  layout.version = std::string(reinterpret_cast<const char*>(data), 6);
  layout.width = Le16(data + 6);
  layout.height = Le16(data + 8);
  size_t position = 13;
  // The low three bits give the table size as a power of two: flags 0xF7 mean 1 << 8 = 256 colours
  // of 3 bytes each, so the blocks start at 13 + 768 = 781.
  if (data[10] & 0x80) {
    layout.colours = 1u << ((data[10] & 7) + 1);
    position += 3 * layout.colours;
  }
  // A sub-block is a length byte and that many bytes, and a zero length closes the chain: 02 AA BB
  // 00 moves position by 4. On truncated data position can end up past length, so it must be
  // compared with length before the next read.
  auto skip_sub_blocks = [&]() {
    while (position < length && data[position] != 0) {
      position += 1 + data[position];
    }
    ++position;
  };
  while (position < length) {
    const uint8_t kind = data[position];
    if (kind == 0x3B) break;
    if (kind == 0x21) {
      position += 2;
      skip_sub_blocks();
    } else if (kind == 0x2C) {
      // The descriptor takes 10 bytes with its 0x2C introducer, and the flags are the last of
      // them.
      if (position + 10 > length) break;
      const uint8_t flags = data[position + 9];
      // Only the first frame sets these. Flags 0xC2 mean interlaced with an own table of 1 << 3 =
      // 8 colours, which counts only when there is no global table.
      if (layout.frames == 0) {
        layout.interlaced = (flags & 0x40) != 0;
        if (layout.colours == 0 && (flags & 0x80)) {
          layout.colours = 1u << ((flags & 7) + 1);
        }
      }
      ++layout.frames;
      position += 10;
      if (flags & 0x80) position += 3u << ((flags & 7) + 1);
      if (position >= length) break;
      layout.frame_data.push_back({data[position], position + 1});
      ++position;
      skip_sub_blocks();
    } else {
      break;
    }
  }
  return layout;
}

// The pixels that a frame's LZW codes stand for up to its end code (or the
// end of its data), counted without decoding them. giflib stops reading a
// frame once it has all the pixels of its size and skips what follows; an
// intact encoder ends exactly there, while damaged codes that still read as
// codes make a different number of pixels.
struct LzwCount {
  uint64_t pixels = 0;
  // A code beyond the table built so far, which giflib decodes from stale
  // table entries without a word.
  bool bad_code = false;
  size_t bad_code_offset = 0;
};

// Follows the codes as a decoder would but keeps only string lengths. It stops once pixels exceeds
// stop_after, so a result above stop_after means too many, not the exact total. A code size
// outside 2 to 11 gives an empty count, which raises no finding.
LzwCount CountLzwPixels(const uint8_t* data, size_t length,
                        const FrameData& frame, uint64_t stop_after) {
  LzwCount count;
  if (frame.min_code_size < 2 || frame.min_code_size > 11) return count;
  const int clear = 1 << frame.min_code_size;
  const int end_code = clear + 1;
  // Left uninitialised: codes below clear are single pixels and are not looked up here, and a
  // higher entry is written before a later code can refer to it.
  uint16_t lengths[4096];
  int size = frame.min_code_size + 1;
  int next = end_code + 1;
  int previous = -1;
  uint64_t& pixels = count.pixels;
  size_t block = frame.start;
  size_t block_end = block;
  size_t position = block;
  uint32_t bits = 0;
  int bit_count = 0;
  while (pixels <= stop_after) {
    while (bit_count < size) {
      // block_end starts equal to position, so the first pass also comes through here to read a
      // length byte. Leftover bits are kept, because a code may straddle two sub-blocks.
      if (position >= block_end) {
        if (block_end >= length || data[block_end] == 0) return count;
        block = block_end;
        position = block + 1;
        block_end = position + data[block];
        if (block_end > length) block_end = length;
        continue;
      }
      // Codes are packed from the low bit up. At most 11 bits are waiting when a byte is added, so
      // 32 bits are plenty.
      bits |= uint32_t{data[position++]} << bit_count;
      bit_count += 8;
    }
    const int code = static_cast<int>(bits & ((1u << size) - 1));
    bits >>= size;
    bit_count -= size;
    if (code == clear) {
      size = frame.min_code_size + 1;
      next = end_code + 1;
      previous = -1;
      continue;
    }
    if (code == end_code) return count;
    uint32_t string_length = 1;
    // The first code after a clear must be a single pixel, as the table holds no strings yet, and
    // it adds no entry because there is no previous string to extend.
    if (previous < 0) {
      if (code > clear) {
        count.bad_code = true;
        count.bad_code_offset = position;
        return count;
      }
    } else {
      if (code < clear) {
        string_length = 1;
      } else if (code < next) {
        string_length = lengths[code];
      } else if (code == next) {
        // The code may name the entry about to be made: the previous string plus its own first
        // pixel. After a single pixel that is 2 pixels.
        string_length = (previous < clear ? 1 : lengths[previous]) + 1u;
      } else {
        count.bad_code = true;
        count.bad_code_offset = position;
        return count;
      }
      // A full table stays as it is, at 12-bit codes, until a clear code. Before that the width
      // grows as soon as next needs another bit: with min_code_size 2, next starts at 6 with 3-bit
      // codes, and reaching 8 makes them 4 bits wide.
      if (next < 4096) {
        lengths[next] = static_cast<uint16_t>(
            (previous < clear ? 1 : lengths[previous]) + 1);
        ++next;
        if (next == (1 << size) && size < 12) ++size;
      }
    }
    pixels += string_length;
    previous = code;
  }
  return count;
}

// Builds, for example, "GIF89a, 256 colours, 3 frames" as the detail. The type text comes last
// because it is put together from the other two.
void DescribeLayout(const Layout& layout, Findings* findings) {
  findings->size_text = SizeText(layout.width, layout.height);
  findings->detail_text = layout.version;
  if (layout.colours) {
    findings->detail_text += Printf(", %u colours", layout.colours);
  }
  if (layout.interlaced) findings->detail_text += ", interlaced";
  if (layout.frames > 1) {
    findings->detail_text += Printf(", %u frames", layout.frames);
  }
  findings->type_text =
      "GIF, " + findings->size_text + ", " + findings->detail_text;
}

}  // namespace

// Two passes over the same bytes: ReadLayout finds the frames by skipping, then giflib decodes
// them record by record. Each frame giflib accepts is counted again by CountLzwPixels, which
// notices damage that giflib passes over.
Findings CheckGif(const uint8_t* data, size_t length, const Limits& limits) {
  Findings findings;
  Reporter reporter(&findings, limits, length);
  const Layout layout = ReadLayout(data, length);
  if (length < 6 || (std::memcmp(data, "GIF87a", 6) != 0 &&
                     std::memcmp(data, "GIF89a", 6) != 0)) {
    reporter.Error(0, "no GIF signature");
    return findings;
  }
  if (!layout.valid) {
    reporter.Error(length, "file ends inside the GIF header: truncated");
    return findings;
  }
  DescribeLayout(layout, &findings);
  // Declared before gif so that it outlives the handle, which keeps a pointer to it.
  GifSource source{data, length, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(
      DGifOpen(&source, ReadFromBytes, &error));
  if (!gif) {
    // Lack of memory is no verdict on the file, so it goes through ResourceFailure, which marks
    // the whole check as not done.
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM) {
      reporter.ResourceFailure(0, "opening the GIF");
    } else {
      reporter.Error(
          source.position,
          "the GIF header does not read: giflib says " + LibraryText(error));
    }
    return findings;
  }
  std::vector<GifPixelType> row;
  uint32_t frame = 0;
  while (true) {
    // Taken before giflib reads on, so that findings point at the byte that introduces the block.
    const size_t record_start = source.position;
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      if (record_start >= length && frame > 0) {
        // Every frame read to its end: the writer left the last byte out,
        // or the file lost whole frames; nothing tells which.
        reporter.Warning(length, Printf("file ends without the GIF trailer, "
                                        "after %u complete frame%s",
                                        frame, frame == 1 ? "" : "s"));
        return findings;
      }
      if (record_start >= length) {
        reporter.Error(length, "file ends without the GIF trailer: truncated");
      } else {
        reporter.Error(record_start,
                       Printf("byte 0x%02X where a block should start: ",
                              data[record_start]) +
                           "giflib says " + LibraryText(gif->Error));
      }
      return findings;
    }
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        reporter.Error(record_start,
                       "extension block does not read: giflib "
                       "says " +
                           LibraryText(gif->Error));
        return findings;
      }
      // giflib hands over a sub-block with its length byte in front, so block[0] is the size.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] != 4) {
        reporter.Warning(record_start, Printf("graphic control extension of "
                                              "%u bytes instead of 4",
                                              block[0]));
      }
      // The remaining sub-blocks must be read through to the terminator, where giflib sets block
      // to null; otherwise the next record would be looked for inside the extension.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          reporter.Error(source.position,
                         "extension block is cut short: "
                         "giflib says " +
                             LibraryText(gif->Error));
          return findings;
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      reporter.Error(record_start, Printf("frame %u: its descriptor does not "
                                          "read: giflib says ",
                                          frame) +
                                       LibraryText(gif->Error));
      return findings;
    }
    const GifImageDesc& desc = gif->Image;
    const uint64_t width = desc.Width < 0 ? 0 : uint64_t(desc.Width);
    const uint64_t height = desc.Height < 0 ? 0 : uint64_t(desc.Height);
    // This and the next test come before the row buffer and the decoding, so an absurd size costs
    // nothing.
    if (!reporter.PixelsAllowed(record_start, width, height)) return findings;
    // A 5000x5000 frame gives 25000000 / 11000 = 2272, so it is refused when fewer than 2272 bytes
    // are left.
    if (width * height / kMaxPixelsPerByte > length - source.position) {
      reporter.Error(record_start,
                     Printf("frame %u announces %s pixels, more than the "
                            "%zu bytes after it can hold",
                            frame, SizeText(width, height).c_str(),
                            length - source.position));
      return findings;
    }
    if (desc.Left + width > uint64_t(gif->SWidth) ||
        desc.Top + height > uint64_t(gif->SHeight)) {
      reporter.Note(record_start,
                    Printf("frame %u (%s at %d,%d) reaches past the %s "
                           "screen",
                           frame, SizeText(width, height).c_str(), desc.Left,
                           desc.Top, findings.size_text.c_str()));
    }
    if (desc.ColorMap == nullptr && gif->SColorMap == nullptr) {
      reporter.Warning(record_start,
                       Printf("frame %u has no colour table, neither its own "
                              "nor a global one",
                              frame));
    }
    row.resize(width);
    // Rows arrive in stored order, so in an interlaced frame y counts rows decoded, not the
    // position on the screen.
    for (uint64_t y = 0; y < height; ++y) {
      if (DGifGetLine(gif.get(), row.data(), static_cast<int>(width)) ==
          GIF_ERROR) {
        reporter.Error(source.position,
                       Printf("frame %u does not decode at row %llu of %llu: "
                              "giflib says ",
                              frame, static_cast<unsigned long long>(y),
                              static_cast<unsigned long long>(height)) +
                           LibraryText(gif->Error));
        return findings;
      }
      // The clock is looked at on rows 0, 64, 128 and so on. Row 0 is included so that many small
      // frames also use up the budget visibly.
      if ((y & 63) == 0 && reporter.OutOfTime(source.position)) {
        return findings;
      }
    }
    // Both passes number frames from 0, so the same index finds the data. The bound covers a
    // layout scan that stopped earlier.
    if (frame < layout.frame_data.size()) {
      const LzwCount count = CountLzwPixels(
          data, length, layout.frame_data[frame], width * height);
      if (count.bad_code) {
        reporter.Error(
            count.bad_code_offset,
            Printf("frame %u: an LZW code that is not in the table "
                   "yet, after %llu of %llu pixels: the data is "
                   "damaged",
                   frame, static_cast<unsigned long long>(count.pixels),
                   static_cast<unsigned long long>(width * height)));
      } else if (count.pixels > width * height) {
        reporter.Error(layout.frame_data[frame].start,
                       Printf("frame %u: its LZW codes hold more pixels than "
                              "its size %s before their end code: the data "
                              "is damaged",
                              frame, SizeText(width, height).c_str()));
      }
    }
    // Reached only after a frame has decoded in full, so the missing-trailer warning can call
    // these frames complete.
    ++frame;
  }
  if (frame == 0) reporter.Error(source.position, "the GIF holds no frame");
  // giflib has consumed the trailer byte by now, so position is the first byte after it.
  CheckTrailer(data, length, source.position, TrailerContext(),
               "the GIF trailer", &reporter);
  return findings;
}

// Below 13 bytes the texts stay empty, which the module's Identify takes as not identified.
void DescribeGif(const uint8_t* data, size_t length, Findings* findings) {
  const Layout layout = ReadLayout(data, length);
  if (layout.valid) DescribeLayout(layout, findings);
}

}  // namespace image_check
