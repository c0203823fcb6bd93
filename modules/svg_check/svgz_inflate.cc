// The gzip layer of an SVGZ, inflated with zlib, which checks each
// member's CRC-32 and length against its trailer.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "svg_parts.h"

namespace svg_check {
namespace {

// A zlib inflate stream for gzip framing: 16 + the largest window, the
// trailer of each member checked.
class GzipStream {
 public:
  GzipStream() { open_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipStream() {
    if (open_) inflateEnd(&stream_);
  }
  // A copy would share one zlib state between two objects, and both destructors would release it.
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  bool open() const { return open_; }
  z_stream* get() { return &stream_; }
  z_stream* operator->() { return &stream_; }

 private:
  // Zeroed before inflateInit2 reads it: null zalloc and zfree make zlib use its default
  // allocators.
  z_stream stream_{};
  bool open_ = false;
};

std::string ZlibText(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return code == Z_MEM_ERROR ? "out of memory"
                             : "error " + std::to_string(code);
}

}  // namespace

// Tests the two magic bytes and compression method 8, deflate. Fewer than 3 bytes never pass, so a
// tail of 1f 8b alone counts as trailing bytes, not as a cut member.
bool IsGzip(const unsigned char* data, size_t length) {
  return length >= 3 && data[0] == 0x1f && data[1] == 0x8b && data[2] == 8;
}

// Each pass offers zlib the unread input and an empty 64 KiB buffer, appends what came out, then
// acts on the return code. complete is set only after a member's trailer has matched; an error
// returns earlier, with the bytes kept so far.
Inflated InflateGzip(const unsigned char* data, size_t length, uint64_t limit,
                     Findings* findings) {
  Inflated out;
  GzipStream stream;
  if (!stream.open()) {
    findings->push_back({Finding::Level::kError,
                         "the gzip stream could not be opened: out of memory"});
    return out;
  }
  const auto error = [&](std::string text) {
    findings->push_back({Finding::Level::kError, std::move(text)});
    return out;
  };
  size_t member_start = 0;
  size_t position = 0;
  unsigned char buffer[1 << 16];
  for (;;) {
    stream->next_in = const_cast<unsigned char*>(data + position);
    // avail_in is a uInt, so input longer than UINT_MAX goes in by pieces; position keeps the true
    // offset between them.
    const size_t chunk = std::min<size_t>(length - position, UINT_MAX);
    stream->avail_in = static_cast<uInt>(chunk);
    stream->next_out = buffer;
    stream->avail_out = sizeof buffer;
    const int code = inflate(stream.get(), Z_NO_FLUSH);
    const size_t consumed = chunk - stream->avail_in;
    position += consumed;
    const size_t produced = sizeof buffer - stream->avail_out;
    // Checked before appending, so bytes never grows past limit; exactly limit bytes still pass. A
    // limit of 67108864 shows as 64 MiB in the message.
    if (out.bytes.size() + produced > limit) {
      return error("the drawing inflates to more than " +
                   std::to_string(limit >> 20) +
                   " MiB, the most an SVGZ is read to: a decompression bomb "
                   "or no drawing; not read further");
    }
    out.bytes.insert(out.bytes.end(), buffer, buffer + produced);
    if (code == Z_STREAM_END) {
      if (position == length) break;
      if (IsGzip(data + position, length - position)) {
        member_start = position;
        // Without the reset, inflate would stay at the end of the old member and return
        // Z_STREAM_END again with nothing consumed, and the loop would never finish.
        inflateReset(stream.get());
        continue;
      }
      const size_t rest = length - position;
      const bool zeros = std::all_of(data + position, data + length,
                                     [](unsigned char b) { return b == 0; });
      findings->push_back(
          {Finding::Level::kWarning,
           zeros ? std::to_string(rest) +
                       " zero bytes after the end of the gzip stream (byte " +
                       std::to_string(position) +
                       "): padding, a writer's slip; the drawing is whole"
                 : std::to_string(rest) +
                       " bytes after the end of the gzip stream (byte " +
                       std::to_string(position) + "), no part of the drawing"});
      break;
    }
    if (code == Z_DATA_ERROR) {
      const std::string text = ZlibText(*stream.get(), code);
      // These are zlib's own texts for a failed trailer. The comparison depends on their exact
      // wording; anything else gets the general message below.
      if (text == "incorrect data check") {
        return error("the gzip member at byte " + std::to_string(member_start) +
                     " inflates to bytes whose CRC-32 is not the one its "
                     "trailer gives: bytes changed");
      }
      if (text == "incorrect length check") {
        return error("the gzip member at byte " + std::to_string(member_start) +
                     " inflates to a length its trailer does not give: bytes "
                     "changed or missing");
      }
      return error("the compressed data does not inflate near byte " +
                   std::to_string(position) + " (zlib: " + text +
                   "): bytes changed");
    }
    // Z_BUF_ERROR only means that this call could make no progress; the test below decides whether
    // that is a cut.
    if (code != Z_OK && code != Z_BUF_ERROR) {
      return error("the compressed data could not be inflated (zlib: " +
                   ZlibText(*stream.get(), code) + ")");
    }
    // No output into an empty buffer means zlib holds nothing back, so with the input used up the
    // trailer never came. If the last input still produced bytes, another pass follows.
    if (position == length && produced == 0) {
      return error("the gzip stream stops at byte " + std::to_string(length) +
                   " before its end (" + std::to_string(out.bytes.size()) +
                   " bytes inflated): the file is cut short");
    }
  }
  out.complete = true;
  return out;
}

std::vector<unsigned char> InflateStart(const unsigned char* data,
                                        size_t length, size_t want) {
  std::vector<unsigned char> start(want);
  GzipStream stream;
  if (!stream.open()) return {};
  stream->next_in = const_cast<unsigned char*>(data);
  stream->avail_in = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
  stream->next_out = start.data();
  stream->avail_out = static_cast<uInt>(want);
  // A damaged stream still shows its first bytes: they are what tells the
  // kind.
  inflate(stream.get(), Z_SYNC_FLUSH);
  // avail_out is what stayed unused: with want 256 and 156 left, 100 bytes are kept. No output
  // gives an empty vector.
  start.resize(want - stream->avail_out);
  return start;
}

}  // namespace svg_check
