/*
 * Picks an image format from the first bytes of a buffer and passes the whole buffer on to the
 * code for that format. CheckImage and DescribeImage both switch on SniffFormat, so identification
 * and testing agree on the format. They differ for unknown bytes: CheckImage returns one finding
 * that says why nothing was checked, while DescribeImage returns empty texts. No state is kept
 * between calls.
 */
#include "image_checks.h"

#include <cstring>

#include "check_support.h"

namespace image_check {

namespace {

// The size is passed in because several signatures contain zero bytes, where strlen would stop
// early. Length is compared first, so a short or empty buffer is not read.
bool StartsWith(const uint8_t* data, size_t length, const char* signature,
                size_t size) {
  return length >= size && std::memcmp(data, signature, size) == 0;
}

// Image formats that no checker here reads, by their signatures.
const char* OtherImageFormat(const uint8_t* data, size_t length) {
  if (StartsWith(data, length, "\0\0\1\0", 4)) return "a Windows icon";
  if (StartsWith(data, length, "\0\0\2\0", 4)) return "a Windows cursor";
  if (StartsWith(data, length, "8BPS", 4)) return "a Photoshop document";
  if (StartsWith(data, length, "\xff\x0a", 2) ||
      StartsWith(data, length, "\0\0\0\x0cJXL ", 8)) {
    return "a JPEG XL image";
  }
  if (StartsWith(data, length, "\0\0\0\x0cjP  ", 8)) {
    return "a JPEG 2000 image";
  }
  // These files open with a box whose size varies, so the test skips the first four bytes and
  // looks at the box type and then the major brand at offset 8.
  if (length >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0) {
    if (std::memcmp(data + 8, "avif", 4) == 0) return "an AVIF image";
    if (std::memcmp(data + 8, "heic", 4) == 0 ||
        std::memcmp(data + 8, "heix", 4) == 0 ||
        std::memcmp(data + 8, "mif1", 4) == 0) {
      return "a HEIF image";
    }
  }
  return nullptr;
}

}  // namespace

// Looks at 12 bytes at most and proves nothing about the rest; a damaged file with an intact
// signature still reaches its checker.
Format SniffFormat(const uint8_t* data, size_t length) {
  if (StartsWith(data, length, "\x89PNG\r\n\x1a\n", 8)) return Format::kPng;
  if (StartsWith(data, length, "\xff\xd8\xff", 3)) return Format::kJpeg;
  if (StartsWith(data, length, "GIF87a", 6) ||
      StartsWith(data, length, "GIF89a", 6)) {
    return Format::kGif;
  }
  // Bytes 4 to 7 hold the RIFF size and are not compared. The form type is needed because other
  // RIFF files, such as WAV, start the same way.
  if (length >= 12 && std::memcmp(data, "RIFF", 4) == 0 &&
      std::memcmp(data + 8, "WEBP", 4) == 0) {
    return Format::kWebp;
  }
  // Either byte order, with version 42 ('*') for classic TIFF or 43 ('+') for BigTIFF.
  if (StartsWith(data, length, "II*\0", 4) ||
      StartsWith(data, length, "MM\0*", 4) ||
      StartsWith(data, length, "II+\0", 4) ||
      StartsWith(data, length, "MM\0+", 4)) {
    return Format::kTiff;
  }
  // Two letters are weak evidence, so other data that happens to begin with "BM" is also sent to
  // the BMP checker.
  if (StartsWith(data, length, "BM", 2)) return Format::kBmp;
  return Format::kUnknown;
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kPng:
      return "PNG";
    case Format::kJpeg:
      return "JPEG";
    case Format::kGif:
      return "GIF";
    case Format::kWebp:
      return "WebP";
    case Format::kTiff:
      return "TIFF";
    case Format::kBmp:
      return "BMP";
    case Format::kUnknown:
      break;
  }
  return "";
}

Findings CheckImage(const uint8_t* data, size_t length, const Limits& limits) {
  switch (SniffFormat(data, length)) {
    case Format::kPng:
      return CheckPng(data, length, limits);
    case Format::kJpeg:
      return CheckJpeg(data, length, limits);
    case Format::kGif:
      return CheckGif(data, length, limits);
    case Format::kWebp:
      return CheckWebp(data, length, limits);
    case Format::kTiff:
      return CheckTiff(data, length, limits);
    case Format::kBmp:
      return CheckBmp(data, length, limits);
    case Format::kUnknown:
      break;
  }
  // Only unknown bytes get here, as each known format has returned above.
  Findings findings;
  if (length == 0) {
    findings.items.push_back({Finding::kError, 0, "empty file"});
  } else if (const char* other = OtherImageFormat(data, length)) {
    // Intact files often carry the wrong extension; this one is not ours.
    findings.items.push_back({Finding::kWarning, 0,
                              std::string("not checked: the file is ") + other +
                                  ", not PNG, JPEG, GIF, WebP, TIFF or BMP"});
  } else {
    findings.items.push_back(
        {Finding::kError, 0,
         "not an image: no PNG, JPEG, GIF, WebP, TIFF or BMP signature at "
         "the start"});
  }
  return findings;
}

// Takes no Limits, and leaves type_text empty for unknown bytes; the module's Identify relies on
// that to decline a file.
Findings DescribeImage(const uint8_t* data, size_t length) {
  Findings findings;
  switch (SniffFormat(data, length)) {
    case Format::kPng:
      DescribePng(data, length, &findings);
      break;
    case Format::kJpeg:
      DescribeJpeg(data, length, &findings);
      break;
    case Format::kGif:
      DescribeGif(data, length, &findings);
      break;
    case Format::kWebp:
      DescribeWebp(data, length, &findings);
      break;
    case Format::kTiff:
      DescribeTiff(data, length, &findings);
      break;
    case Format::kBmp:
      DescribeBmp(data, length, &findings);
      break;
    case Format::kUnknown:
      break;
  }
  return findings;
}

}  // namespace image_check
