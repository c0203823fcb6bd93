// The promises a container makes about its own bytes, checked on the bytes
// alone: chunk and box sizes, page checksums, frame counts and indexes that
// must lie inside the file. Each check is a pure function of (data, length);
// the decode loop in media_check.cc adds what only decoding can tell.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_CONTAINER_CHECKS_H_
#define QUORVEL_MODULES_MEDIA_CHECK_CONTAINER_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/page_release.h"
#include "quorvel_module_kit.h"

namespace media_check {

// Told how far a check has read, so that a long walk through a mapped file
// can let go of what lies behind it.
using qv::ReadProgress;

// A warning is a writer's slip (a size a few bytes off, a placeholder never
// filled in, a flag left out) with every byte of the data present; an error
// is damage: bytes missing or wrong.
using ContainerFinding = quorvel::Finding;

struct ContainerReport {
  std::vector<ContainerFinding> findings;
  // The container's own sizes show that every byte of its media data is
  // there, so a duration announced past the decoded end is a slip in the
  // header, not missing data.
  bool data_complete = false;
  // The data has no size of its own (a streaming writer's placeholder): it
  // runs to the end of the file, and its last packet may be short.
  bool data_runs_to_end = false;

  bool HasErrors() const;
};

// The container families whose structure is checked here.
enum class Container {
  kNone,
  kRiff,  // RIFF WAVE/AVI, RF64
  kW64,
  kAiff,       // AIFF, AIFC
  kIsoMedia,   // MP4, MOV, 3GP
  kMpegAudio,  // MP3 and MP2 with their Xing/Info/VBRI headers
  kOgg,
  kMatroska,
  kAsf,
  kMpegTs,  // 188-byte packets, also M2TS with its 4-byte time codes
  kDv,      // raw DV frames
  kMpegPs,  // MPEG-1 system and MPEG-2 program streams (.mpg, .vob)
  kGsm,     // raw GSM 06.10 frames of 33 bytes
};

// The family the bytes start like; demuxer (FFmpeg's short name, may be
// empty) tells MPEG audio and ISO media apart where magic bytes cannot.
Container DetectContainer(const uint8_t* data, size_t length,
                          const std::string& demuxer);

ContainerReport CheckRiff(const uint8_t* data, size_t length);
ContainerReport CheckW64(const uint8_t* data, size_t length);
ContainerReport CheckAiff(const uint8_t* data, size_t length);
ContainerReport CheckIsoMedia(const uint8_t* data, size_t length);
ContainerReport CheckMpegAudio(const uint8_t* data, size_t length,
                               ReadProgress* progress = nullptr);
ContainerReport CheckOgg(const uint8_t* data, size_t length,
                         ReadProgress* progress = nullptr);
ContainerReport CheckMatroska(const uint8_t* data, size_t length,
                              ReadProgress* progress = nullptr);
ContainerReport CheckAsf(const uint8_t* data, size_t length);
ContainerReport CheckDv(const uint8_t* data, size_t length);
// In gsm_frames.cc.
ContainerReport CheckGsm(const uint8_t* data, size_t length);
ContainerReport CheckMpegPs(const uint8_t* data, size_t length,
                            ReadProgress* progress = nullptr);
ContainerReport CheckMpegTs(const uint8_t* data, size_t length,
                            ReadProgress* progress = nullptr);

// The check of the detected family; an empty report for kNone. progress,
// when given, hears of the walks through the whole file.
ContainerReport CheckContainer(const uint8_t* data, size_t length,
                               const std::string& demuxer,
                               ReadProgress* progress = nullptr);

// Where the MPEG audio frames of data begin: after any ID3v2 tags (length
// when a tag reaches past the end).
size_t Mp3FirstFrameOffset(const uint8_t* data, size_t length);
// The length of the MPEG audio frame whose header starts data, or 0 when
// the header gives none (free format, reserved values, no sync).
int MpegAudioFrameLength(const uint8_t* data, size_t length);
// Whether the bytes start with a header that FFmpeg's MPEG audio decoder
// accepts (free format included).
bool HasMpegAudioHeader(const uint8_t* data, size_t length);

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_CONTAINER_CHECKS_H_
