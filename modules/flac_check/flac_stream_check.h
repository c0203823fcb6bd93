// The checks of FlacCheck, free of the checker's interfaces so that tests
// and fuzzing can run them on a buffer directly.
#ifndef QUORVEL_MODULES_FLAC_CHECK_FLAC_STREAM_CHECK_H_
#define QUORVEL_MODULES_FLAC_CHECK_FLAC_STREAM_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

namespace flac_check {

struct Settings {
  // Stream errors reported one by one; the rest are summed up in one line.
  uint32_t max_errors = 20;
  bool warn_missing_md5 = true;
};

// What STREAMINFO announces. total_samples 0 means "unknown".
struct StreamInfo {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t bits_per_sample = 0;
  uint64_t total_samples = 0;
  bool has_md5 = false;
};

// A warning or an error; notes are not used.
using Finding = quorvel::Finding;

struct CheckResult {
  bool found_stream_info = false;
  StreamInfo info;
  uint64_t decoded_samples = 0;
  std::vector<Finding> findings;
  // False when the decoder could not be set up at all (out of memory).
  bool completed = true;
};

// Offset of the "fLaC" marker: 0, or just behind a leading ID3v2 tag.
// Returns false when the data does not start like a FLAC file.
bool FindFlacMarker(const unsigned char* data, size_t length, size_t* offset);

// Reads STREAMINFO straight from the bytes behind the marker, without
// decoding. Returns false when it is not there or is malformed.
bool ReadStreamInfo(const unsigned char* data, size_t length, StreamInfo* info);

// Decodes the whole stream from memory and reports what is wrong with it:
// stream errors with their sample position, a missing or wrong MD5
// signature, fewer or more samples than STREAMINFO announces.
CheckResult CheckFlacStream(const unsigned char* data, size_t length,
                            const Settings& settings);

// "m:ss.mmm" for the announced length, "" when rate or length is unknown.
std::string DurationText(const StreamInfo& info);
// "FLAC, 44100 Hz, 2 ch, 16 bit".
std::string FormatText(const StreamInfo& info);

}  // namespace flac_check

#endif  // QUORVEL_MODULES_FLAC_CHECK_FLAC_STREAM_CHECK_H_
