#include "demuxer_kinds.h"

#include <cstring>

namespace media_check {
namespace {

// The extensions of FFmpeg's own demuxers for these kinds, and the longer
// names that voice-prompt packs use.
constexpr HeaderlessKind kHeaderlessKinds[] = {
    {"g722", "g722", "G.722 audio"},       {"gsm", "gsm", "GSM audio"},
    {"ul", "mulaw", "mu-law audio"},       {"ulaw", "mulaw", "mu-law audio"},
    {"al", "alaw", "A-law audio"},         {"alaw", "alaw", "A-law audio"},
    {"sln", "sln", "signed linear audio"},
};

// Demuxers that hand the whole file to a library which plays it.
constexpr const char* kRenderingDemuxers[] = {"libopenmpt", "libmodplug",
                                              "libgme", "sbg"};

}  // namespace

const HeaderlessKind* FindHeaderlessKind(const std::string& extension) {
  for (const HeaderlessKind& kind : kHeaderlessKinds) {
    if (extension == kind.extension) return &kind;
  }
  return nullptr;
}

bool RendersPackets(const char* demuxer) {
  for (const char* rendering : kRenderingDemuxers) {
    if (std::strcmp(demuxer, rendering) == 0) return true;
  }
  return false;
}

}  // namespace media_check
