// WebP: our own walk over the RIFF chunks (sizes against the file, the
// extended header, ALPH and ICCP), then libwebp decodes the picture, or
// every frame of an animation one by one (demux finds them).
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "check_support.h"
#include "image_checks.h"
#include "trailer.h"

namespace image_check {

namespace {

// Decoded at this fraction of their size: every block is still decoded,
// only the output is small.
constexpr int kScaleDown = 8;
// An encoder writes no more than the decoder reads, give or take a byte or
// two of flushing and padding. A picture that decodes completely with this
// many of its last bytes held back was damaged in a way that made its codes
// end early: WebP data has no check values, so this is how changed bytes
// in the middle show.
constexpr size_t kHeldBack = 16;

// Gives the words that Decode quotes in its errors. The return after the switch catches values
// outside the enum.
const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  return "unknown status";
}

// One chunk as WalkChunks sees it. The body points into the file's bytes and is valid only as long
// as they are; size is the announced size without the padding byte.
struct Chunk {
  char fourcc[5];
  size_t offset;  // of its header
  const uint8_t* body;
  uint32_t size;
};

// Checks one WebP file held in memory, once, through Run. ReadRiff settles where the container
// ends, WalkChunks fills in size, kind, alpha and frame count while reporting structural damage,
// and libwebp then decodes the pixels. The data and the findings are borrowed and must outlive the
// object; the reporter writes into the same findings that Describe fills.
class WebpChecker {
 public:
  WebpChecker(const uint8_t* data, size_t length, Findings* findings,
              const Limits& limits)
      : data_(data),
        length_(length),
        findings_(findings),
        reporter_(findings, limits, length) {}

  // The order matters: each step uses members set by the one before. A step that returns false
  // ends the check, while errors that leave something to decode are only reported and the work
  // goes on.
  void Run() {
    if (!ReadRiff()) return;
    if (!WalkChunks()) return;
    // Comes before the pixel limit, so that a picture too large to decode is still described.
    Describe(findings_, kind_, width_, height_, frames_, has_alpha_);
    if (!reporter_.PixelsAllowed(12, width_, height_)) return;
    if (animated_) {
      DecodeFrames();
    } else {
      Decode(data_, riff_end_, 0, "the image");
    }
    // In a truncated file riff_end_ equals length_, and CheckTrailer then returns at once.
    CheckTrailer(data_, length_, riff_end_, TrailerContext(), "the RIFF size",
                 &reporter_);
  }

  // Fills in the description without walking the chunks or reporting anything. If libwebp cannot
  // read the header, the findings stay as they were.
  static void DescribeOnly(const uint8_t* data, size_t length,
                           Findings* findings) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, length, &features) != VP8_STATUS_OK) return;
    uint32_t frames = 1;
    if (features.has_animation) {
      WebPData webp = {data, length};
      WebPDemuxState state;
      // The partial demuxer also accepts incomplete data, so a cut animation can still give a
      // frame count; if it returns null the count stays 1.
      WebPDemuxer* demux = WebPDemuxPartial(&webp, &state);
      if (demux != nullptr) {
        frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
        WebPDemuxDelete(demux);
      }
    }
    Describe(findings,
             features.has_animation ? "animated"
             : features.format == 2 ? "lossless"
                                    : "lossy",
             features.width, features.height, frames, features.has_alpha);
  }

 private:
  static void Describe(Findings* findings, const std::string& kind,
                       uint32_t width, uint32_t height, uint32_t frames,
                       bool alpha) {
    findings->size_text = SizeText(width, height);
    findings->detail_text = kind + (alpha ? ", alpha" : "");
    // A still picture arrives here with 0 frames from Run and with 1 from DescribeOnly; neither is
    // mentioned.
    if (frames > 1) findings->detail_text += Printf(", %u frames", frames);
    findings->type_text =
        "WebP, " + findings->size_text + ", " + findings->detail_text;
  }

  bool ReadRiff() {
    if (length_ < 12 || std::memcmp(data_, "RIFF", 4) != 0 ||
        std::memcmp(data_ + 8, "WEBP", 4) != 0) {
      reporter_.Error(0, "no RIFF/WEBP signature");
      return false;
    }
    const uint64_t riff_size = Le32(data_ + 4);
    // The RIFF size leaves out the 8 bytes of its own header. The sum is made in 64 bits because a
    // size near 2^32 would wrap in 32.
    const uint64_t end = riff_size + 8;
    // The size covers at least the 4 bytes of "WEBP", and chunks are padded to even lengths. This
    // is only a warning, as the chunks may still be readable.
    if (riff_size < 4 || riff_size % 2 != 0) {
      reporter_.Warning(4, Printf("the RIFF size %llu is odd or too small",
                                  static_cast<unsigned long long>(riff_size)));
    }
    if (end > length_) {
      reporter_.Error(length_,
                      Printf("the RIFF header announces %llu bytes, the file "
                             "has %zu: truncated",
                             static_cast<unsigned long long>(end), length_));
      // Clamping to the file keeps every later read inside the data. The flag stops WalkChunks
      // from reporting the same cut again as a broken chunk.
      riff_end_ = length_;
      truncated_ = true;
    } else {
      riff_end_ = static_cast<size_t>(end);
    }
    return true;
  }

  // Walks the chunks from byte 12 up to riff_end_ and returns whether there is a picture worth
  // decoding. Most faults are reported without stopping the walk; it ends early on a chunk that
  // does not fit, a short VP8X or a wrong first chunk.
  bool WalkChunks() {
    size_t position = 12;
    bool first = true;
    bool vp8x = false;
    uint32_t vp8x_flags = 0;
    bool seen_iccp = false;
    bool seen_image = false;
    while (position + 8 <= riff_end_) {
      Chunk chunk;
      std::memcpy(chunk.fourcc, data_ + position, 4);
      chunk.fourcc[4] = '\0';
      // The name goes into messages, so bytes outside printable ASCII become '?'.
      for (int i = 0; i < 4; ++i) {
        if (chunk.fourcc[i] < 0x20 || chunk.fourcc[i] > 0x7e) {
          chunk.fourcc[i] = '?';
        }
      }
      chunk.offset = position;
      chunk.size = Le32(data_ + position + 4);
      chunk.body = data_ + position + 8;
      // Chunks of odd size are followed by one padding byte that their size does not count. In 32
      // bits, a size of 0xFFFFFFFF plus 1 would wrap to 0 and pass the test below.
      const uint64_t padded = uint64_t{chunk.size} + (chunk.size & 1);
      if (padded > riff_end_ - position - 8) {
        if (!truncated_) {
          reporter_.Error(
              position,
              Printf("chunk %s needs %llu bytes, the RIFF size "
                     "leaves %zu",
                     chunk.fourcc, static_cast<unsigned long long>(padded + 8),
                     riff_end_ - position));
        }
        // Nothing after this chunk can be located, but a picture found before it is still decoded.
        return seen_image;
      }
      const std::string name = chunk.fourcc;
      if (first) {
        first = false;
        if (name == "VP8X") {
          if (chunk.size < 10) {
            reporter_.Error(position, "extended header (VP8X) is too short");
            return false;
          }
          vp8x = true;
          vp8x_flags = chunk.body[0];
          // The canvas sides are stored less one in 24 bits, so a stored 399 means 400 and neither
          // side can be 0. ReadBitstreamSize relies on that to tell that the size is already
          // known.
          width_ = Le24(chunk.body + 4) + 1;
          height_ = Le24(chunk.body + 7) + 1;
          animated_ = (vp8x_flags & 0x02) != 0;
          has_alpha_ = (vp8x_flags & 0x10) != 0;
          // "extended" is provisional: the picture chunk replaces it with "lossless" or "lossy".
          kind_ = animated_ ? "animated" : "extended";
        } else if (name == "VP8 " || name == "VP8L") {
          seen_image = true;
          ReadBitstreamSize(chunk);
        } else {
          reporter_.Error(position, "the first chunk is " + name +
                                        ", not VP8, VP8L or VP8X");
          return false;
        }
      } else if (name == "VP8 " || name == "VP8L") {
        if (!vp8x || seen_image) {
          reporter_.Error(position, "a second picture chunk " + name);
        } else if (!animated_) {
          seen_image = true;
          // The canvas size from VP8X stays in place; what this call can still add is the alpha
          // bit of a lossless picture.
          ReadBitstreamSize(chunk);
          kind_ = name == "VP8L" ? "lossless" : "lossy";
          if (name == "VP8L" && alpha_chunk_) {
            reporter_.Warning(position,
                              "an ALPH chunk in front of a lossless "
                              "picture, which has its own alpha");
          }
        }
      } else if (name == "ALPH") {
        if (chunk.size < 1 || (chunk.body[0] & 3) > 1 ||
            ((chunk.body[0] >> 2) & 3) > 3) {
          reporter_.Error(position,
                          "alpha chunk (ALPH) has an invalid "
                          "header");
        } else if ((chunk.body[0] & 3) == 0 &&
                   uint64_t{chunk.size} - 1 < uint64_t{width_} * height_) {
          // Uncompressed alpha takes one byte per pixel after the header byte, so a 100 by 50
          // picture needs a chunk of at least 5001 bytes. The product is made in 64 bits, as two
          // 24-bit sides can overflow 32.
          reporter_.Error(
              position,
              Printf("uncompressed alpha chunk (ALPH) of %u bytes "
                     "for %s pixels",
                     chunk.size - 1, SizeText(width_, height_).c_str()));
        }
        alpha_chunk_ = true;
      } else if (name == "ICCP") {
        seen_iccp = true;
        CheckIccProfile(chunk);
      } else if (name == "ANMF") {
        // Counted before any check, so the number in a message is the frame's place in the file,
        // bad frames included.
        ++frames_;
        if (!animated_) {
          reporter_.Warning(position,
                            "an animation frame (ANMF) in a file "
                            "that is not animated");
        } else if (chunk.size < 16) {
          reporter_.Error(position, "animation frame (ANMF) is too short");
        } else {
          // Offsets are stored halved and sizes less one: a stored x of 10 and width of 99 mean
          // 100 pixels from column 20, which needs a canvas at least 120 wide.
          const uint64_t x = Le24(chunk.body) * 2ull;
          const uint64_t y = Le24(chunk.body + 3) * 2ull;
          const uint64_t w = Le24(chunk.body + 6) + 1ull;
          const uint64_t h = Le24(chunk.body + 9) + 1ull;
          if (x + w > width_ || y + h > height_) {
            reporter_.Error(position,
                            Printf("animation frame %u (%s at %llu,%llu) "
                                   "does not fit the canvas",
                                   frames_, SizeText(w, h).c_str(),
                                   static_cast<unsigned long long>(x),
                                   static_cast<unsigned long long>(y)));
          }
          // Set even for a frame that does not fit the canvas, so the animation still goes to the
          // decoder.
          seen_image = true;
        }
      }
      // Skips header, body and padding: a chunk of size 5 takes 8 + 6 = 14 bytes.
      position += 8 + padded;
    }
    // Between 1 and 7 bytes can be left here, too few for a chunk header. The comparison also
    // guards the subtraction when a tiny RIFF size puts riff_end_ before byte 12.
    if (position < riff_end_ && !truncated_) {
      reporter_.Warning(position, Printf("%zu bytes inside the RIFF size that "
                                         "are no chunk",
                                         riff_end_ - position));
    }
    // Compares flag and chunk in both directions. Without VP8X there is no flag to compare with.
    if (vp8x && ((vp8x_flags & 0x20) != 0) != seen_iccp) {
      reporter_.Warning(12, seen_iccp ? "an ICC profile the extended header "
                                        "does not announce"
                                      : "the extended header announces an "
                                        "ICC profile that is missing");
    }
    if (!seen_image) {
      reporter_.Error(position, animated_ ? "the animation has no frame"
                                          : "no picture (VP8 or VP8L chunk)");
      return false;
    }
    return true;
  }

  // The size in a picture chunk's own header, for files without VP8X.
  void ReadBitstreamSize(const Chunk& chunk) {
    if (chunk.fourcc[3] == 'L') {
      kind_ = "lossless";
      if (chunk.size >= 5 && chunk.body[0] == 0x2f) {
        // From the low end: 14 bits of width less one, 14 bits of height less one, then the alpha
        // bit. 0x4AC18F gives 399 + 1 = 400 by 299 + 1 = 300 without alpha.
        const uint32_t bits = Le32(chunk.body + 1);
        if (width_ == 0) {
          width_ = (bits & 0x3fff) + 1;
          height_ = ((bits >> 14) & 0x3fff) + 1;
        }
        has_alpha_ = has_alpha_ || ((bits >> 28) & 1);
      }
    } else {
      kind_ = "lossy";
      if (chunk.size >= 10 && width_ == 0) {
        // The top two bits of each field are a scaling hint, not part of the size, and are masked
        // off.
        width_ = Le16(chunk.body + 6) & 0x3fff;
        height_ = Le16(chunk.body + 8) & 0x3fff;
      }
    }
  }

  // An ICC profile starts with its own size and has "acsp" at 36.
  void CheckIccProfile(const Chunk& chunk) {
    // An ICC header has 128 bytes; testing that first keeps the reads at 36 and at 0 inside the
    // chunk.
    if (chunk.size < 128 || std::memcmp(chunk.body + 36, "acsp", 4) != 0) {
      reporter_.Warning(chunk.offset,
                        "ICC profile (ICCP) is not a colour "
                        "profile");
    } else if (Be32(chunk.body) != chunk.size) {
      reporter_.Warning(chunk.offset,
                        Printf("ICC profile (ICCP) says it has %u bytes, its "
                               "chunk has %u",
                               Be32(chunk.body), chunk.size));
    }
  }

  // Decodes one picture (a whole file, or a frame's chunks) at a small
  // output size. what names it in messages.
  void Decode(const uint8_t* bytes, size_t size, size_t offset,
              const std::string& what) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
      reporter_.ResourceFailure(offset, "setting up the WebP decoder");
      return;
    }
    // Has to run before the options are set, because the scaled size is worked out from
    // config.input.
    const VP8StatusCode features = WebPGetFeatures(bytes, size, &config.input);
    if (features != VP8_STATUS_OK) {
      reporter_.Error(offset, what + " does not decode: libwebp says " +
                                  Quoted(StatusText(features)));
      return;
    }
    // The pixels are thrown away, so smoothing and fine upsampling would only cost time.
    config.options.bypass_filtering = 1;
    config.options.no_fancy_upsampling = 1;
    config.options.use_threads = 0;
    config.options.use_scaling = 1;
    // A side under 8 pixels would divide to 0, hence the minimum of 1.
    config.options.scaled_width = std::max(1, config.input.width / kScaleDown);
    config.options.scaled_height =
        std::max(1, config.input.height / kScaleDown);
    config.output.colorspace = MODE_RGBA;
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
    if (decoder == nullptr) {
      reporter_.ResourceFailure(offset, "setting up the WebP decoder");
      return;
    }
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    // First offers all but the last 16 bytes: a 1000-byte picture must still be waiting for data
    // after 984. Pictures of 64 bytes or less skip this, as the held-back part would be too large
    // a share of them.
    if (size > 4 * kHeldBack) {
      status = WebPIUpdate(decoder, bytes, size - kHeldBack);
      if (status == VP8_STATUS_OK) {
        reporter_.Error(offset,
                        what + Printf(" is damaged: its data makes a whole "
                                      "picture without its last %zu of %zu "
                                      "bytes",
                                      kHeldBack, size));
      }
    }
    // WebPIUpdate takes the buffer from its start again, not just the new bytes. When the first
    // pass finished or failed, its status stands, so a picture is reported once.
    if (status == VP8_STATUS_SUSPENDED)
      status = WebPIUpdate(decoder, bytes, size);
    // Still waiting after the last byte means data is missing, which says more in a message than
    // "suspended".
    if (status == VP8_STATUS_SUSPENDED) status = VP8_STATUS_NOT_ENOUGH_DATA;
    WebPIDelete(decoder);
    // Deleting the decoder does not release the output buffer that libwebp allocated in config, so
    // it is freed separately, after the decoder that writes to it.
    WebPFreeDecBuffer(&config.output);
    // Running out of memory says nothing about the file, so it is not reported as damage.
    if (status == VP8_STATUS_OUT_OF_MEMORY) {
      reporter_.ResourceFailure(offset, "in the WebP decoder");
    } else if (status != VP8_STATUS_OK) {
      reporter_.Error(offset, what + " does not decode: libwebp says " +
                                  Quoted(StatusText(status)));
    }
  }

  void DecodeFrames() {
    WebPData webp = {data_, riff_end_};
    WebPDemuxState state;
    WebPDemuxer* demux = WebPDemuxPartial(&webp, &state);
    // Only a completely parsed animation is decoded. The partial demuxer can return an object in
    // other states too, which is why it is deleted here when not null.
    if (demux == nullptr || state != WEBP_DEMUX_DONE) {
      reporter_.Error(12,
                      "the animation's chunks do not read as an "
                      "animation");
      if (demux != nullptr) WebPDemuxDelete(demux);
      return;
    }
    WebPIterator frame;
    // Frame numbers start at 1; 0 would mean the last frame.
    if (WebPDemuxGetFrame(demux, 1, &frame)) {
      do {
        // The fragment points into data_, as the demuxer does not copy, so the difference is the
        // frame's offset in the file.
        const size_t offset = static_cast<size_t>(frame.fragment.bytes - data_);
        // Checked between frames, so a long animation stops after the current one; leaving by
        // break still releases the iterator and the demuxer below.
        if (reporter_.OutOfTime(offset)) break;
        Decode(frame.fragment.bytes, frame.fragment.size, offset,
               Printf("animation frame %d", frame.frame_num));
      } while (WebPDemuxNextFrame(&frame));
      WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
  }

  const uint8_t* data_;
  size_t length_;
  Findings* findings_;
  Reporter reporter_;
  // Never larger than length_ once ReadRiff has returned true; the walk and the decoding stay
  // below it.
  size_t riff_end_ = 0;
  bool truncated_ = false;
  std::string kind_ = "lossy";
  // 0 means not known yet.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  // Counts ANMF chunks, so it stays 0 for a still picture.
  uint32_t frames_ = 0;
  bool animated_ = false;
  bool has_alpha_ = false;
  // Remembered only to warn when a lossless picture follows.
  bool alpha_chunk_ = false;
};

}  // namespace

Findings CheckWebp(const uint8_t* data, size_t length, const Limits& limits) {
  Findings findings;
  WebpChecker(data, length, &findings, limits).Run();
  return findings;
}

void DescribeWebp(const uint8_t* data, size_t length, Findings* findings) {
  WebpChecker::DescribeOnly(data, length, findings);
}

}  // namespace image_check
