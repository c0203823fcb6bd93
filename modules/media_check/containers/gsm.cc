// Raw GSM 06.10 (.gsm): frames of 33 bytes without a header, each starting
// with the signature nibble 0xD. The decoder only warns of a frame without
// it, and reads any bytes as speech, so the frames are checked here.
#include <cstdint>
#include <string>

#include "container_checks.h"

namespace media_check {
namespace {

constexpr size_t kGsmFrameBytes = 33;
constexpr uint32_t kMaxReportedFrames = 20;

}  // namespace

ContainerReport CheckGsm(const uint8_t* data, size_t length) {
  ContainerReport report;
  uint32_t unsigned_frames = 0;
  size_t pos = 0;
  for (; length - pos >= kGsmFrameBytes; pos += kGsmFrameBytes) {
    if ((data[pos] & 0xF0) == 0xD0) continue;
    if (++unsigned_frames <= kMaxReportedFrames) {
      report.findings.push_back(
          {ContainerFinding::kError,
           "the GSM frame at offset " + std::to_string(pos) +
               " lacks the signature that starts every frame: its "
               "data is damaged"});
    }
  }
  if (unsigned_frames > kMaxReportedFrames) {
    report.findings.push_back(
        {ContainerFinding::kError,
         std::to_string(unsigned_frames - kMaxReportedFrames) +
             " more GSM frames lack their signature"});
  }
  if (pos < length) {
    report.findings.push_back(
        {ContainerFinding::kError,
         "the last GSM frame (offset " + std::to_string(pos) + ") is " +
             std::to_string(length - pos) + " of " +
             std::to_string(kGsmFrameBytes) + " bytes: the file is truncated"});
  }
  report.data_complete = !report.HasErrors();
  return report;
}

}  // namespace media_check
