// The checks of PdfCheck, free of the checker's interfaces so that tests and
// fuzzing can run them on a buffer directly. qpdf parses the file from
// memory; every object is read, every stream decoded through its filters
// into a pipeline that drops the data, the page tree walked and a
// linearised file's hints checked, and embedded JPEG images decoded. qpdf's
// own warnings become our findings
// with their object and byte; qpdf never prints.
#ifndef QUORVEL_MODULES_PDF_CHECK_PDF_CHECK_H_
#define QUORVEL_MODULES_PDF_CHECK_PDF_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

namespace pdf_check {

using Finding = quorvel::Finding;

// What a check of an embedded JPEG found, at a byte of the image.
using ImageFinding = quorvel::Finding;
using JpegChecker = std::function<std::vector<ImageFinding>(const uint8_t* data,
                                                            size_t length)>;

// ImageCheck's JPEG checker.
std::vector<ImageFinding> CheckEmbeddedJpeg(const uint8_t* data, size_t length);

struct Settings {
  // Findings reported one by one; the rest are summed up in one line.
  size_t max_findings = 30;
  // Seconds one file may take; a longer check stops with a warning, or with
  // an error naming the stream whose decoding outlasts it.
  double time_budget_seconds = 600;
  // Bytes all the streams of one file may decode to, together; the stream
  // that reaches the limit stops the check with an error.
  uint64_t max_decoded_bytes = uint64_t{64} << 30;
  // Checks the JPEG data of DCTDecode streams: ImageCheck's JPEG checker
  // unless replaced.
  JpegChecker jpeg_checker = CheckEmbeddedJpeg;
};

struct CheckResult {
  std::string version;  // "1.5"
  int64_t pages = -1;   // -1 when the page tree could not be read
  uint64_t objects = 0;
  uint64_t streams = 0;
  bool encrypted = false;
  bool linearized = false;
  std::vector<Finding> findings;
};

// True when a %PDF- header starts within the first 1024 bytes.
bool LooksLikePdf(const uint8_t* data, size_t length);

CheckResult CheckPdf(const uint8_t* data, size_t length,
                     const Settings& settings);

}  // namespace pdf_check

#endif  // QUORVEL_MODULES_PDF_CHECK_PDF_CHECK_H_
