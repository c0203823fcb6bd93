// The parts of the TIFF check beside its walk over the directories: libtiff
// reading our bytes (the callbacks and the messages it leaves), and the
// strips of the common compressions counted to their decoded size.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_TIFF_PARTS_H_
#define QUORVEL_MODULES_IMAGE_CHECK_TIFF_PARTS_H_

#include <libdeflate.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace image_check::tiff_parts {

// More directories than any real file has; a longer chain is hostile.
constexpr int kMaxDirectories = 4096;

// No TIFF compression expands data more than this (LZW's longest string).
constexpr uint64_t kMaxExpansion = 4096;

// libtiff reads our bytes through these callbacks; what it says is kept
// here until the check reports it.
struct TiffSource {
  const uint8_t* data;
  size_t length;
  uint64_t position;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t size);

tmsize_t WriteProc(thandle_t, void*, tmsize_t);

toff_t SeekProc(thandle_t handle, toff_t offset, int whence);

int CloseProc(thandle_t);

toff_t SizeProc(thandle_t handle);

int MapProc(thandle_t handle, void** base, toff_t* size);

void UnmapProc(thandle_t, void*, toff_t);

int OnTiffError(TIFF*, void* user_data, const char* module, const char* format,
                va_list arguments);

int OnTiffWarning(TIFF*, void* user_data, const char* module,
                  const char* format, va_list arguments);

// Messages that libtiff sends to its process-wide handlers (a few code
// paths have no handle to route them by) must not reach stderr either.
void SilenceGlobalHandlers();

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

const char* CompressionName(uint16_t compression);

// The bytes a strip's compressed data stands for, counted by ourselves up
// to the end of its code stream. libtiff stops decoding a strip once it has
// all its rows, so damage that leaves valid codes behind goes unnoticed; an
// intact strip's stream ends where its rows do.
struct StripCount {
  int64_t bytes = 0;
  std::string problem;  // empty when the stream read to its end
  // The stream was read the way libtiff's decoder reads it, to its end, so
  // that a count of the strip's bytes means libtiff decodes the strip
  // without a complaint and its own pass can be spared.
  bool decoded = false;
};

// Deflate streams are decoded whole, into the strip's buffer: one call
// gives the bytes and whether the stream ended with its checksum.
struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};

using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// Into `out` (`limit` bytes): a clean stream that fits is all there is to
// know. One that breaks or holds more than the rows is counted again with
// zlib, step by step, for the words and the count of today's reports.
StripCount DecodeDeflate(libdeflate_decompressor* decompressor,
                         const uint8_t* data, uint64_t size, uint8_t* out,
                         uint64_t limit);

StripCount CountDeflate(const uint8_t* data, uint64_t size, uint64_t limit);

// TIFF's LZW: codes of 9 to 12 bits, most significant bit first, the code
// width growing one code early; 256 clears, 257 ends. Only the length of
// each table entry is kept: the count needs no pixels. The bits come
// through a 64-bit window refilled 7 bytes at a time.
StripCount CountLzw(const uint8_t* data, uint64_t size, uint64_t limit);

StripCount CountPackBits(const uint8_t* data, uint64_t size, uint64_t limit);

}  // namespace image_check::tiff_parts

#endif  // QUORVEL_MODULES_IMAGE_CHECK_TIFF_PARTS_H_
