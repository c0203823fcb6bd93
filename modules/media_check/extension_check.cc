// Whether the content is what the file's extension says.
#include "media_test.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "probe.h"

namespace media_check {

namespace {

// The container families that a file's extension promises, as tokens of
// FFmpeg's demuxer names ("mov,mp4,m4a,3gp,3g2,mj2" holds "mp4").
struct ExtensionFamily {
  // Lower case and without the dot, since CheckExtension compares it exactly.
  const char* extension;
  // One match is enough: "wav,w64" accepts either demuxer for a .wav file.
  const char* demuxers;  // tokens separated by ","
  // What the warning says the content is not.
  const char* name;
};
// The first row with the extension settles the check, so a second row for it would have no effect.
// A headerless extension must not be added here: its mismatch would become a warning and never
// reach the error at the end of CheckExtension.
constexpr ExtensionFamily kExtensionFamilies[] = {
    {"mp3", "mp3", "MP3"},           {"mp2", "mp3", "MPEG audio"},
    {"mp1", "mp3", "MPEG audio"},    {"wav", "wav,w64", "WAV"},
    {"aif", "aiff", "AIFF"},         {"aiff", "aiff", "AIFF"},
    {"aifc", "aiff", "AIFF-C"},      {"ogg", "ogg", "Ogg"},
    {"oga", "ogg", "Ogg"},           {"ogv", "ogg", "Ogg"},
    {"opus", "ogg", "Opus"},         {"spx", "ogg", "Speex"},
    {"m4a", "mp4", "MP4"},           {"m4b", "mp4", "MP4"},
    {"m4v", "mp4", "MP4"},           {"mp4", "mp4", "MP4"},
    {"mov", "mp4", "QuickTime"},     {"3gp", "mp4", "3GP"},
    {"3g2", "mp4", "3GP2"},          {"mkv", "matroska", "Matroska"},
    {"mka", "matroska", "Matroska"}, {"webm", "matroska", "WebM"},
    {"avi", "avi", "AVI"},           {"flv", "flv", "FLV"},
    {"wma", "asf", "Windows Media"}, {"wmv", "asf", "Windows Media"},
    {"asf", "asf", "ASF"},           {"ac3", "ac3,eac3", "AC-3"},
    {"aac", "aac", "AAC"},           {"ape", "ape", "Monkey's Audio"},
    {"wv", "wv", "WavPack"},         {"flac", "flac", "FLAC"},
    {"mpc", "mpc,mpc8", "Musepack"}, {"tta", "tta", "TTA"},
    {"ts", "mpegts", "MPEG-TS"},     {"m2ts", "mpegts", "MPEG-TS"},
    {"mts", "mpegts", "MPEG-TS"},    {"trp", "mpegts", "MPEG-TS"},
    {"tp", "mpegts", "MPEG-TS"},     {"vob", "mpeg", "VOB"},
    {"caf", "caf", "CAF"},           {"eac3", "eac3,ac3", "E-AC-3"},
    {"divx", "avi", "DivX AVI"},     {"f4v", "mp4", "F4V"},
    {"m4r", "mp4", "MP4"},           {"rm", "rm", "RealMedia"},
    {"rmvb", "rm", "RealMedia"},     {"mpa", "mp3", "MPEG audio"},
    {"ogm", "ogg", "Ogg"},           {"dv", "dv", "DV"},
    {"w64", "w64", "Wave64"},        {"au", "au", "Sun AU"},
};

// Compares whole tokens, because a plain substring search would find "ac3" inside "eac3". For
// "mp4" in "mov,mp4,m4a" it compares characters 0 to 3, then 4 to 7, and returns true.
bool HasToken(const std::string& list, const std::string& token) {
  size_t start = 0;
  while (start <= list.size()) {
    // Without a further comma find returns npos, which min cuts to the list's size. The last token
    // is then compared like the others, and start becomes size + 1, which ends the loop before
    // compare could throw for a position out of range.
    const size_t end = std::min(list.find(',', start), list.size());
    if (list.compare(start, end - start, token) == 0) return true;
    start = end + 1;
  }
  return false;
}

// What the bytes are, in words, for the extension check.
std::string ContentName(const AVInputFormat* format) {
  // The exact names must be tested before the general "_pipe" search, or a JPEG or PNG would be
  // called just "an image". Formats not named here get FFmpeg's long name, or the short one where
  // that is null.
  const std::string name = format->name;
  if (name == "jpeg_pipe" || name == "image2") return "a JPEG image";
  if (name == "png_pipe") return "a PNG image";
  if (name == "gif" || name == "gif_pipe") return "a GIF image";
  if (name == "flac") return "FLAC audio";
  if (name.find("_pipe") != std::string::npos) return "an image";
  return format->long_name != nullptr ? format->long_name : format->name;
}

}  // namespace

// Reports at most one problem, and none for an extension that neither table knows. The format's
// name may be a list of tokens, and so may the family's: a match between any two of them accepts
// the file.
void MediaTest::CheckExtension(const AVInputFormat* format) {
  const std::string extension = LowerExtension(file_name_);
  for (const ExtensionFamily& family : kExtensionFamilies) {
    if (extension != family.extension) continue;
    const std::string demuxers = family.demuxers;
    // Splits the family's demuxers as HasToken splits its list. For a .wav file that FFmpeg reads
    // as "w64", the first token "wav" fails and the second one returns without a message.
    size_t start = 0;
    while (start <= demuxers.size()) {
      const size_t end = std::min(demuxers.find(',', start), demuxers.size());
      if (HasToken(format->name, demuxers.substr(start, end - start))) {
        return;
      }
      start = end + 1;
    }
    // The empty place ties the message to no stream or time. A JPEG named song.mp3 gives "the
    // content is a JPEG image, not MP3".
    problems_.Warning({}, Format("the content is %s, not %s",
                                 ContentName(format).c_str(), family.name));
    return;
  }
  // The programs that play a headerless kind go by the name alone: to
  // them other content is noise.
  const HeaderlessKind* named = FindHeaderlessKind(extension);
  // These demuxers have one plain name, so the whole string is compared. A .ul file recognised as
  // "wav" is an error, as "wav" is not "mulaw".
  if (named != nullptr && std::strcmp(format->name, named->demuxer) != 0) {
    problems_.Error({}, Format("the content is %s, not %s",
                               ContentName(format).c_str(), named->name));
  }
}

}  // namespace media_check
