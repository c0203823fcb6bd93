// The container checks on bytes built here: each row is a container's
// promise kept or broken, at the byte level.
#include "container_checks.h"

extern "C" {
#include <libavutil/crc.h>
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using media_check::CheckContainer;
using media_check::ContainerReport;
using ::testing::HasSubstr;

// Least significant byte first, as RIFF sizes, Ogg header fields and ASF sizes are stored: Le32(5)
// gives 05 00 00 00.
std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  // The cast to char keeps the low 8 bits of the shifted value, so no mask is needed.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}
// Most significant byte first, for AIFF, MP4 and Xing numbers: Be32(100) gives 00 00 00 64.
// OggPage also uses it, for its checksum.
std::string Be32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * (3 - i)));
  }
  return bytes;
}
// The low half goes first, so the eight bytes together are one little-endian number; swapping the
// halves would break the Ogg granule and the ASF header size.
std::string Le64(uint64_t value) {
  return Le32(static_cast<uint32_t>(value)) +
         Le32(static_cast<uint32_t>(value >> 32));
}
// The size is passed because the literals hold NUL bytes, at which a plain conversion from const
// char* would stop. It has to match the literal: "\0\0\1\xba\x44" is 5.
std::string Bytes(const char* text, size_t size) {
  return std::string(text, size);
}

// RIFF WAVE with the chunks given; riff_size 0 means the right size.
std::string Riff(const std::string& chunks, uint32_t riff_size = 0) {
  // The RIFF size leaves out its own 8 bytes, the tag and the size field, but counts "WAVE". With
  // kFmt (24 bytes) and a 4-byte data chunk (12 bytes) it is 40 in a file of 48 bytes; the row
  // that passes 48 therefore announces 8 bytes too many.
  return "RIFF" +
         Le32(riff_size != 0 ? riff_size
                             : static_cast<uint32_t>(chunks.size() + 4)) +
         "WAVE" + chunks;
}
// The id must have 4 characters, hence the space in "fmt ". The size field holds the body's length
// without the pad byte.
std::string Chunk(const char* id, const std::string& body, bool pad = true) {
  std::string chunk =
      std::string(id, 4) + Le32(static_cast<uint32_t>(body.size())) + body;
  // RIFF chunks start at even offsets. The body "abc" announces 3 and takes 12 bytes with its pad,
  // or 11 when pad is false.
  if (pad && body.size() % 2 == 1) chunk += '\0';
  return chunk;
}
// 24 bytes: id, size and a 16-byte body whose values mean nothing here. The table below copies it
// during static initialization, which runs in order of definition, so it has to stay above
// kByteCases.
const std::string kFmt = Chunk("fmt ", std::string(16, '\1'));

// The FORM size counts "AIFF" and the chunks, as in Riff. A nonzero extra raises the announced
// size without adding bytes, so extra = 8 makes a form that claims 8 bytes more than there are.
std::string Aiff(const std::string& chunks, uint32_t extra = 0) {
  return "FORM" + Be32(static_cast<uint32_t>(chunks.size() + 4 + extra)) +
         "AIFF" + chunks;
}
// No pad byte is added, so bodies need an even length; those used here have 18 bytes (COMM) and 12
// (SSND).
std::string AiffChunk(const char* id, const std::string& body) {
  return std::string(id, 4) + Be32(static_cast<uint32_t>(body.size())) + body;
}
// COMM for 1 channel, frames sample frames of 16 bits.
std::string Comm(uint32_t frames) {
  // Channels, frames, bits per sample and a 10-byte sample rate left at zero. The SSND bodies in
  // the table hold 8 bytes of offset and block size, then "abcd": 4 bytes are 2 mono frames of 16
  // bits, so Comm(2) agrees with them and Comm(5) announces too many.
  return AiffChunk("COMM", Bytes("\0\1", 2) + Be32(frames) +
                               Bytes("\0\x10", 2) + std::string(10, '\0'));
}

// One Ogg page of stream 1 with one packet of body.
std::string OggPage(uint32_t sequence, uint8_t flags, int64_t granule,
                    const std::string& body) {
  // The header takes 28 bytes, so a page with a 4-byte body has 32, which is why the junk row
  // expects its finding at offset 32. In flags, 2 marks the first page of a stream, 4 the last and
  // 6 both.
  std::string page = "OggS";
  page += '\0';
  page += static_cast<char>(flags);
  // The last field is the checksum, zero for now: Ogg defines the CRC over the page with this
  // field zeroed.
  page +=
      Le64(static_cast<uint64_t>(granule)) + Le32(1) + Le32(sequence) + Le32(0);
  page += '\1';
  // The single lacing value is the packet's length. The body has to stay under 255 bytes, since
  // 255 would say that the packet goes on.
  page += static_cast<char>(body.size());
  page += body;
  // Runs over the finished page, header and body, so nothing but the checksum field may change
  // after it.
  const uint32_t crc =
      av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0,
             reinterpret_cast<const uint8_t*>(page.data()), page.size());
  // libavutil returns this CRC with its bytes reversed, so writing the value big-endian yields the
  // little-endian field Ogg wants.
  const std::string value = Be32(crc);
  // The checksum sits at 4 + 1 + 1 + 8 + 4 + 4 = 22: behind the capture pattern, version, flags,
  // granule, stream number and sequence. Replacing 4 bytes by 4 keeps the page's length.
  page.replace(22, 4, value);
  return page;
}

// An MPEG-1 layer III frame header of 128 kbit/s at 44.1 kHz (417 bytes),
// stereo; with_xing puts a Xing header announcing frames into it.
std::string Mp3Frame(bool with_xing = false, uint32_t frames = 0) {
  std::string frame = Bytes("\xff\xfb\x90\x00", 4);
  // 144 * 128000 / 44100 rounded down is 417, the length of a frame without the padding byte.
  frame.resize(417, '\0');
  // The Xing header lies behind the 4-byte frame header and the 32 bytes of side information of a
  // stereo MPEG-1 frame, so at 36. The flag value 1 says that a frame count follows. The Xing
  // frame doesn't count itself: a count of 3 fits three plain frames behind it.
  if (with_xing) frame.replace(36, 12, "Xing" + Be32(1) + Be32(frames));
  return frame;
}
std::string Repeat(const std::string& part, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += part;
  return all;
}

// The size is given apart from the body so that a row can announce more than it holds, such as 100
// for "short". It has to stay below 2^56 - 1, whose all-ones form means an unknown size in EBML.
std::string Ebml(const std::string& id, uint64_t size,
                 const std::string& body) {
  // The leading 0x01 marks a size field of 8 bytes, 7 of them value bytes. Each element thus has a
  // header of the id plus 8 bytes, whatever its size.
  std::string element = id + '\x01';
  // Seven value bytes, highest first: 100 becomes 01 00 00 00 00 00 00 64. In the row with the cut
  // Cluster, 4 + 8 + 8 = 20 bytes match the segment's size, so the Cluster's claim of 50 is the
  // one thing wrong.
  for (int shift = 48; shift >= 0; shift -= 8) {
    element += static_cast<char>(size >> shift);
  }
  return element + body;
}
const std::string kEbmlHeader =
    Ebml(Bytes("\x1a\x45\xdf\xa3", 4), 4, Bytes("\x42\x86\x81\x01", 4));

// Program stream units: an MPEG-2 pack header (14 bytes), an MPEG-1 one
// (12 bytes), a PES packet of stream id with body, the end code.
const std::string kPack2 = Bytes("\0\0\1\xba\x44", 5) + std::string(9, '\0');
// The bits behind the start code tell the two versions apart: 0x44 begins with 01 for MPEG-2, 0x21
// with 0010 for MPEG-1. The header's length, and so the place of the next unit, depends on them.
const std::string kPack1 = Bytes("\0\0\1\xba\x21", 5) + std::string(7, '\0');
std::string Pes(uint8_t id, const std::string& body) {
  // The 16-bit length leaves out the 6 bytes before the body, so a body may have up to 65535
  // bytes. A body of 300 stores 01 2C and makes a packet of 306 bytes, the number the cut row
  // expects.
  return Bytes("\0\0\1", 3) + static_cast<char>(id) +
         static_cast<char>(body.size() >> 8) + static_cast<char>(body.size()) +
         body;
}
// The end code is a start code with no length field behind it. A stream may lack it: the MPEG-1
// row ends after a packet and is clean.
const std::string kProgramEnd = Bytes("\0\0\1\xb9", 4);

// A transport packet: its sync byte and 187 bytes, with the 4-byte time
// code of M2TS in front when prefixed.
std::string TsPacket(bool prefixed = false) {
  // The filler is 'x' (0x78), not 0x47, so a packet holds one sync byte and no chance match.
  // Packets repeat every 188 bytes, or every 192 with the prefix, where the sync byte is at offset
  // 4.
  return (prefixed ? std::string(4, '\0') : "") + "\x47" +
         std::string(187, 'x');
}

// kClean allows no finding at all, kWarning forbids errors, and kError needs at least one error
// but lets warnings stand beside it.
enum class Expect { kClean, kWarning, kError };

struct ByteCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
  // unique in the table.
  const char* name;
  std::string bytes;
  // Handed to CheckContainer unchanged; it may be a comma-separated list of names, as in
  // "matroska,webm".
  const char* demuxer;
  Expect expect;
  const char* text;  // a finding holds this (empty for kClean)
  // The data_complete the report must have. It's separate from expect: the rows with warnings have
  // true and those with errors false, but clean rows have either, such as false for whole
  // transport packets or a bare "RIFF".
  bool data_complete;
};

// The offsets in the texts follow from the lengths built here. Three transport packets end at 564,
// so 30 bytes of junk put the next one at 594. The second 525-line DV frame starts at 120000 and
// has 4 + 120099 - 120000 = 103 bytes. A pack header and the "video" packet end at 14 + 11 = 25,
// so the cut at 34 leaves 9 bytes of the second pack header.
const ByteCase kByteCases[] = {
    {"riff_complete", Riff(kFmt + Chunk("data", "abcd")), "wav", Expect::kClean,
     "", true},
    {"riff_odd_last_chunk_without_pad_byte",
     Riff(kFmt + Chunk("data", "abcd") + Chunk("note", "abc", false)), "wav",
     Expect::kWarning, "lacks its pad byte", true},
    {"riff_chain_whose_odd_last_riff_ends_the_buffer",
     Riff(kFmt + Chunk("data", "abcd")) + "RIFF" + Le32(5) + "WAVEx", "avi",
     Expect::kClean, "", true},
    {"riff_data_cut", Riff(kFmt + Chunk("data", "abcdef")).substr(0, 46), "wav",
     Expect::kError, "the RIFF chunk at offset 0 announces", false},
    {"riff_size_off_by_8", Riff(kFmt + Chunk("data", "abcd"), 48), "wav",
     Expect::kWarning, "8 bytes more than the file holds", true},
    {"riff_placeholders",
     "RIFF" + Le32(0xFFFFFFFF) + "WAVE" + kFmt + "data" + Le32(0xFFFFFFFF) +
         "abcd",
     "wav", Expect::kWarning, "placeholder", true},
    {"riff_header_only", "RIFF", "wav", Expect::kClean, "", false},
    {"aiff_complete",
     Aiff(Comm(2) + AiffChunk("SSND", std::string(8, '\0') + "abcd")), "aiff",
     Expect::kClean, "", true},
    {"aiff_sound_data_cut",
     Aiff(Comm(2) + AiffChunk("SSND", std::string(8, '\0') + "abcd"))
         .substr(0, 52),
     "aiff", Expect::kError, "the \"SSND\" chunk at offset", false},
    {"aiff_comm_announces_more_frames",
     Aiff(Comm(5) + AiffChunk("SSND", std::string(8, '\0') + "abcd")), "aiff",
     Expect::kWarning, "fewer than the 5 that COMM announces", true},
    {"aiff_form_size_off_by_8",
     Aiff(Comm(2) + AiffChunk("SSND", std::string(8, '\0') + "abcd"), 8),
     "aiff", Expect::kWarning, "8 bytes more than the file holds", true},
    {"ogg_complete",
     OggPage(0, 2, 0, "head") + OggPage(1, 0, 10, "data") +
         OggPage(2, 4, 20, "last"),
     "ogg", Expect::kClean, "", true},
    {"ogg_without_end_of_stream_flag",
     OggPage(0, 2, 0, "head") + OggPage(1, 0, 10, "data"), "ogg",
     Expect::kWarning, "lacks the end-of-stream flag", true},
    {"ogg_last_page_cut",
     OggPage(0, 2, 0, "head") + OggPage(1, 4, 10, "data").substr(0, 30), "ogg",
     Expect::kError, "is incomplete: the file is truncated", false},
    {"ogg_capture_pattern_cut", OggPage(0, 2, 0, "head") + "Og", "ogg",
     Expect::kError, "is incomplete: the file is truncated", false},
    {"ogg_page_missing", OggPage(0, 2, 0, "head") + OggPage(2, 4, 20, "last"),
     "ogg", Expect::kError, "(page 2 follows page 0)", false},
    {"ogg_granule_going_back",
     OggPage(0, 2, 0, "head") + OggPage(1, 0, 30, "data") +
         OggPage(2, 4, 20, "last"),
     "ogg", Expect::kError, "goes back at offset", false},
    {"ogg_junk_between_pages",
     OggPage(0, 2, 0, "head") + "junk" + OggPage(1, 4, 10, "last"), "ogg",
     Expect::kError, "4 bytes at offset 32 are no Ogg page", false},
    {"ogg_trailing_bytes", OggPage(0, 6, 0, "only") + "tail", "ogg",
     Expect::kWarning, "4 bytes after the last Ogg page", true},
    {"mp3_xing_count_matches",
     Mp3Frame(true, 3) + Repeat(Mp3Frame(), 3) + "TAG" + std::string(125, ' '),
     "mp3", Expect::kClean, "", true},
    {"mp3_xing_count_past_the_frames",
     Mp3Frame(true, 10) + Repeat(Mp3Frame(), 3), "mp3", Expect::kError,
     "the Xing header announces 10 frames, but the frames end after 3", false},
    {"mp3_no_frame_at_the_start", std::string(600, '\0'), "mp3", Expect::kError,
     "no MP3 frame where the data starts", false},
    {"matroska_segment_cut",
     kEbmlHeader + Ebml(Bytes("\x18\x53\x80\x67", 4), 100, "short"),
     "matroska,webm", Expect::kError, "the Matroska segment announces 100",
     false},
    {"matroska_element_cut",
     kEbmlHeader + Ebml(Bytes("\x18\x53\x80\x67", 4), 20,
                        Ebml(Bytes("\x1f\x43\xb6\x75", 4), 50, "abcdefgh")),
     "matroska,webm", Expect::kError, "the Cluster at offset", false},
    {"mp4_box_past_the_end", Be32(100) + "mdat" + "abcd", "mov,mp4",
     Expect::kError, "the MP4 box \"mdat\" at offset 0 announces 100", false},
    {"ts_whole_packets", Repeat(TsPacket(), 3), "mpegts", Expect::kClean, "",
     false},
    {"ts_starting_inside_a_packet",
     TsPacket().substr(150) + Repeat(TsPacket(), 3), "mpegts", Expect::kClean,
     "", false},
    {"m2ts_whole_packets", Repeat(TsPacket(true), 3), "mpegts", Expect::kClean,
     "", false},
    {"m2ts_with_sync_bytes_at_the_wrong_stride_by_chance",
     [] {
       // Eight packets of 192 bytes, with their true sync bytes at 4, 196, 388 and so on.
       std::string bytes = Repeat(TsPacket(true), 8);
       // The three offsets are 188 apart and look like the start of plain transport packets. The
       // check must still settle on the stride of 192, which holds through all eight packets.
       for (size_t at : {10, 198, 386}) bytes[at] = '\x47';
       return bytes;
     }(),
     "mpegts", Expect::kClean, "", false},
    {"ts_last_packet_cut", Repeat(TsPacket(), 3) + TsPacket().substr(0, 100),
     "mpegts", Expect::kError,
     "the last transport packet, at offset 564, has 100 of its 188 bytes",
     false},
    {"m2ts_last_packet_cut",
     Repeat(TsPacket(true), 3) + TsPacket(true).substr(0, 100), "mpegts",
     Expect::kError,
     "the last transport packet, at offset 576, has 100 of its 192 bytes",
     false},
    {"ts_packets_lost_in_the_middle",
     Repeat(TsPacket(), 2) + TsPacket().substr(0, 50) + Repeat(TsPacket(), 3),
     "mpegts", Expect::kError,
     "after the packet at offset 376: the next one starts at offset 426, "
     "not 564",
     false},
    {"ts_junk_between_packets",
     Repeat(TsPacket(), 3) + std::string(30, 'j') + Repeat(TsPacket(), 3),
     "mpegts", Expect::kError,
     "after the packet at offset 376: the next one starts at offset 594, "
     "not 564",
     false},
    {"ts_junk_to_the_end", Repeat(TsPacket(), 3) + std::string(400, 'j'),
     "mpegts", Expect::kError,
     "the 400 bytes after the transport packet at offset 376 hold no packet",
     false},
    {"dv_whole_625_line_frames",
     Repeat(Bytes("\x1f\x07\x00\xbf", 4) + std::string(143996, 'd'), 2), "dv",
     Expect::kClean, "", false},
    {"dv_last_625_line_frame_cut",
     Repeat(Bytes("\x1f\x07\x00\xbf", 4) + std::string(143996, 'd'), 2)
         .substr(0, 200000),
     "dv", Expect::kError,
     "the last DV frame, at offset 144000, has 56000 of its 144000 bytes",
     false},
    {"dv_last_525_line_frame_cut",
     Bytes("\x1f\x07\x00\x3f", 4) + std::string(120000 + 99, 'd'), "dv",
     Expect::kError,
     "the last DV frame, at offset 120000, has 103 of its 120000 bytes", false},
    {"asf_header_past_the_end",
     Bytes("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c",
           16) +
         Le64(1000) + std::string(14, '\0'),
     "asf", Expect::kError, "the ASF header announces 1000 bytes", false},
    {"ps_complete",
     kPack2 + Pes(0xe0, "video") + kPack2 + Pes(0xc0, "audio") + kProgramEnd,
     "mpeg", Expect::kClean, "", false},
    {"ps_mpeg1_without_end_code", kPack1 + Pes(0xe0, "video"), "mpeg",
     Expect::kClean, "", false},
    {"ps_last_packet_cut",
     (kPack2 + Pes(0xe0, std::string(300, 'v'))).substr(0, 14 + 100), "mpeg",
     Expect::kError,
     "packet at offset 14 announces 306 bytes, but the file ends after 100",
     false},
    {"ps_pack_header_cut", (kPack2 + Pes(0xe0, "video") + kPack2).substr(0, 34),
     "mpeg", Expect::kError, "at offset 25 announces 14 bytes", false},
    {"ps_zeros_after_the_end",
     kPack2 + Pes(0xe0, "video") + std::string(50, '\0'), "mpeg",
     Expect::kClean, "", false},
};

// GoogleTest finds this by the type's namespace and prints the name for a parameter; without it, a
// failure would dump the bytes of the struct.
void PrintTo(const ByteCase& test, std::ostream* out) { *out << test.name; }

class ContainerBytesTest : public ::testing::TestWithParam<ByteCase> {};

// Each row runs twice over: once whole, against its expected findings, then at every shorter
// length, where no result is compared and the calls just have to return without a stray read.
TEST_P(ContainerBytesTest, FindsWhatTheBytesShow) {
  const ByteCase& test = GetParam();
  const ContainerReport report =
      CheckContainer(reinterpret_cast<const uint8_t*>(test.bytes.data()),
                     test.bytes.size(), test.demuxer);
  // All findings go into one string, a line each, so that one substring search covers them and a
  // failed expectation shows the whole report.
  std::string findings;
  for (const auto& finding : report.findings) {
    findings +=
        (finding.level == media_check::ContainerFinding::kError ? "E " : "W ") +
        finding.text + "\n";
  }
  switch (test.expect) {
    case Expect::kClean:
      // Comparing the text instead of HasErrors makes a mere warning fail a clean row too.
      EXPECT_EQ(findings, "");
      break;
    case Expect::kWarning:
      // The level is checked apart from the text, so a finding with the right words but raised to
      // an error fails here.
      EXPECT_FALSE(report.HasErrors()) << findings;
      EXPECT_THAT(findings, HasSubstr(test.text)) << findings;
      break;
    case Expect::kError:
      EXPECT_TRUE(report.HasErrors()) << findings;
      EXPECT_THAT(findings, HasSubstr(test.text)) << findings;
      break;
  }
  EXPECT_EQ(report.data_complete, test.data_complete) << findings;
  // Every cut of the bytes is checked without reading past them (the
  // sanitizer builds see a stray read).
  for (size_t size = 0; size < test.bytes.size(); ++size) {
    // A copy of its own, since a shorter size over test.bytes would leave readable bytes behind
    // the cut and hide a read past the end. Each length copies again, so the time grows with the
    // square of a row's size.
    const std::string cut = test.bytes.substr(0, size);
    CheckContainer(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(),
                   test.demuxer);
  }
}

// Yields names such as Bytes/ContainerBytesTest.FindsWhatTheBytesShow/riff_complete, by which a
// single row can be run.
INSTANTIATE_TEST_SUITE_P(Bytes, ContainerBytesTest,
                         ::testing::ValuesIn(kByteCases),
                         [](const ::testing::TestParamInfo<ByteCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
