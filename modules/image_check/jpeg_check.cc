// JPEG: our own walk over the markers from SOI to EOI (segment lengths,
// EXIF, the MPF index, the XMP of a motion photo) with our own reading of
// the Huffman scans (jpeg_scan.h), sequential and progressive. libjpeg
// reads the headers, and decodes every file with other scans (arithmetic,
// or ones our reading left) into its coefficients; those of a progressive
// frame, ours or libjpeg's, are checked against what real samples can
// give. No inverse transform is needed for that:
// damaged entropy-coded data shows in the codes and in the coefficients.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "check_support.h"
#include "image_checks.h"
#include "jpeg_parts.h"
#include "jpeg_scan.h"
#include "trailer.h"

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jerror.h>
#include <jpeglib.h>
// clang-format on

namespace image_check {

namespace {

using namespace jpeg_parts;

class JpegChecker {
 public:
  JpegChecker(const uint8_t* data, size_t length, Findings* findings,
              const Limits& limits, int nesting)
      : data_(data),
        length_(length),
        findings_(findings),
        limits_(limits),
        reporter_(findings, limits, length),
        nesting_(nesting) {}

  void Run() {
    if (length_ < 3 || data_[0] != 0xFF || data_[1] != 0xD8) {
      reporter_.Error(0, "no start-of-image marker (SOI): not a JPEG file");
      return;
    }
    const bool walked = WalkMarkers();
    if (frame_.seen) DescribeFrame(frame_, findings_);
    if (!frame_.seen) {
      reporter_.Error(length_, "no frame header (SOF): there is no picture");
      return;
    }
    if (scans_ == 0) {
      reporter_.Error(length_, "no scan (SOS): there is no picture data");
      return;
    }
    Decode(walked ? end_ : length_);
    if (walked) {
      CheckMpfImages();
      CheckTrailer(data_, length_, end_, trailer_, "the end-of-image marker",
                   &reporter_);
    }
  }

  static void DescribeOnly(const uint8_t* data, size_t length,
                           Findings* findings) {
    size_t position = 2;
    while (position + 4 <= length && data[position] == 0xFF) {
      const int marker = data[position + 1];
      if (marker == 0xFF) {
        ++position;
        continue;
      }
      if (marker == 0xD9 || marker == 0xDA) return;
      const uint16_t size = Be16(data + position + 2);
      if (IsFrameMarker(marker) && size >= 8 && position + 2 + size <= length) {
        Frame frame;
        ReadFrame(data + position + 4, size - 2, marker, &frame);
        DescribeFrame(frame, findings);
        return;
      }
      position += 2 + size;
    }
  }

 private:
  static void ReadFrame(const uint8_t* body, size_t size, int marker,
                        Frame* frame) {
    frame->seen = true;
    frame->marker = marker;
    frame->precision = body[0];
    frame->height = Be16(body + 1);
    frame->width = Be16(body + 3);
    frame->components = body[5];
    if (size >= 9) {
      frame->h0 = body[7] >> 4;
      frame->v0 = body[7] & 15;
    }
    if (size >= 12) {
      frame->h1 = body[10] >> 4;
      frame->v1 = body[10] & 15;
    }
  }

  // Walks the segments from SOI to EOI. Returns true when the EOI marker
  // was found (end_ is then just behind it).
  bool WalkMarkers() {
    size_t position = 2;
    while (true) {
      if (position >= length_) {
        reporter_.Error(length_,
                        "file ends before the end-of-image marker "
                        "(EOI): truncated");
        return false;
      }
      if (data_[position] != 0xFF) {
        const size_t next = NextMarker(position);
        reporter_.Error(position, Printf("%zu bytes that are no marker "
                                         "before the next segment",
                                         next - position));
        position = next;
        continue;
      }
      while (position + 1 < length_ && data_[position + 1] == 0xFF) ++position;
      if (position + 2 > length_) {
        reporter_.Error(length_, "file ends inside a marker: truncated");
        return false;
      }
      const int marker = data_[position + 1];
      if (marker == 0xD9) {
        end_ = position + 2;
        return true;
      }
      if (marker == 0xD8) {
        reporter_.Error(position,
                        "a second start-of-image marker (SOI) "
                        "before the end of the image");
        position += 2;
        continue;
      }
      if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        reporter_.Warning(position, Printf("restart marker 0x%02X outside the "
                                           "scan data",
                                           marker));
        position += 2;
        continue;
      }
      if (marker == 0x00) {
        reporter_.Error(position,
                        "a stuffed zero byte where a marker is "
                        "due");
        position += 2;
        continue;
      }
      if (position + 4 > length_) {
        reporter_.Error(length_,
                        "file ends inside a segment header: "
                        "truncated");
        return false;
      }
      const uint16_t size = Be16(data_ + position + 2);
      if (size < 2) {
        reporter_.Error(position, Printf("segment 0x%02X has the impossible "
                                         "length %u",
                                         marker, size));
        return false;
      }
      if (size > length_ - position - 2) {
        reporter_.Error(position,
                        Printf("segment 0x%02X needs %u bytes, %zu are left: "
                               "truncated",
                               marker, size + 2u, length_ - position));
        return false;
      }
      const uint8_t* body = data_ + position + 4;
      const size_t body_size = size - 2;
      if (IsFrameMarker(marker)) {
        if (frame_.seen) {
          reporter_.Error(position, "a second frame header (SOF)");
        } else if (body_size < 6 || body_size != 6u + 3u * body[5] ||
                   body[5] == 0) {
          reporter_.Error(position, "frame header (SOF) is malformed");
        } else {
          ReadFrame(body, body_size, marker, &frame_);
          ReadFrameComponents(body, body_size, marker, &tables_);
        }
      } else if (marker >= 0xE0 && marker <= 0xEF) {
        CheckApplicationSegment(marker, position, body, body_size);
      } else if (marker == 0xC4 &&
                 !ReadHuffmanTables(body, body_size, &tables_)) {
        reporter_.Error(position, "Huffman table segment (DHT) is malformed");
      } else if (marker == 0xDB &&
                 !ReadQuantTables(body, body_size, &tables_)) {
        reporter_.Error(position,
                        "quantisation table segment (DQT) is malformed");
      } else if (marker == 0xDD && body_size >= 2) {
        tables_.restart_interval = Be16(body);
      }
      position += 2 + size;
      if (marker == 0xDA) {
        if (scans_++ == 0) first_scan_ = position;
        const size_t next = NextMarker(position);
        if (next >= length_) {
          reporter_.Error(length_,
                          Printf("file ends inside the data of scan %d "
                                 "(from byte %zu): truncated",
                                 scans_, position));
          return false;
        }
        if (scans_ == 1 && tables_.progressive_huffman) StartCoefficients();
        const ScanProblem problem = ReadScan(
            data_, position, next, body, body_size, tables_, &coefficients_);
        if (problem.read && !problem.found) ++scans_read_clean_;
        if (problem.found) {
          reporter_.Error(problem.offset,
                          Printf("scan data of scan %d is damaged: ", scans_) +
                              problem.text);
        }
        position = next;
      }
    }
  }

  // The coefficients of a progressive frame, for our own reading of all
  // its scans; not for a frame libjpeg will find too large.
  void StartCoefficients() {
    const uint64_t pixels = uint64_t{tables_.width} * tables_.height;
    if (pixels > limits_.max_pixels || pixels / kMaxPixelsPerByte > length_) {
      return;
    }
    coefficients_.Start(tables_, limits_.max_memory_bytes);
  }

  // The next marker at or after position that is not a stuffed zero or a
  // restart marker inside scan data; length_ when there is none.
  size_t NextMarker(size_t position) const {
    while (position < length_) {
      const void* found =
          std::memchr(data_ + position, 0xFF, length_ - position);
      if (found == nullptr) return length_;
      position =
          static_cast<size_t>(static_cast<const uint8_t*>(found) - data_);
      if (position + 1 >= length_) return length_;
      const uint8_t next = data_[position + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
        position += next == 0xFF ? 1 : 2;
        continue;
      }
      return position;
    }
    return length_;
  }

  void CheckApplicationSegment(int marker, size_t position, const uint8_t* body,
                               size_t size) {
    if (marker == 0xE1 && size >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
      CheckExif(position, body + 6, size - 6);
    } else if (marker == 0xE1 && size >= 29 &&
               std::memcmp(body, "http://ns.adobe.com/xap/1.0/", 29) == 0) {
      const std::string xmp(reinterpret_cast<const char*>(body), size);
      if (xmp.find("MotionPhoto") != std::string::npos ||
          xmp.find("MicroVideo") != std::string::npos) {
        trailer_.motion_photo = true;
      }
    } else if (marker == 0xE2 && size >= 4 &&
               std::memcmp(body, "MPF\0", 4) == 0) {
      ReadMpfIndex(position, body + 4, size - 4,
                   static_cast<size_t>(body + 4 - data_));
    }
  }

  // EXIF is a small TIFF structure inside APP1: its directories and their
  // values must lie inside the segment. Problems there leave the picture
  // intact, so they are warnings.
  void CheckExif(size_t position, const uint8_t* tiff, size_t size) {
    if (size < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') ||
                      (tiff[0] == 'M' && tiff[1] == 'M'))) {
      reporter_.Warning(position, "EXIF block has no valid byte order mark");
      return;
    }
    const bool big = tiff[0] == 'M';
    auto u16 = [&](size_t at) {
      return big ? Be16(tiff + at) : Le16(tiff + at);
    };
    auto u32 = [&](size_t at) {
      return big ? Be32(tiff + at) : Le32(tiff + at);
    };
    if (u16(2) != 42) {
      reporter_.Warning(position,
                        "EXIF block is not a TIFF structure (no "
                        "42 after the byte order)");
      return;
    }
    std::vector<uint32_t> pending = {u32(4)};
    std::set<uint32_t> visited;
    static const int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    while (!pending.empty() && visited.size() < 16) {
      const uint32_t ifd = pending.back();
      pending.pop_back();
      if (ifd == 0 || !visited.insert(ifd).second) continue;
      if (uint64_t{ifd} + 2 > size) {
        reporter_.Warning(position, Printf("EXIF directory at %u lies outside "
                                           "its %zu-byte block",
                                           ifd, size));
        return;
      }
      const uint16_t count = u16(ifd);
      if (uint64_t{ifd} + 2 + 12ull * count + 4 > size) {
        reporter_.Warning(position, Printf("EXIF directory at %u with %u "
                                           "entries runs past its block",
                                           ifd, count));
        return;
      }
      for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12u * i;
        const uint16_t tag = u16(entry);
        const uint16_t type = u16(entry + 2);
        const uint32_t values = u32(entry + 4);
        const uint64_t bytes =
            type < 13 ? uint64_t{values} * kTypeSize[type] : 0;
        if (bytes > 4 && (uint64_t{u32(entry + 8)} + bytes > size) &&
            tag != 0x927C /* maker note: its owner's business */) {
          reporter_.Warning(position, Printf("EXIF tag 0x%04X points outside "
                                             "its block",
                                             tag));
          return;
        }
        if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005) {
          pending.push_back(u32(entry + 8));
        }
      }
      pending.push_back(u32(ifd + 2 + 12u * count));
    }
  }

  // The MPF index lists the further images of the file (a second view, a
  // larger preview) with their sizes and offsets from its own TIFF header.
  void ReadMpfIndex(size_t position, const uint8_t* tiff, size_t size,
                    size_t tiff_start) {
    if (size < 8) return;
    const bool big = tiff[0] == 'M';
    auto u16 = [&](size_t at) {
      return big ? Be16(tiff + at) : Le16(tiff + at);
    };
    auto u32 = [&](size_t at) {
      return big ? Be32(tiff + at) : Le32(tiff + at);
    };
    const uint32_t ifd = u32(4);
    if (uint64_t{ifd} + 2 > size) return;
    const uint16_t count = u16(ifd);
    for (uint16_t i = 0; i < count; ++i) {
      const size_t entry = ifd + 2 + 12u * i;
      if (entry + 12 > size) break;
      if (u16(entry) != 0xB002) continue;
      const uint32_t bytes = u32(entry + 4);
      const uint32_t offset = u32(entry + 8);
      for (uint32_t image = 0; image < bytes / 16; ++image) {
        const uint64_t at = uint64_t{offset} + 16ull * image;
        if (at + 16 > size) break;
        const uint32_t image_size = u32(at + 4);
        const uint32_t image_offset = u32(at + 8);
        if (image_offset == 0) continue;  // the first image: this one
        const uint64_t start = tiff_start + uint64_t{image_offset};
        if (start + image_size > length_) {
          reporter_.Error(
              position,
              Printf("the MPF index places image %u at bytes "
                     "%llu to %llu, past the end of the file: "
                     "truncated",
                     image + 1, static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(start + image_size)));
          continue;
        }
        trailer_.announced.emplace_back(start, start + image_size);
        mpf_images_.push_back(image + 1);
      }
    }
  }

  // The further images of the MPF index are JPEG images too.
  void CheckMpfImages() {
    for (size_t i = 0; i < trailer_.announced.size(); ++i) {
      const auto& range = trailer_.announced[i];
      if (range.first < end_) continue;
      if (nesting_ >= kMaxNesting) continue;
      Findings inner;
      JpegChecker(data_ + range.first, range.second - range.first, &inner,
                  limits_, nesting_ + 1)
          .RunInner();
      for (const Finding& finding : inner.items) {
        findings_->items.push_back(
            {finding.level, range.first + finding.offset,
             Printf("image %u of the MPF index: %s", mpf_images_[i],
                    finding.text.c_str())});
      }
      if (inner.resource_failure) findings_->resource_failure = true;
    }
  }

  // An embedded image: the same checks without its own trailer rules (what
  // follows it belongs to the outer file).
  void RunInner() {
    if (length_ < 3 || data_[0] != 0xFF || data_[1] != 0xD8) {
      reporter_.Error(0, "no start-of-image marker (SOI)");
      return;
    }
    const bool walked = WalkMarkers();
    if (!frame_.seen || scans_ == 0) {
      reporter_.Error(0, "no frame or scan: there is no picture");
      return;
    }
    Decode(walked ? end_ : length_);
  }

  void Decode(size_t image_end) {
    // Our own reading of the scans may have spent the time.
    if (reporter_.OutOfTime(first_scan_)) return;
    JpegErrors errors;
    std::memset(&errors, 0, sizeof errors);
    errors.data = data_;
    errors.length = image_end;
    errors.reporter = &reporter_;
    errors.impossible_component = -1;
    bool too_large = false;
    const bool arithmetic = frame_.marker >= 0xC9;
    // Scans that our own reading found intact need libjpeg's reading of
    // the headers only; libjpeg decodes everything else, and decodes again
    // what we found damaged, to add what it says. The coefficients of a
    // progressive frame read by ourselves get the check libjpeg's would
    // get; where it fails, or the file is damaged elsewhere, libjpeg's
    // decoding adds its words, as it always did for progressive frames.
    const bool headers_only =
        scans_read_clean_ == scans_ &&
        (!coefficients_.started() ||
         (!reporter_.has_errors() && coefficients_.consistent() &&
          coefficients_.WithinBounds()));
    const DecodeStatus status =
        DecodeWithLibjpeg(data_, image_end, limits_, arithmetic, headers_only,
                          &errors, &too_large);
    for (int i = 0; i < errors.message_count; ++i) {
      const std::string text = Quoted(errors.messages[i]);
      if (errors.message_codes[i] == JWRN_ADOBE_XFORM) {
        reporter_.Warning(errors.message_offsets[i],
                          "odd colour transform code: libjpeg says " + text);
      } else {
        reporter_.Error(errors.message_offsets[i],
                        "scan data is damaged: libjpeg says " + text);
      }
    }
    if (errors.manager.num_warnings > errors.message_count) {
      reporter_.Error(
          image_end,
          Printf("... and %ld more complaints from libjpeg",
                 errors.manager.num_warnings - errors.message_count));
    }
    if (errors.impossible_component >= 0) {
      reporter_.Error(
          first_scan_,
          Printf("scan data is damaged: component %d of the block "
                 "at pixel %u,%u holds a%s coefficient of %ld, "
                 "beyond what %d-bit samples allow",
                 errors.impossible_component, errors.impossible_x,
                 errors.impossible_y, errors.impossible_dc ? " DC" : "n AC",
                 errors.impossible_value, frame_.precision));
    }
    if (too_large) {
      reporter_.Error(
          0, Printf("the frame header announces %s pixels, more "
                    "than %s",
                    SizeText(frame_.width, frame_.height).c_str(),
                    uint64_t{frame_.width} * frame_.height > limits_.max_pixels
                        ? "the limit"
                        : "its scan data can hold"));
      return;
    }
    switch (status) {
      case DecodeStatus::kDone:
        break;
      case DecodeStatus::kNoMemory:
        reporter_.ResourceFailure(0, "in the JPEG decoder");
        return;
      case DecodeStatus::kError:
        if (errors.stopped_by_us && errors.error[0] == '\0') return;
        reporter_.Error(errors.error_offset, "decoding stopped: libjpeg says " +
                                                 Quoted(errors.error));
        return;
    }
  }

  const uint8_t* data_;
  size_t length_;
  Findings* findings_;
  const Limits& limits_;
  Reporter reporter_;
  int nesting_;
  Frame frame_;
  int scans_ = 0;
  int scans_read_clean_ = 0;  // read by ReadScan, nothing found
  ProgressiveCoefficients coefficients_;
  size_t first_scan_ = 0;  // where the data of the first scan starts
  size_t end_ = 0;
  TrailerContext trailer_;
  JpegTables tables_;
  std::vector<uint32_t> mpf_images_;
};

}  // namespace

Findings CheckJpeg(const uint8_t* data, size_t length, const Limits& limits) {
  Findings findings;
  JpegChecker(data, length, &findings, limits, 0).Run();
  return findings;
}

void DescribeJpeg(const uint8_t* data, size_t length, Findings* findings) {
  JpegChecker::DescribeOnly(data, length, findings);
}

}  // namespace image_check
