// MediaCheck's checking code: identification and the test of one file in
// memory with FFmpeg's demuxers and decoders. The module is a thin shell
// around these calls; tests and the fuzz target call them directly.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_MEDIA_CHECK_H_
#define QUORVEL_MODULES_MEDIA_CHECK_MEDIA_CHECK_H_

#include <cstddef>
#include <string>

#include "problem_log.h"
#include "quorvel.h"

namespace media_check {

struct Settings {
  // How much of each stream a partial test decodes.
  double partial_seconds = 10;
  bool decode_video = true;
  // Threads of each video decoder: 0 shares the process's CPUs among the
  // tests in progress; 1 decodes on the test's own thread.
  int decode_threads = 0;
  ProblemPolicy policy;
};

// The long name of the format that FFmpeg recognises in the bytes, or
// empty when it recognises none with confidence.
std::string IdentifyMedia(const unsigned char* data, size_t length);

// Reads every packet of the file and decodes its audio (and video)
// streams: all of them in a full test, the first and last PartialSeconds of
// each in a partial one; checks the container's structure in both. Reports
// every problem through log (which may be null). file_name, when given, is
// checked against the content ("the content is a JPEG image, not MP3").
// Returns 0 when the file is clean, 1 when problems were reported, 2 when
// the test itself failed (memory, or nothing in the file could be decoded).
int TestMedia(const unsigned char* data, size_t length, bool partial,
              const Settings& settings, TOLogging* log,
              const std::string& file_name = "");

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_MEDIA_CHECK_H_
