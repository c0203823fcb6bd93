// What MediaCheck knows of a kind of file beyond what its bytes say: the
// headerless kinds whose demuxer only the file's extension names, and the
// demuxers that render their audio instead of reading it from the file.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_DEMUXER_KINDS_H_
#define QUORVEL_MODULES_MEDIA_CHECK_DEMUXER_KINDS_H_

#include <string>

namespace media_check {

// A kind of file without a header (raw G.722, GSM, mu-law and A-law PCM):
// FFmpeg reads it when told which demuxer to use, as `ffmpeg -i` does by
// the file's extension.
struct HeaderlessKind {
  const char* extension;  // lower case, without the dot
  const char* demuxer;    // FFmpeg's name for it
  const char* name;       // in words, for the messages
};

// The headerless kind that a lower-case extension names, or null.
const HeaderlessKind* FindHeaderlessKind(const std::string& extension);

// Whether the demuxer renders its packets from a score (tracker modules,
// chip music, sound generators): many packets from a small file, no duration
// announced in a header, nothing in the file to hold the packets against.
bool RendersPackets(const char* demuxer);

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_DEMUXER_KINDS_H_
