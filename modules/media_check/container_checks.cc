/*
 * Picks the structural check that fits a file's bytes and runs it. DetectContainer looks for
 * signatures in the bytes first and falls back on the demuxer name; CheckContainer passes the
 * bytes to the check of that family and returns its report unchanged. Nothing is kept between
 * calls.
 */
#include "container_checks.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "containers/container_bytes.h"

namespace media_check {

using namespace containers;

bool ContainerReport::HasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const ContainerFinding& f) {
                       return f.level == ContainerFinding::kError;
                     });
}

Container DetectContainer(const uint8_t* data, size_t length,
                          const std::string& demuxer) {
  if (HasAt(data, length, 0, "RIFF", 4) || HasAt(data, length, 0, "RF64", 4)) {
    return Container::kRiff;
  }
  if (HasAt(data, length, 0, kW64Riff, sizeof kW64Riff)) return Container::kW64;
  // "FORM" opens other IFF files too, so the type at offset 8 must also match; without it the
  // demuxer name decides.
  if (HasAt(data, length, 0, "FORM", 4) &&
      (HasAt(data, length, 8, "AIFF", 4) ||
       HasAt(data, length, 8, "AIFC", 4))) {
    return Container::kAiff;
  }
  if (HasAt(data, length, 0, "OggS", 4)) return Container::kOgg;
  if (length >= 4 && ReadBe32(data) == kEbmlHeader) return Container::kMatroska;
  if (HasAt(data, length, 0, kAsfHeader, sizeof kAsfHeader)) {
    return Container::kAsf;
  }
  // FFmpeg names this demuxer with a list, "mov,mp4,m4a,3gp,3g2,mj2", so a substring is sought
  // here, while the names below must match in full.
  if (demuxer.find("mp4") != std::string::npos ||
      demuxer.find("mov") != std::string::npos) {
    return Container::kIsoMedia;
  }
  if (demuxer == "mp3") return Container::kMpegAudio;
  if (demuxer == "mpegts") return Container::kMpegTs;
  if (demuxer == "dv") return Container::kDv;
  if (demuxer == "mpeg") return Container::kMpegPs;
  if (demuxer == "gsm") return Container::kGsm;
  return Container::kNone;
}

ContainerReport CheckContainer(const uint8_t* data, size_t length,
                               const std::string& demuxer,
                               ReadProgress* progress) {
  switch (DetectContainer(data, length, demuxer)) {
    case Container::kRiff:
      return CheckRiff(data, length);
    case Container::kW64:
      return CheckW64(data, length);
    case Container::kAiff:
      return CheckAiff(data, length);
    case Container::kIsoMedia:
      return CheckIsoMedia(data, length);
    case Container::kMpegAudio:
      return CheckMpegAudio(data, length, progress);
    case Container::kOgg:
      return CheckOgg(data, length, progress);
    case Container::kMatroska:
      return CheckMatroska(data, length, progress);
    case Container::kAsf:
      return CheckAsf(data, length);
    case Container::kMpegTs:
      return CheckMpegTs(data, length, progress);
    case Container::kMpegPs:
      return CheckMpegPs(data, length, progress);
    case Container::kDv:
      return CheckDv(data, length);
    case Container::kGsm:
      return CheckGsm(data, length);
    case Container::kNone:
      break;
  }
  // An unknown family gives no findings, yet data_complete stays false, so the empty report does
  // not claim that the data is whole.
  return {};
}

}  // namespace media_check
