/*
 * Feeds libtiff from a TIFF held in memory and counts how many bytes a compressed strip expands
 * to. The callbacks all work on one TiffSource: reading and seeking share its position, mapping
 * exposes its bytes directly, and the two handlers fill its message lists. The strip functions
 * stand apart from that state: they take compressed bytes and a limit and return a StripCount with
 * the byte count and, where one was found, a problem in words. DecodeDeflate and CountLzw can set
 * decoded; CountDeflate and CountPackBits leave it false.
 */
#include "tiff_parts.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "check_support.h"

namespace image_check::tiff_parts {

namespace {

// Applies to errors and warnings separately, so a flood of warnings cannot crowd out an error. The
// first 32 of a list are kept.
constexpr int kMaxMessages = 32;

void Collect(std::vector<std::string>* into, const char* module,
             const char* format, va_list arguments) {
  if (into->size() >= kMaxMessages) return;
  char text[512];
  // Cuts the text at 511 characters; the module name is put in front afterwards and does not count
  // towards that.
  std::vsnprintf(text, sizeof text, format, arguments);
  into->push_back(module != nullptr && *module != '\0'
                      ? std::string(module) + ": " + text
                      : std::string(text));
}

}  // namespace

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t size) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  if (size < 0 || source->position >= source->length) return 0;
  // SeekProc can leave position past the end, so the test above must come first, or this
  // subtraction would wrap to a huge count. Near the end the read is short: 10 bytes asked for at
  // position 95 of 100 give 5.
  const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(size),
                                           source->length - source->position);
  std::memcpy(out, source->data + source->position, take);
  source->position += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->position;
  if (whence == SEEK_END) base = source->length;
  // Unsigned wrap-around makes backward seeks work: an offset of -8 arrives as 2^64 - 8, and added
  // to a length of 100 it gives 92.
  source->position = base + offset;
  return source->position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->length;
}

// Hands out the source's bytes without a copy, so they must outlive the TIFF handle, and UnmapProc
// has nothing to release.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  *base = const_cast<uint8_t*>(source->data);
  *size = source->length;
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Returning 1 tells libtiff the message is dealt with, so it is not passed on to the process-wide
// handler.
int OnTiffError(TIFF*, void* user_data, const char* module, const char* format,
                va_list arguments) {
  Collect(&static_cast<TiffSource*>(user_data)->errors, module, format,
          arguments);
  return 1;
}

int OnTiffWarning(TIFF*, void* user_data, const char* module,
                  const char* format, va_list arguments) {
  Collect(&static_cast<TiffSource*>(user_data)->warnings, module, format,
          arguments);
  return 1;
}

void SilenceGlobalHandlers() {
  // A static local is initialised once even when several threads arrive together, so only the
  // first call touches libtiff's global handlers.
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

const char* CompressionName(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return "uncompressed";
    case COMPRESSION_LZW:
      return "LZW";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflate";
    case COMPRESSION_PACKBITS:
      return "PackBits";
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return "JPEG";
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return "CCITT";
    case COMPRESSION_LZMA:
      return "LZMA";
    case COMPRESSION_ZSTD:
      return "ZSTD";
    case COMPRESSION_WEBP:
      return "WebP";
  }
  return "compressed";
}

StripCount DecodeDeflate(libdeflate_decompressor* decompressor,
                         const uint8_t* data, uint64_t size, uint8_t* out,
                         uint64_t limit) {
  StripCount count;
  size_t in_bytes = 0;
  size_t out_bytes = 0;
  // Asking for out_bytes lets a stream shorter than limit succeed; with a null pointer there
  // libdeflate insists on exactly limit bytes. On failure, or without a decompressor, bytes stays
  // 0 and problem empty, so decoded must be tested first.
  if (decompressor != nullptr &&
      libdeflate_zlib_decompress_ex(decompressor, data, size, out, limit,
                                    &in_bytes,
                                    &out_bytes) == LIBDEFLATE_SUCCESS) {
    count.bytes = static_cast<int64_t>(out_bytes);
    count.decoded = true;
  }
  return count;
}

StripCount CountDeflate(const uint8_t* data, uint64_t size, uint64_t limit) {
  StripCount count;
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return count;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(std::min<uint64_t>(size, UINT32_MAX));
  uint8_t buffer[16384];
  int status = Z_OK;
  // The comparison is <= because a stream of exactly limit bytes may need one more round to reach
  // its end and checksum. The count can pass limit by up to one buffer before the loop stops.
  while (status == Z_OK && static_cast<uint64_t>(count.bytes) <= limit) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    count.bytes += static_cast<int64_t>(sizeof buffer - stream.avail_out);
  }
  // Each round starts with an empty output buffer, so a lack of progress means the input has run
  // out.
  if (status == Z_BUF_ERROR) {
    count.problem = "its Deflate data ends before the end of its stream";
  } else if (status == Z_DATA_ERROR) {
    count.problem = "its Deflate data does not decode: zlib says " +
                    Quoted(stream.msg ? stream.msg : "");
  }
  inflateEnd(&stream);
  return count;
}

StripCount CountLzw(const uint8_t* data, uint64_t size, uint64_t limit) {
  constexpr int kClear = 256;
  constexpr int kEnd = 257;
  constexpr int kFirst = 258;
  constexpr int kTableSize = 4096;
  StripCount count;
  // Codes packed from the low bit up start this way, as a 9-bit 256 then has its one set bit in
  // the second byte; packed from the top it starts with 0x80.
  if (size >= 2 && data[0] == 0 && (data[1] & 1)) return count;  // old style
  uint16_t lengths[kTableSize];
  std::fill(lengths, lengths + 256, uint16_t{1});
  int width = 9;
  int next = kFirst;
  int previous = -1;
  uint32_t previous_length = 0;
  // libtiff's table has room past 4096 entries and its first entry comes
  // from a code with nothing before it; a stream that does not start with
  // a clear code, or goes on with a full table, is read differently there.
  bool same_as_libtiff = true;
  bool first_code = true;
  uint64_t window = 0;  // the next bits, from the top
  int available = 0;
  uint64_t position = 0;
  uint64_t bytes = 0;
  while (bytes <= limit) {
    if (available < width) {
      if (position + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, data + position, 8);
        // Bits below available may already hold the start of the next byte; the refill ORs the
        // same values over them. With 5 bits left, position moves (63 - 5) >> 3 = 7 bytes and
        // available becomes 5 | 56 = 61.
        window |= __builtin_bswap64(word) >> available;
        position += static_cast<uint64_t>(63 - available) >> 3;
        available |= 56;
      } else {
        while (available <= 56 && position < size) {
          window |= uint64_t{data[position++]} << (56 - available);
          available += 8;
        }
        if (available < width) break;  // no end code: libtiff accepts it
      }
    }
    const int code = static_cast<int>(window >> (64 - width));
    window <<= width;
    available -= width;
    if (first_code) {
      same_as_libtiff = code == kClear;
      first_code = false;
    }
    if (code == kClear) {
      width = 9;
      next = kFirst;
      // The code after a clear has no predecessor, so it adds no table entry and must be a plain
      // byte or the end code.
      previous = -1;
      continue;
    }
    if (code == kEnd) break;
    uint32_t length = 1;
    if (previous >= 0) {
      if (code < next) {
        length = code < 256 ? 1 : lengths[code];
      } else if (code == next) {
        // The code names the entry about to be made: the previous string plus its own first byte.
        // After a single byte, code 258 therefore stands for 2 bytes.
        length = previous_length + 1;
      } else {
        count.bytes = static_cast<int64_t>(bytes);
        count.problem = Printf(
            "an LZW code that is not in the table yet, "
            "after %lld bytes",
            static_cast<long long>(bytes));
        return count;
      }
      if (next < kTableSize) {
        lengths[next] = static_cast<uint16_t>(previous_length + 1);
        ++next;
        // Storing entry 510 makes next 511, and 511 + 1 reaches 512, so the following code is read
        // with 10 bits.
        if (next + 1 >= (1 << width) && width < 12) ++width;
      } else {
        same_as_libtiff = false;
      }
    } else if (code > kEnd) {
      count.bytes = static_cast<int64_t>(bytes);
      count.problem =
          "an LZW code that is not in the table yet, at its "
          "start";
      return count;
    }
    bytes += length;
    previous = code;
    previous_length = length;
  }
  count.bytes = static_cast<int64_t>(bytes);
  count.decoded = same_as_libtiff && bytes <= limit;
  return count;
}

StripCount CountPackBits(const uint8_t* data, uint64_t size, uint64_t limit) {
  StripCount count;
  uint64_t position = 0;
  while (position < size && static_cast<uint64_t>(count.bytes) < limit) {
    // The count is a signed byte.
    const int n =
        data[position] < 0x80 ? data[position] : data[position] - 0x100;
    ++position;
    // A header of 2 is followed by 3 literal bytes; 0xFE is -2 and repeats the one byte after it 3
    // times. -128 produces nothing.
    if (n >= 0) {
      count.bytes += n + 1;
      position += n + 1;
    } else if (n != -128) {
      count.bytes += 1 - n;
      position += 1;
    }
  }
  // The position moves by what a run claims, not by what is there, so passing size reveals a cut
  // run. One spare byte at the end is tolerated.
  if (position > size) {
    count.problem = "its PackBits data ends inside a run";
  } else if (size - position > 1) {
    count.problem = Printf("%llu bytes of PackBits data after its rows",
                           static_cast<unsigned long long>(size - position));
  }
  return count;
}

}  // namespace image_check::tiff_parts
