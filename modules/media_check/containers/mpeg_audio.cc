// MPEG audio (MP3, MP2): frame headers and CRCs, the tags around the frames.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container_checks.h"
#include "containers/container_bytes.h"

namespace media_check {

using namespace containers;

namespace {

// Walks an MPEG audio file from frame to frame, since a frame's length follows from its four
// header bytes. CheckMpegAudio gets the start of the audio from Mp3FirstFrameOffset, reads the
// first header through ReadMp3Header to locate a Xing, Info or VBRI frame count, then steps by
// MpegAudioFrameLength while Mp3FrameCrcMatches tests what it passes. Where the walk stops,
// IsTagAt tells a trailing tag from a broken chain. The functions share no state, but offsets must
// stay within length, because the remaining size is an unsigned subtraction.
struct Mp3Header {
  bool mpeg1 = false;
  bool mono = false;
};

// MpegAudioFrameLength does the validation, so *header is filled only from a header whose length
// can be computed; on false it is left untouched.
bool ReadMp3Header(const uint8_t* data, size_t length, size_t pos,
                   Mp3Header* header) {
  if (MpegAudioFrameLength(data + pos, length - pos) == 0) return false;
  header->mpeg1 = ((data[pos + 1] >> 3) & 3) == 3;
  header->mono = (data[pos + 3] >> 6) == 3;
  return true;
}

// A layer III frame with its protection bit clear carries a CRC-16
// (polynomial 0x8005, initial value 0xFFFF) of the header's last two bytes
// and the side information; true when it matches or there is none.
bool Mp3FrameCrcMatches(const uint8_t* frame, size_t length) {
  const bool layer3 = ((frame[1] >> 1) & 3) == 1;
  if (!layer3 || (frame[1] & 1) != 0) return true;
  const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
  const bool mono = (frame[3] >> 6) == 3;
  const size_t side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  // Six is the four header bytes plus the two CRC bytes. A frame too short for its side
  // information counts as a mismatch.
  if (length < 6 + side_info) return false;
  uint32_t crc = 0xFFFF;
  const auto update = [&crc](const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      crc ^= uint32_t{bytes[i]} << 8;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
      }
      crc &= 0xFFFF;
    }
  };
  // Bytes 4 and 5 hold the stored CRC, so the sum jumps over them.
  update(frame + 2, 2);
  update(frame + 6, side_info);
  return crc == ReadBe16(frame + 4);
}

// Tags that can follow the last frame: finding one where the walk stops means that the audio ended
// there and did not break off.
bool IsTagAt(const uint8_t* data, size_t length, size_t pos) {
  return HasAt(data, length, pos, "TAG", 3) ||
         HasAt(data, length, pos, "APETAGEX", 8) ||
         HasAt(data, length, pos, "LYRICS", 6) ||
         HasAt(data, length, pos, "ID3", 3);
}

}  // namespace

// Skips any number of ID3v2 tags in a row. The result never exceeds length, and equals it when a
// tag claims more bytes than are left, which callers must treat as no audio.
size_t Mp3FirstFrameOffset(const uint8_t* data, size_t length) {
  size_t offset = 0;
  while (length - offset >= 10 && std::memcmp(data + offset, "ID3", 3) == 0) {
    const uint8_t* tag = data + offset;
    // The size has seven bits per byte and leaves out the ten-byte tag header: 00 00 02 01 gives 2
    // * 128 + 1 = 257, so the next offset is 267 bytes on, or 277 with a footer.
    const size_t size = (size_t{tag[6]} & 0x7f) << 21 |
                        (size_t{tag[7]} & 0x7f) << 14 |
                        (size_t{tag[8]} & 0x7f) << 7 | (size_t{tag[9]} & 0x7f);
    const size_t footer = (tag[5] & 0x10) ? 10 : 0;
    if (size + footer > length - offset - 10) return length;
    offset += 10 + size + footer;
  }
  return offset;
}

// Returns the whole frame's length, header included, or 0 for a header that is invalid or gives no
// bitrate (index 0). For FF FB 90 00 this is MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 *
// 128000 / 44100 = 417, and 418 with the padding bit set.
int MpegAudioFrameLength(const uint8_t* data, size_t length) {
  if (length < 4 || data[0] != 0xff || (data[1] & 0xe0) != 0xe0) return 0;
  static constexpr int kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr int kSampleRates[3] = {44100, 48000, 32000};
  const int version = (data[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: 2.5
  // The layer bits count backwards: 3 is layer I, 1 is layer III, and the reserved 0 becomes 4,
  // which is rejected below.
  const int layer = 4 - ((data[1] >> 1) & 3);
  const int bitrate_index = data[2] >> 4;
  const int rate_index = (data[2] >> 2) & 3;
  const int padding = (data[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    return 0;
  }
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const int bitrate = kBitrates[table][bitrate_index] * 1000;
  // MPEG-2 halves the MPEG-1 rates, MPEG-2.5 quarters them.
  const int sample_rate =
      kSampleRates[rate_index] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  if (layer == 1) return (12 * bitrate / sample_rate + padding) * 4;
  if (layer == 3 && !mpeg1) return 72 * bitrate / sample_rate + padding;
  return 144 * bitrate / sample_rate + padding;
}

// Looser than MpegAudioFrameLength: bitrate index 0 passes here, although no frame length can be
// derived from it.
bool HasMpegAudioHeader(const uint8_t* data, size_t length) {
  return length >= 4 && data[0] == 0xff && (data[1] & 0xe0) == 0xe0 &&
         ((data[1] >> 3) & 3) != 1 && ((data[1] >> 1) & 3) != 0 &&
         (data[2] >> 4) != 15 && ((data[2] >> 2) & 3) != 3;
}

ContainerReport CheckMpegAudio(const uint8_t* data, size_t length,
                               ReadProgress* progress) {
  ContainerReport report;
  const size_t first = Mp3FirstFrameOffset(data, length);
  Mp3Header header;
  if (first >= length || !ReadMp3Header(data, length, first, &header)) {
    Error(&report, Format("no MP3 frame where the data starts (offset %zu): "
                          "the start of the file is damaged",
                          std::min(first, length)));
    return report;
  }
  const int side_info =
      header.mpeg1 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17);
  const size_t xing = first + 4 + side_info;
  uint64_t announced = 0;
  const char* tag = nullptr;
  // Bit 0 of the flags says that a frame count is present. Without it tag stays null, and the
  // frame is walked like any other.
  if ((HasAt(data, length, xing, "Xing", 4) ||
       HasAt(data, length, xing, "Info", 4)) &&
      length - xing >= 12 && (ReadBe32(data + xing + 4) & 1) != 0) {
    announced = ReadBe32(data + xing + 8);
    tag = "Xing";
  } else if (HasAt(data, length, first + 36, "VBRI", 4) &&
             length - first - 36 >= 18) {
    announced = ReadBe32(data + first + 36 + 14);
    tag = "VBRI";
  }
  // Walk the frames (behind the one that carries a Xing or VBRI header),
  // checking the CRC-16 of the layer III frames that carry one.
  size_t pos = tag == nullptr
                   ? first
                   : first + MpegAudioFrameLength(data + first, length - first);
  uint64_t frames = 0;
  uint32_t bad_checksums = 0;
  while (pos < length) {
    if (progress != nullptr) progress->Reached(pos);
    const int frame = MpegAudioFrameLength(data + pos, length - pos);
    // A frame that runs past the end is not counted, and pos stays at its start for the checks
    // below.
    if (frame == 0 || static_cast<size_t>(frame) > length - pos) break;
    if (!Mp3FrameCrcMatches(data + pos, static_cast<size_t>(frame)) &&
        ++bad_checksums <= kMaxRepeatedFindings) {
      Error(&report, Format("the MP3 frame at offset %zu fails its CRC-16: "
                            "its data is damaged",
                            pos));
    }
    ++frames;
    pos += frame;
  }
  if (bad_checksums > kMaxRepeatedFindings) {
    Error(&report, Format("%u more MP3 frames fail their CRC-16",
                          bad_checksums - kMaxRepeatedFindings));
  }
  if (tag == nullptr) return report;
  const bool at_end = pos >= length || IsTagAt(data, length, pos);
  // One missing frame is tolerated: with 100 announced, 99 walked frames pass and 98 are an error.
  if (frames + 1 < announced) {
    Error(&report,
          Format("the %s header announces %llu frames, but %s after %llu "
                 "(offset %zu): the file is truncated or damaged",
                 tag, Ull(announced),
                 at_end ? "the frames end" : "the frame chain breaks",
                 Ull(frames), pos));
  } else if (at_end) {
    report.data_complete = true;
  }
  return report;
}

}  // namespace media_check
