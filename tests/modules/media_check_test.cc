// MediaCheck through the real checker (a configuration file naming the
// built module), and its checking code directly where the checker cannot
// show a fault.
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/log.h>
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/wildcard.h"
#include "log_routing.h"
#include "media_check.h"
#include "module_log_support.h"
#include "problem_log.h"
#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace {

using qv::testing::CheckerPtr;
using qv::testing::FileInfo;
using qv::testing::GetBe32;
using qv::testing::GetLe32;
using qv::testing::ModuleFile;
using qv::testing::PutBe;
using qv::testing::PutLe;
using qv::testing::ReadFile;
using qv::testing::RecordingLog;
using qv::testing::ScratchDir;
using qv::testing::StderrCapture;
using qv::testing::WriteFile;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string MediaFile(const std::string& name) {
  return std::string(QV_MEDIA_DIR) + "/" + name;
}

class LineRecorder : public TOLogWriter {
 public:
  int32_t Write(int32_t, const char* text) override {
    lines.push_back(text);
    return 1;
  }
  std::vector<std::string> lines;
};

struct Report {
  int accepted = 0;  // what QVTestFile(Ex) returned
  unsigned long errors = 0;
  unsigned long warnings = 0;
  std::vector<std::string> lines;

  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

// A checker with MediaCheck as its only module; settings are lines of the
// module's section. Report lines start with H (a clean file's header: type,
// duration, streams), M, W or E.
class MediaChecker {
 public:
  explicit MediaChecker(const std::string& settings = "", bool full = true) {
    const std::string ini = dir_.File("quorvel.ini");
    WriteFile(ini,
              "[Quorvel]\n"
              "ModPath=" QV_MEDIA_MODULE_DIR
              "\n"
              "DumpSuccessful=1\n"
              "[Quorvel.Modules]\n" +
                  ModuleFile("MediaCheck") +
                  " = *.mp3 *.wav *.ogg *.opus *.mp4 *.mkv *.avi "
                  "*.aiff *.w64 *.wma *.ts *.mpg *.mpv *.g722 *.gsm *.al "
                  "*.mod\n"
                  "[Quorvel.Report]\n"
                  "Format.File.Header=H %t|%d|%v\n"
                  "Format.File.Message=M %x\n"
                  "Format.File.Warning=W %x\n"
                  "Format.File.Error=E %x\n"
                  "[MediaCheck]\n" +
                  settings + "\n");
    checker_.reset(QVCreate(ini.c_str()));
    if (checker_ == nullptr) {
      ADD_FAILURE() << "QVCreate failed: " << QVGetLastError();
      return;
    }
    QVSetOutputWriter(checker_.get(), &writer_);
    QVSetFullTestMode(checker_.get(), full ? 1 : 0);
  }

  Report Test(const std::string& name, const std::string& bytes) {
    return Collect([&] {
      static const unsigned char kNoBytes = 0;
      const auto* data =
          bytes.empty() ? &kNoBytes
                        : reinterpret_cast<const unsigned char*>(bytes.data());
      const _TO_FILE_INFORMATION info =
          FileInfo(static_cast<uint32_t>(bytes.size()));
      return QVTestFileEx(checker_.get(), name.c_str(), data, bytes.size(),
                          &info);
    });
  }

  Report TestPath(const std::string& path) {
    return Collect([&] { return QVTestFile(checker_.get(), path.c_str()); });
  }

  void* handle() const { return checker_.get(); }

 private:
  Report Collect(const std::function<int()>& test) {
    writer_.lines.clear();
    Report run;
    if (checker_ == nullptr) return run;
    run.accepted = test();
    run.errors = QVGetLastErrorCount(checker_.get());
    run.warnings = QVGetLastWarningCount(checker_.get());
    run.lines = writer_.lines;
    return run;
  }

  ScratchDir dir_;
  LineRecorder writer_;
  CheckerPtr checker_;
};

struct MediaCase {
  const char* file;
  const char* long_name;
  const char* streams;
  const char* duration;
};

const MediaCase kMediaCases[] = {
    {"tone.mp3", "MP2/3 (MPEG audio layer 2/3)", "mp3 44100 Hz mono",
     "0:03.030"},
    {"tone-8khz.mp3", "MP2/3 (MPEG audio layer 2/3)", "mp3 8000 Hz mono",
     "0:02.160"},
    {"tone-vbr-noxing.mp3", "MP2/3 (MPEG audio layer 2/3)", "mp3 44100 Hz mono",
     "0:03.023"},
    {"tone.wav", "WAV / WAVE (Waveform Audio)", "pcm_s16le 11025 Hz 1 channel",
     "0:02.000"},
    {"tone.ogg", "Ogg", "vorbis 22050 Hz mono", "0:03.000"},
    {"tone.opus", "Ogg", "opus 48000 Hz mono", "0:02.007"},
    {"clip.mp4", "QuickTime / MOV", "h264 160x120, aac 22050 Hz mono",
     "0:02.000"},
    {"clip.mkv", "Matroska / WebM", "mpeg4 160x120, vorbis 22050 Hz mono",
     "0:02.012"},
    {"clip-hevc.mp4", "QuickTime / MOV", "hevc 128x96", "0:01.500"},
    {"clip.avi", "AVI (Audio Video Interleaved)",
     "mpeg4 160x120, mp3 22050 Hz mono", "0:02.100"},
};

void PrintTo(const MediaCase& media, std::ostream* out) { *out << media.file; }

class ValidMediaTest : public ::testing::TestWithParam<MediaCase> {};

TEST_P(ValidMediaTest, PassesCleanInBothModesWithItsDescription) {
  const MediaCase& media = GetParam();
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full test" : "partial test");
    MediaChecker checker("", full);
    const Report run = checker.TestPath(MediaFile(media.file));
    EXPECT_EQ(run.accepted, 1);
    EXPECT_EQ(run.errors, 0u) << run.Text();
    EXPECT_EQ(run.warnings, 0u) << run.Text();
    EXPECT_THAT(run.lines, Contains(std::string("H ") + media.long_name + "|" +
                                    media.duration + "|" + media.streams))
        << run.Text();
    EXPECT_THAT(run.Lines("M "), Contains(AllOf(HasSubstr(media.long_name),
                                                HasSubstr("frames decoded"))));
  }
}

TEST_P(ValidMediaTest, IdentifiesTheFormatByItsLongName) {
  const MediaCase& media = GetParam();
  MediaChecker checker;
  const char* answer = nullptr;
  ASSERT_EQ(
      QVIdentify(checker.handle(), MediaFile(media.file).c_str(), &answer), 1);
  EXPECT_STREQ(answer, media.long_name);
}

TEST_P(ValidMediaTest, BytesInMemoryGiveTheSameReportAsThePath) {
  const MediaCase& media = GetParam();
  MediaChecker checker;
  const std::string path = MediaFile(media.file);
  const std::string bytes = ReadFile(path);
  // The same bytes, damaged too, so that the report has problems in it.
  std::string damaged = bytes.substr(0, bytes.size() / 2);
  ScratchDir dir;
  const std::string damaged_path = dir.File(media.file);
  WriteFile(damaged_path, damaged);
  for (const auto& [file, contents] :
       {std::make_pair(path, bytes), std::make_pair(damaged_path, damaged)}) {
    const Report by_path = checker.TestPath(file);
    const Report in_memory = checker.Test(file, contents);
    EXPECT_EQ(in_memory.lines, by_path.lines);
    EXPECT_EQ(in_memory.errors, by_path.errors);
    EXPECT_EQ(in_memory.warnings, by_path.warnings);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ValidMediaTest,
                         ::testing::ValuesIn(kMediaCases),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Damage done to a copy of a valid file.
struct Damage {
  const char* name;
  std::string (*apply)(const std::string& bytes);
};

std::string Cut(const std::string& bytes, size_t keep) {
  return bytes.substr(0, keep);
}
std::string Overwrite(std::string bytes, size_t at, size_t count,
                      const std::function<char(char, size_t)>& with) {
  for (size_t i = at; i < std::min(bytes.size(), at + count); ++i) {
    bytes[i] = with(bytes[i], i);
  }
  return bytes;
}
std::string RandomBytes(size_t count) {
  return qv::testing::RandomBytes(count, 20240601);
}

const Damage kDamages[] = {
    {"cut_to_quarter",
     [](const std::string& b) { return Cut(b, b.size() / 4); }},
    {"cut_to_half", [](const std::string& b) { return Cut(b, b.size() / 2); }},
    {"cut_to_three_quarters",
     [](const std::string& b) { return Cut(b, b.size() * 3 / 4); }},
    {"cut_to_95_percent",
     [](const std::string& b) { return Cut(b, b.size() * 95 / 100); }},
    {"last_byte_cut",
     [](const std::string& b) { return Cut(b, b.size() - 1); }},
    {"zeroed_run_in_middle",
     [](const std::string& b) {
       return Overwrite(b, b.size() / 2, 256,
                        [](char, size_t) { return '\0'; });
     }},
    {"flipped_run_in_middle",
     [](const std::string& b) {
       return Overwrite(b, b.size() / 2, 64,
                        [](char c, size_t) { return static_cast<char>(~c); });
     }},
    {"random_run_in_middle",
     [](const std::string& b) {
       const std::string noise = RandomBytes(512);
       const size_t at = b.size() / 2;
       return Overwrite(b, at, noise.size(),
                        [&](char, size_t i) { return noise[i - at]; });
     }},
    {"zeroed_header",
     [](const std::string& b) {
       return Overwrite(b, 0, 64, [](char, size_t) { return '\0'; });
     }},
    {"random_bytes", [](const std::string&) { return RandomBytes(4096); }},
    {"empty", [](const std::string&) { return std::string(); }},
    {"two_bytes", [](const std::string& b) { return Cut(b, 2); }},
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class DamagedMediaTest
    : public ::testing::TestWithParam<std::tuple<MediaCase, Damage>> {};

TEST_P(DamagedMediaTest, IsReportedWithAnError) {
  const auto& [media, damage] = GetParam();
  const std::string bytes = damage.apply(ReadFile(MediaFile(media.file)));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full test" : "partial test");
    MediaChecker checker("", full);
    const Report run = checker.Test(media.file, bytes);
    EXPECT_EQ(run.accepted, 1);
    EXPECT_EQ(run.errors, 1u) << run.Text();
    EXPECT_THAT(run.Lines("E "), Not(IsEmpty())) << run.Text();
    // An error in the file, not a failed test.
    EXPECT_THAT(run.Text(), Not(HasSubstr("Testmodule MediaCheck failed")));
  }
}

std::vector<std::tuple<MediaCase, Damage>> DamageCases() {
  std::vector<std::tuple<MediaCase, Damage>> cases;
  for (const MediaCase& media : kMediaCases) {
    for (const Damage& damage : kDamages) {
      // PCM samples have no redundancy: any byte values inside the data
      // chunk are valid samples, so damage there cannot be seen.
      const bool pcm_samples =
          std::string(media.file) == "tone.wav" &&
          std::string(damage.name).find("_in_middle") != std::string::npos;
      if (!pcm_samples) cases.emplace_back(media, damage);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    FilesAndDamages, DamagedMediaTest, ::testing::ValuesIn(DamageCases()),
    [](const ::testing::TestParamInfo<std::tuple<MediaCase, Damage>>& info) {
      std::string name = std::get<0>(info.param).file;
      std::replace(name.begin(), name.end(), '.', '_');
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_" + std::get<1>(info.param).name;
    });

// Damage that only one of the module's own structure checks sees, since
// every packet that remains decodes cleanly.
struct StructureCase {
  const char* name;
  const char* file;
  std::string (*damage)(const std::string& bytes);
  const char* error;
};

size_t LastOf(const std::string& bytes, const std::string& what) {
  const size_t at = bytes.rfind(what);
  EXPECT_NE(at, std::string::npos) << what;
  return at == std::string::npos ? bytes.size() : at;
}

const StructureCase kStructureCases[] = {
    {"ogg_cut_inside_its_last_page", "tone.opus",
     [](const std::string& b) { return Cut(b, b.size() - 1); },
     "is incomplete: the file is truncated"},
    {"wav_cut_after_one_second_of_samples", "tone.wav",
     [](const std::string& b) {
       return Cut(b, LastOf(b, "data") + 8 + 2 * 11025);
     },
     "the RIFF chunk at offset 0 announces"},
    {"avi_without_its_last_byte", "clip.avi",
     [](const std::string& b) { return Cut(b, b.size() - 1); },
     "the RIFF chunk at offset 0 announces"},
    {"mp4_without_its_last_byte", "clip.mp4",
     [](const std::string& b) { return Cut(b, b.size() - 1); },
     "the MP4 box \"mdat\" at offset"},
    {"mp3_cut_between_frames", "tone.mp3",
     [](const std::string& b) {
       return Cut(b, b.find("\xff\xfb", b.size() / 2));
     },
     "but its header announces"},
    {"mp3_without_its_last_byte", "tone-vbr-noxing.mp3",
     [](const std::string& b) { return Cut(b, b.size() - 1); },
     "the last MP3 frame is incomplete"},
    {"mpeg25_mp3_without_its_last_byte", "tone-8khz.mp3",
     [](const std::string& b) { return Cut(b, b.size() - 1); },
     "the last MP3 frame is incomplete: 143 of 144 bytes"},
    {"mp3_with_a_damaged_first_frame_header", "tone-vbr-noxing.mp3",
     [](const std::string& b) {
       return Overwrite(b, 0, 4, [](char, size_t) { return '\0'; });
     },
     "no MP3 frame where the data starts"},
};

void PrintTo(const StructureCase& test, std::ostream* out) {
  *out << test.name;
}

class StructureDamageTest : public ::testing::TestWithParam<StructureCase> {};

TEST_P(StructureDamageTest, IsNamedInAnError) {
  const StructureCase& test = GetParam();
  const std::string bytes = test.damage(ReadFile(MediaFile(test.file)));
  const Report run = MediaChecker().Test(test.file, bytes);
  EXPECT_THAT(run.Lines("E "), Contains(HasSubstr(test.error))) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Checks, StructureDamageTest, ::testing::ValuesIn(kStructureCases),
    [](const ::testing::TestParamInfo<StructureCase>& info) {
      return std::string(info.param.name);
    });

// Writer's slips and damage, one row per rule, each a byte edit of a
// generated file. A slip (every sample present, a header a few bytes off)
// is a warning; damage is an error; content that cannot be checked fails
// the test; a file judged by its frames despite odd tags is clean.
std::string SetLe32(std::string b, size_t at, uint32_t value) {
  PutLe(&b, at, value, 4);
  return b;
}
std::string SetBe32(std::string b, size_t at, uint32_t value) {
  PutBe(&b, at, value, 4);
  return b;
}
std::string Flip(std::string b, size_t at) {
  b[at] = static_cast<char>(~b[at]);
  return b;
}

size_t OggPageSize(const std::string& b, size_t page) {
  const auto segments = static_cast<unsigned char>(b[page + 26]);
  size_t size = 27 + segments;
  for (size_t i = 0; i < segments; ++i) {
    size += static_cast<unsigned char>(b[page + 27 + i]);
  }
  return size;
}
std::string FixOggChecksum(std::string b, size_t page) {
  b = SetLe32(b, page + 22, 0);
  // FFmpeg's table-driven CRC of this polynomial comes out byte-swapped.
  const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0,
                              reinterpret_cast<const uint8_t*>(b.data() + page),
                              OggPageSize(b, page));
  return SetBe32(b, page + 22, crc);
}

// EBML element headers, for recomputing the CRC-32 elements of a Matroska
// file after an edit.
size_t EbmlLength(unsigned char first) {
  size_t length = 1;
  while (length < 8 && !(first & (0x80 >> (length - 1)))) ++length;
  return length;
}
void ReadEbmlHeader(const std::string& b, size_t at, size_t* body,
                    uint64_t* size) {
  const size_t id = EbmlLength(static_cast<unsigned char>(b[at]));
  const size_t length = EbmlLength(static_cast<unsigned char>(b[at + id]));
  uint64_t value = static_cast<unsigned char>(b[at + id]) & (0xFF >> length);
  for (size_t i = 1; i < length; ++i) {
    value = value << 8 | static_cast<unsigned char>(b[at + id + i]);
  }
  *body = at + id + length;
  *size = value;
}
std::string FixMatroskaChecksums(std::string b) {
  size_t body = 0;
  uint64_t size = 0;
  ReadEbmlHeader(b, 0, &body, &size);            // the EBML header
  ReadEbmlHeader(b, body + size, &body, &size);  // the segment
  for (size_t at = body; at < b.size();) {
    size_t child = 0;
    uint64_t child_size = 0;
    ReadEbmlHeader(b, at, &child, &child_size);
    const size_t end = child + static_cast<size_t>(child_size);
    if (static_cast<unsigned char>(b[child]) == 0xBF &&
        b[child + 1] == '\x84') {
      const uint32_t crc =
          av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX,
                 reinterpret_cast<const uint8_t*>(b.data() + child + 6),
                 end - child - 6) ^
          UINT32_MAX;
      b = SetLe32(b, child + 2, crc);
    }
    at = end;
  }
  return b;
}

// An ID3v2.3 tag of frames (a comment frame unless given) and padding up
// to padding bytes.
std::string Id3Tag(size_t padding, std::string frames = "") {
  if (frames.empty()) {
    frames = "TXXX" + std::string("\0\0\0\x09\0\0", 6) +
             std::string("\0note\0two", 9);
    frames.resize(std::min(frames.size(), padding));
  }
  const size_t size = std::max(padding, frames.size());
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  for (int shift = 21; shift >= 0; shift -= 7) {
    tag += static_cast<char>((size >> shift) & 0x7f);
  }
  return tag + frames + std::string(size - frames.size(), '\0');
}

// The last audio packet (PES) of a program stream without its last count
// bytes, its length field set to match: a short last frame.
std::string ShortenLastAudioPacket(const std::string& b, size_t count) {
  const size_t pes = b.rfind(std::string("\0\0\1\xc0", 4));
  const size_t length = static_cast<unsigned char>(b[pes + 4]) << 8 |
                        static_cast<unsigned char>(b[pes + 5]);
  std::string edited = b;
  edited.erase(pes + 6 + length - count, count);
  edited[pes + 4] = static_cast<char>((length - count) >> 8);
  edited[pes + 5] = static_cast<char>(length - count);
  return edited;
}

// Adds delta to the Huffman data length (part2_3_length) of one granule of
// the eleventh frame of tone.mp3 (MPEG-1 layer III, mono, no CRC; 0.26 s,
// inside the first window of a partial test).
std::string AddToGranuleLength(std::string b, int granule, int delta) {
  size_t frame = 0;
  for (int i = 0; i < 10; ++i) {
    const auto byte = [&](size_t at) {
      return static_cast<unsigned char>(b[frame + at]);
    };
    static const int kKbits[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                 112, 128, 160, 192, 224, 256, 320};
    const int bitrate = kKbits[byte(2) >> 4];
    frame +=
        static_cast<size_t>(144000 * bitrate / 44100 + ((byte(2) >> 1) & 1));
  }
  // After main_data_begin (9 bits), private bits (5) and scfsi (4), each
  // granule's side information takes 59 bits, its length first.
  const size_t bit = (frame + 4) * 8 + 18 + 59 * static_cast<size_t>(granule);
  uint64_t window = 0;
  for (size_t i = 0; i < 8; ++i) {
    window = window << 8 | static_cast<unsigned char>(b[bit / 8 + i]);
  }
  const int shift = 64 - 12 - static_cast<int>(bit % 8);
  const uint64_t length = (window >> shift) & 0xFFF;
  window &= ~(uint64_t{0xFFF} << shift);
  window |= ((length + static_cast<uint64_t>(delta)) & 0xFFF) << shift;
  for (size_t i = 0; i < 8; ++i) {
    b[bit / 8 + i] = static_cast<char>(window >> (56 - 8 * i));
  }
  return b;
}

// A ProTracker module of one pattern (a looped square wave every 16 rows)
// played orders times: 7.68 s each, rendered into about 127 packets a
// second from 2.2 KB.
std::string TrackerModule(int orders) {
  std::string module(1084, '\0');
  module.replace(0, 4, "tone");
  const size_t sample = 20;  // the first sample's header
  module[sample + 23] = 16;  // length in words
  module[sample + 25] = 64;  // volume
  module[sample + 29] = 16;  // loop length in words
  module[950] = static_cast<char>(orders);
  module[951] = 0x7F;
  module.replace(1080, 4, "M.K.");
  std::string pattern(64 * 4 * 4, '\0');
  for (size_t row = 0; row < 64; row += 16) {
    const size_t cell = row * 16;
    pattern[cell] = 0x01;                         // period 428 (C-2), high bits
    pattern[cell + 1] = static_cast<char>(0xAC);  // its low byte
    pattern[cell + 2] = 0x10;                     // sample 1
  }
  return module + pattern + std::string(16, '\x40') + std::string(16, '\xC0');
}

// tone.wav followed by a chunk with id and size whose body has body bytes;
// the RIFF size covers the file, or the chunk's whole announced size.
std::string WavWithTrailingChunk(const std::string& wav, const char* id,
                                 uint32_t size, size_t body,
                                 bool riff_counts_announced_size) {
  std::string chunk =
      SetLe32(std::string(id, 4) + std::string(4, '\0'), 4, size) +
      std::string(body, '\x5A');
  const std::string file = wav + chunk;
  const uint32_t riff = riff_counts_announced_size
                            ? static_cast<uint32_t>(wav.size() - 8 + 8 + size)
                            : static_cast<uint32_t>(file.size() - 8);
  return SetLe32(file, 4, riff);
}

enum class Verdict { kSlip, kDamage, kClean, kNotChecked };

struct RuleCase {
  const char* name;
  const char* file;       // in testdata/media, or testdata/flac for .flac
  const char* tested_as;  // the name the checker is given
  std::string (*edit)(const std::string& bytes);
  Verdict verdict;
  const char* line;  // a report line holds this
};

std::string Same(const std::string& b) { return b; }

const RuleCase kRuleCases[] = {
    // Writer's slips.
    {"wav_riff_size_8_too_large", "tone.wav", "tone.wav",
     [](const std::string& b) { return SetLe32(b, 4, GetLe32(b, 4) + 8); },
     Verdict::kSlip, "8 bytes more than the file holds"},
    // The RIFF size ends the file one byte short of the pad byte; this
    // fixture once took the chunk walk past the end of the buffer.
    {"wav_odd_last_chunk_without_its_pad_byte", "tone.wav", "tone.wav",
     [](const std::string& b) {
       const std::string tail = std::string("note\x03\0\0\0abc", 11);
       return SetLe32(b + tail, 4, GetLe32(b, 4) + 11);
     },
     Verdict::kSlip, "lacks its pad byte"},
    {"wav_streaming_placeholder_sizes", "tone.wav", "tone.wav",
     [](const std::string& b) {
       const std::string sized = SetLe32(b, 4, 0x7FFFF000);
       return SetLe32(sized, b.find("data", 12) + 4, 0x7FFFF000);
     },
     Verdict::kSlip, "placeholder"},
    {"wav_unfinished_sizes_all_ones", "tone.wav", "tone.wav",
     [](const std::string& b) {
       const std::string sized = SetLe32(b, 4, 0xFFFFFFFF);
       return SetLe32(sized, b.find("data", 12) + 4, 0xFFFFFFFF);
     },
     Verdict::kSlip, "placeholder"},
    {"adpcm_fact_count_past_the_complete_blocks", "tone-adpcm.wav", "tone.wav",
     [](const std::string& b) {
       const size_t fact = b.find("fact", 12);
       return SetLe32(b, fact + 8, GetLe32(b, fact + 8) + 4000);
     },
     Verdict::kSlip, "the duration was written wrong"},
    {"aiff_form_size_8_too_large", "tone.aiff", "tone.aiff",
     [](const std::string& b) { return SetBe32(b, 4, GetBe32(b, 4) + 8); },
     Verdict::kSlip, "8 bytes more than the file holds"},
    {"ogg_complete_last_page_without_end_of_stream_flag", "tone.ogg",
     "tone.ogg",
     [](const std::string& b) {
       const size_t last = LastOf(b, "OggS");
       std::string edited = b;
       edited[last + 5] = static_cast<char>(edited[last + 5] & ~0x04);
       return FixOggChecksum(edited, last);
     },
     Verdict::kSlip, "lacks the end-of-stream flag"},
    {"matroska_duration_past_the_last_block", "clip.mkv", "clip.mkv",
     [](const std::string& b) {
       // Duration (0x4489) as an 8-byte float: 2012 ms becomes 2132 ms.
       const size_t at = b.find("\x44\x89\x88") + 3;
       std::string edited = b;
       const double duration = 2132;
       uint64_t bits = 0;
       std::memcpy(&bits, &duration, sizeof bits);
       for (int i = 0; i < 8; ++i) {
         edited[at + i] = static_cast<char>(bits >> (8 * (7 - i)));
       }
       return FixMatroskaChecksums(edited);
     },
     Verdict::kSlip, "the duration was written wrong"},
    {"program_stream_with_a_short_last_frame_before_its_end_code", "tone.mpg",
     "tone.mpg",
     [](const std::string& b) {
       return ShortenLastAudioPacket(b, 100) + std::string("\0\0\1\xb9", 4);
     },
     Verdict::kSlip, "the program stream ends properly after it"},
    {"jpeg_named_mp3", "picture.jpg", "cover.mp3", Same, Verdict::kSlip,
     "the content is a JPEG image, not MP3"},
    {"flac_named_mp3", "stereo16.flac", "song.mp3", Same, Verdict::kSlip,
     "the content is FLAC audio, not MP3"},
    {"mp3_cover_that_does_not_decode", "tone.mp3", "tone.mp3",
     [](const std::string& b) {
       const std::string jpeg = ReadFile(MediaFile("picture.jpg"));
       const std::string body = std::string("\0image/jpeg\0\x03\0", 14) +
                                jpeg.substr(0, jpeg.size() / 2);
       const std::string frame = SetBe32("APIC" + std::string(6, '\0'), 4,
                                         static_cast<uint32_t>(body.size())) +
                                 body;
       return Id3Tag(0, frame) + b;
     },
     Verdict::kSlip, "the cover picture: "},
    // Junk behind complete audio: a pad byte too many or too few before a
    // chunk, or bytes from the disk, that no writer would name so.
    {"wav_junk_behind_complete_data", "tone.wav", "tone.wav",
     [](const std::string& b) {
       return WavWithTrailingChunk(b, "ISP\x08", 0x08000000, 1700, false);
     },
     Verdict::kSlip, "junk behind the complete audio"},
    {"wav_junk_counted_in_the_riff_size", "tone.wav", "tone.wav",
     [](const std::string& b) {
       return WavWithTrailingChunk(b, "\xF1\x02\xE3\x84", 0x90000000, 119,
                                   true);
     },
     Verdict::kSlip, "junk behind the complete audio"},
    // A chunk that has a name and is cut short is missing its bytes.
    {"wav_named_chunk_cut_behind_data", "tone.wav", "tone.wav",
     [](const std::string& b) {
       return WavWithTrailingChunk(b, "LIST", 1000, 100, false);
     },
     Verdict::kDamage, "the file is truncated"},
    {"wav_riff_placeholder_plus_its_header", "tone.wav", "tone.wav",
     [](const std::string& b) { return SetLe32(b, 4, 0x7FFFF024); },
     Verdict::kSlip, "placeholder"},
    // Other writers end an MPEG video stream with its sequence end code.
    {"mpeg_video_with_its_end_code", "clip.mpv", "clip.mpv",
     [](const std::string& b) { return b + std::string("\0\0\1\xB7", 4); },
     Verdict::kClean, ""},
    // An encoder that counts a granule's bits loosely: only the last
    // granule of a frame can be off alone; a wrong length of the first moves
    // the second's start.
    {"mp3_loose_bit_count_in_the_last_granule", "tone.mp3", "tone.mp3",
     [](const std::string& b) { return AddToGranuleLength(b, 1, 3); },
     Verdict::kClean, ""},
    {"mp3_wrong_length_of_the_first_granule", "tone.mp3", "tone.mp3",
     [](const std::string& b) { return AddToGranuleLength(b, 0, 3); },
     Verdict::kDamage, "bits_left="},
    // Garbage where the partial test decodes nothing, in a file without a
    // Xing header to count its frames: no frame header.
    {"mp3_garbage_between_the_windows", "tone-vbr-noxing.mp3", "tone.mp3",
     [](const std::string& b) {
       return Overwrite(b, b.size() / 2, 512,
                        [](char, size_t) { return '\xA5'; });
     },
     Verdict::kDamage, ""},
    // Headerless kinds, which FFmpeg reads by the name as `ffmpeg -i` does.
    {"g722_by_its_name", "tone.g722", "prompt.g722", Same, Verdict::kClean, ""},
    {"gsm_too_short_to_probe_by_its_name", "tone.gsm", "prompt.gsm",
     [](const std::string& b) { return b.substr(0, 5 * 33); }, Verdict::kClean,
     ""},
    {"alaw_by_its_name", "tone.g722", "prompt.al", Same, Verdict::kClean, ""},
    {"gsm_frame_without_its_signature", "tone.gsm", "prompt.gsm",
     [](const std::string& b) {
       return Overwrite(b, 33 * 20, 1, [](char, size_t) { return '\0'; });
     },
     Verdict::kDamage, "the GSM frame at offset 660 lacks the signature"},
    {"gsm_cut_inside_a_frame", "tone.gsm", "prompt.gsm",
     [](const std::string& b) { return b.substr(0, b.size() - 10); },
     Verdict::kDamage, "is 23 of 33 bytes: the file is truncated"},
    {"jpeg_named_g722", "picture.jpg", "prompt.g722", Same, Verdict::kDamage,
     "the content is a JPEG image, not G.722 audio"},
    // A renderer makes more packets than the file has bytes.
    {"tracker_module", "tone.wav", "song.mod",
     [](const std::string&) { return TrackerModule(10); }, Verdict::kClean, ""},
    // The fixtures themselves.
    {"aiff_intact", "tone.aiff", "tone.aiff", Same, Verdict::kClean, ""},
    {"mp3_with_crcs_intact", "tone-crc.mp3", "tone.mp3", Same, Verdict::kClean,
     ""},
    {"w64_intact", "tone.w64", "tone.w64", Same, Verdict::kClean, ""},
    {"rf64_intact", "tone-rf64.wav", "tone.wav", Same, Verdict::kClean, ""},
    {"adpcm_intact", "tone-adpcm.wav", "tone.wav", Same, Verdict::kClean, ""},
    {"asf_intact", "tone.wma", "tone.wma", Same, Verdict::kClean, ""},
    {"program_stream_intact", "tone.mpg", "tone.mpg", Same, Verdict::kClean,
     ""},
    // Sources named like transport streams are no media at all; noise of
    // that name is damage, and so is a stream cut to its first bytes.
    {"typescript_source_named_ts", "tone.wav", "player.ts",
     [](const std::string&) {
       return std::string("export const rate: number = 48000;\r\n");
     },
     Verdict::kClean, ""},
    {"noise_named_ts", "tone.wav", "clip.ts",
     [](const std::string&) { return RandomBytes(4096); }, Verdict::kDamage,
     "not a media file"},
    {"transport_stream_cut_to_two_bytes", "tone-offset.ts", "clip.ts",
     [](const std::string& b) { return Cut(b, 2); }, Verdict::kDamage,
     "not a media file"},
    // Odd tags in front of valid frames.
    {"mp3_with_two_id3v2_tags", "tone.mp3", "tone.mp3",
     [](const std::string& b) { return Id3Tag(300) + Id3Tag(2000) + b; },
     Verdict::kClean, ""},
    {"mp3_with_a_tag_larger_than_the_probe", "tone.mp3", "tone.mp3",
     [](const std::string& b) { return Id3Tag(1100000) + b; }, Verdict::kClean,
     ""},
    // Damage.
    {"program_stream_with_a_short_last_frame_and_no_end_code", "tone.mpg",
     "tone.mpg",
     [](const std::string& b) { return ShortenLastAudioPacket(b, 100); },
     Verdict::kDamage, "the last MP3 frame is incomplete"},
    {"aiff_cut_inside_its_sound_data", "tone.aiff", "tone.aiff",
     [](const std::string& b) { return Cut(b, b.size() * 95 / 100); },
     Verdict::kDamage, "the \"SSND\" chunk at offset"},
    {"w64_cut_inside_its_data", "tone.w64", "tone.w64",
     [](const std::string& b) { return Cut(b, b.size() * 95 / 100); },
     Verdict::kDamage, "the Wave64 chunk at offset"},
    {"rf64_cut_inside_its_data", "tone-rf64.wav", "tone.wav",
     [](const std::string& b) { return Cut(b, b.size() * 95 / 100); },
     Verdict::kDamage, "the RIFF chunk at offset 0 announces"},
    {"asf_without_its_last_bytes", "tone.wma", "tone.wma",
     [](const std::string& b) { return Cut(b, b.size() - 1000); },
     Verdict::kDamage, "the ASF data object announces"},
    {"mp4_chunk_offset_past_the_end", "clip.mp4", "clip.mp4",
     [](const std::string& b) {
       const size_t stco = b.find("stco");
       const uint32_t chunks = GetBe32(b, stco + 8);
       return SetBe32(b, stco + 12 + 4 * (chunks - 1),
                      static_cast<uint32_t>(b.size() - 10));
     },
     Verdict::kDamage, "lies past the end of the file"},
    {"mp3_frames_missing_behind_the_xing_count", "tone.mp3", "tone.mp3",
     [](const std::string& b) {
       return Cut(b, b.find("\xff\xfb", b.size() * 9 / 10));
     },
     Verdict::kDamage, "the Xing header announces"},
    {"mp3_frame_with_a_wrong_crc", "tone-crc.mp3", "tone.mp3",
     [](const std::string& b) {
       // A bit of the side information of a frame in the middle.
       return Flip(b, b.find("\xff\xf2", b.size() / 2) + 8);
     },
     Verdict::kDamage, "fails its CRC-16"},
    {"ogg_page_with_a_wrong_checksum", "tone.ogg", "tone.ogg",
     [](const std::string& b) { return Flip(b, b.size() * 3 / 4); },
     Verdict::kDamage, "fails its checksum"},
    {"ogg_page_missing_in_the_middle", "tone.ogg", "tone.ogg",
     [](const std::string& b) {
       const size_t page = b.find("OggS", b.size() / 2);
       return b.substr(0, page) + b.substr(page + OggPageSize(b, page));
     },
     Verdict::kDamage, "are missing before offset"},
    {"matroska_without_its_last_bytes", "clip.mkv", "clip.mkv",
     [](const std::string& b) { return Cut(b, b.size() - 1000); },
     Verdict::kDamage, "the Matroska segment announces"},
    {"matroska_cluster_with_a_wrong_checksum", "clip.mkv", "clip.mkv",
     [](const std::string& b) { return Flip(b, b.size() / 2); },
     Verdict::kDamage, "CRC-32 of the Cluster"},
    // Nothing that can be verified.
    {"wav_of_an_unknown_codec", "tone.wav", "tone.wav",
     [](const std::string& b) {
       std::string edited = b;
       const size_t fmt = b.find("fmt ", 12);
       edited[fmt + 8] = '\x34';
       edited[fmt + 9] = '\x12';
       return edited;
     },
     Verdict::kNotChecked, "cannot check: no decoder for"},
    {"big_endian_riff", "tone.wav", "tone.wav",
     [](const std::string& b) { return "RIFX" + b.substr(4); },
     Verdict::kNotChecked, "cannot check: big-endian RIFF"},
};

void PrintTo(const RuleCase& rule, std::ostream* out) { *out << rule.name; }

std::string RuleFixture(const RuleCase& rule) {
  const std::string file = rule.file;
  const std::string path =
      file.size() > 5 && file.substr(file.size() - 5) == ".flac"
          ? std::string(QV_FLAC_DIR) + "/" + file
          : MediaFile(file);
  return rule.edit(ReadFile(path));
}

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

// Tracker modules are read by a demuxer built on a library of its own, which
// an FFmpeg built without outside libraries (the Windows one) lacks.
bool ReadsTrackerModules() {
  return av_find_input_format("libopenmpt") != nullptr ||
         av_find_input_format("libmodplug") != nullptr;
}

TEST_P(RuleTest, GivesItsVerdictInBothModes) {
  const RuleCase& rule = GetParam();
  if (std::strcmp(rule.name, "tracker_module") == 0 && !ReadsTrackerModules())
    GTEST_SKIP() << "this FFmpeg has no demuxer for tracker modules";
  const std::string bytes = RuleFixture(rule);
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full test" : "partial test");
    MediaChecker checker("PartialSeconds=0.5", full);
    const Report run = checker.Test(rule.tested_as, bytes);
    switch (rule.verdict) {
      case Verdict::kSlip:
        EXPECT_EQ(run.errors, 0u) << run.Text();
        EXPECT_THAT(run.Lines("W "), Contains(HasSubstr(rule.line)))
            << run.Text();
        break;
      case Verdict::kDamage:
        EXPECT_EQ(run.errors, 1u) << run.Text();
        EXPECT_THAT(run.Lines("E "), Contains(HasSubstr(rule.line)))
            << run.Text();
        EXPECT_THAT(run.Text(), Not(HasSubstr("Testmodule MediaCheck failed")));
        break;
      case Verdict::kClean:
        EXPECT_EQ(run.errors + run.warnings, 0u) << run.Text();
        break;
      case Verdict::kNotChecked:
        EXPECT_THAT(run.Text(), HasSubstr("Testmodule MediaCheck failed"));
        EXPECT_THAT(run.Text(), HasSubstr(rule.line));
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MediaCheckIdentify, RecognisesNothingInNoiseOrNothing) {
  MediaChecker checker;
  const std::string noise = RandomBytes(4096);
  const _TO_FILE_INFORMATION info = FileInfo(4096);
  const char* answer = nullptr;
  EXPECT_EQ(QVIdentifyEx(checker.handle(), "noise.mp3",
                         reinterpret_cast<const unsigned char*>(noise.data()),
                         noise.size(), &info, &answer),
            0);
  EXPECT_EQ(QVIdentifyEx(checker.handle(), "empty.mp3",
                         reinterpret_cast<const unsigned char*>(noise.data()),
                         0, &info, &answer),
            0);
}

// What FFmpeg's own probe makes of all the bytes at once: the long name of
// the format it is sure of, or "".
std::string ProbedLongName(const std::string& bytes) {
  media_check::LogRouting routing;
  media_check::ScopedLogTarget silence(nullptr);
  std::string padded = bytes;
  padded.append(AVPROBE_PADDING_SIZE, '\0');
  AVProbeData probe = {};
  probe.filename = "";
  probe.buf = reinterpret_cast<unsigned char*>(padded.data());
  probe.buf_size = static_cast<int>(bytes.size());
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
  if (format == nullptr || score < AVPROBE_SCORE_RETRY) return "";
  return format->long_name;
}

std::string Replaced(std::string bytes, const std::string& from,
                     const std::string& to) {
  const size_t at = bytes.find(from);
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// An ISO media box: size, type, payload.
std::string Box(const std::string& type, const std::string& payload) {
  const size_t size = 8 + payload.size();
  std::string box;
  for (const int shift : {24, 16, 8, 0}) {
    box += static_cast<char>((size >> shift) & 0xff);
  }
  return box + type + payload;
}

std::string Id3v2Padding(size_t size) {
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  for (const int shift : {21, 14, 7, 0}) {
    tag += static_cast<char>((size >> shift) & 0x7f);
  }
  return tag + std::string(size, '\0');
}

TEST(MediaCheckIdentify, MagicBytesPickWhatFfmpegsProbePicks) {
  // Containers are told by their first bytes where those leave no doubt,
  // and by FFmpeg's probe otherwise; either way the answer is the probe's.
  const std::string mp4 = ReadFile(MediaFile("clip.mp4"));
  const std::string mkv = ReadFile(MediaFile("clip.mkv"));
  const std::string ogg = ReadFile(MediaFile("tone.ogg"));
  const std::string mp3 = ReadFile(MediaFile("tone.mp3"));
  std::string ogg_version_1 = ogg;
  ogg_version_1[4] = 1;
  // A QuickTime file of an MPEG program stream, which the MOV probe rates
  // low, and which FFmpeg reads as nothing it is sure of.
  const std::string handler =
      std::string(4, '\0') + "mhlrMPEG" + std::string(12, '\0');
  const std::string mpeg_in_mov =
      Box("ftyp", "qt  " + std::string(4, '\0') + "qt  ") +
      Box("moov", Box("hdlr", handler));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"MP4", mp4},
      {"MP4 with a JPEG 2000 brand", Replaced(mp4, "isom", "jp2 ")},
      {"MP4 cut to its first box", mp4.substr(0, 40)},
      {"MPEG program stream in QuickTime", mpeg_in_mov},
      {"Matroska", mkv},
      {"Matroska cut inside its EBML header", mkv.substr(0, 20)},
      {"EBML of an unknown document type",
       Replaced(mkv, "matroska", "mutroska")},
      {"Ogg Vorbis", ogg},
      {"Opus", ReadFile(MediaFile("tone.opus"))},
      {"Ogg page of version 1", ogg_version_1},
      {"MP3", mp3},
      {"MP3 behind a tag larger than the first probes",
       Id3v2Padding(20000) + mp3},
      {"WAV", ReadFile(MediaFile("tone.wav"))},
      {"AIFF", ReadFile(MediaFile("tone.aiff"))},
      {"AVI", ReadFile(MediaFile("clip.avi"))},
      {"Windows Media", ReadFile(MediaFile("tone.wma"))},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto* data =
        reinterpret_cast<const unsigned char*>(test.bytes.data());
    EXPECT_EQ(media_check::IdentifyMedia(data, test.bytes.size()),
              ProbedLongName(test.bytes));
  }
  // Not vacuous: the edits change what the probe finds.
  EXPECT_NE(ProbedLongName(mpeg_in_mov), ProbedLongName(mp4));
  EXPECT_NE(ProbedLongName(ogg_version_1), ProbedLongName(ogg));
}

TEST(MediaCheckPartialTest, ReadsEveryPacketAndSeesAnEarlyEndPastTheWindow) {
  const std::string tone = ReadFile(MediaFile("tone.mp3"));  // 3 s
  const std::string ends_after_2s = tone.substr(0, tone.size() * 3 / 4);
  const std::string ends_before_1s = tone.substr(0, tone.size() / 4);
  MediaChecker partial("PartialSeconds=1", false);
  MediaChecker full("PartialSeconds=1", true);

  for (const std::string& cut : {ends_after_2s, ends_before_1s}) {
    const Report quick = partial.Test("cut.mp3", cut);
    EXPECT_THAT(quick.Lines("E "),
                Contains(HasSubstr("but its header announces")))
        << quick.Text();
    EXPECT_EQ(full.Test("cut.mp3", cut).errors, 1u);
  }
  const Report intact = partial.TestPath(MediaFile("tone.mp3"));
  EXPECT_EQ(intact.errors + intact.warnings, 0u) << intact.Text();
  EXPECT_THAT(intact.Lines("M "),
              Contains(HasSubstr("(partial test: every packet read, the "
                                 "first and last 1 s decoded)")));
}

// HEVC with B-frames at 30 frames a second: B-frames shown just before the
// end of the first window come after a picture past it in decoding order
// and refer to it, so the window must end before them, not decode them
// without it.
TEST(MediaCheckPartialTest, TheFirstWindowEndsAtThePacketPastIt) {
  for (const char* seconds : {"PartialSeconds=0.6", "PartialSeconds=0.5"}) {
    const Report quick =
        MediaChecker(seconds, false).TestPath(MediaFile("clip-hevc.mp4"));
    EXPECT_EQ(quick.errors + quick.warnings, 0u) << seconds << quick.Text();
    EXPECT_THAT(quick.Lines("M "), Contains(HasSubstr("partial test")));
  }
}

// A transport stream with one keyframe, at its start: its last second lies
// in the middle of the GOP, so the second window decodes from that keyframe
// on (without a word until the window), and a cut end is found in both
// modes although no header announces the duration.
TEST(MediaCheckPartialTest, TheSecondWindowStartsOnTheKeyframeBeforeIt) {
  const std::string clip = ReadFile(MediaFile("clip-long-gop.ts"));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full test" : "partial test");
    MediaChecker checker("PartialSeconds=1", full);
    const Report intact = checker.Test("clip.ts", clip);
    EXPECT_EQ(intact.errors + intact.warnings, 0u) << intact.Text();
    // Cut between transport packets: only decoding the end shows it.
    for (const size_t percent : {90u, 97u, 99u}) {
      const Report cut = checker.Test(
          "cut.ts", clip.substr(0, clip.size() * percent / 100 / 188 * 188));
      EXPECT_GT(cut.errors, 0u) << percent << " %: " << cut.Text();
    }
  }
}

// Open GOPs: the second window (from 2 s) decodes from the keyframe a
// second or more before it, at 0 s, not from the one at 1.92 s, whose
// followers refer to pictures before it.
TEST(MediaCheckPartialTest, TheSecondWindowDecodesOpenGopsFromAnEarlierKey) {
  const Report quick = MediaChecker("PartialSeconds=1", false)
                           .TestPath(MediaFile("clip-open-gop.mkv"));
  EXPECT_EQ(quick.errors + quick.warnings, 0u) << quick.Text();
  EXPECT_THAT(quick.Lines("M "), Contains(HasSubstr("partial test")));
}

// Windows that meet (a file no longer than two of them) leave nothing to
// skip: the file is decoded once, from start to end, with no seek.
TEST(MediaCheckPartialTest, WindowsThatMeetDecodeTheWholeFileOnce) {
  const Report quick = MediaChecker("PartialSeconds=0.75", false)
                           .TestPath(MediaFile("clip-hevc.mp4"));
  EXPECT_EQ(quick.errors + quick.warnings, 0u) << quick.Text();
  EXPECT_THAT(quick.Lines("M "),
              Contains(AllOf(HasSubstr("45 packets read, 45 frames decoded"),
                             Not(HasSubstr("partial test")))))
      << quick.Text();
}

// The windows count from each stream's own first timestamp: a transport
// stream that starts at 100 s gets its first and last second decoded, and
// not more.
TEST(MediaCheckPartialTest, WindowsCountFromTheStreamsFirstTimestamp) {
  const Report quick = MediaChecker("PartialSeconds=1", false)
                           .TestPath(MediaFile("tone-offset.ts"));
  const Report full = MediaChecker("PartialSeconds=1", true)
                          .TestPath(MediaFile("tone-offset.ts"));
  EXPECT_EQ(quick.errors + quick.warnings, 0u) << quick.Text();
  const auto frames = [](const Report& run) {
    for (const std::string& line : run.Lines("M ")) {
      const size_t read = line.find(" packets read, ");
      if (read != std::string::npos) {
        return std::stoi(line.substr(read + 15));
      }
    }
    return -1;
  };
  // 4 s of MP2 at 16 kHz is 56 frames of 72 ms: two windows of 1 s with
  // the decoder's run-up before the second are more than 28 and fewer.
  EXPECT_EQ(frames(full), 56) << full.Text();
  EXPECT_GT(frames(quick), 28) << quick.Text();
  EXPECT_LT(frames(quick), 56) << quick.Text();
}

TEST(MediaCheckSettings, IgnoreMessagesSilencesMatchingLines) {
  const std::string damaged =
      ReadFile(std::string(QV_SAMPLES_DIR) + "/tone-garbage-middle.mp3");
  const Report plain = MediaChecker().Test("tone.mp3", damaged);
  // FFmpeg's line, placed at its stream and time.
  ASSERT_THAT(plain.Lines("E "),
              Contains("E stream 0 at 1.515 s: [mp3float] Header missing"));
  ASSERT_THAT(plain.Lines("E "), Contains(HasSubstr("bits_left")));

  const Report ignoring = MediaChecker(
                              "IgnoreMessages = *header MISSING* ; "
                              "[mp3float] bits_left=*")
                              .Test("tone.mp3", damaged);
  EXPECT_THAT(ignoring.Lines("E "), Not(Contains(HasSubstr("Header missing"))));
  EXPECT_THAT(ignoring.Lines("E "), Not(Contains(HasSubstr("bits_left"))));
  // What no pattern matches is still reported.
  EXPECT_THAT(ignoring.Lines("E "),
              Contains(HasSubstr("packet cannot be decoded")));
}

TEST(MediaCheckSettings, MaxErrorsCutsTheLinesAndSaysHowManyMore) {
  std::string damaged = ReadFile(MediaFile("clip.mkv"));
  std::fill(damaged.begin() + damaged.size() / 2,
            damaged.begin() + damaged.size() / 2 + 256, '\0');
  const Report all = MediaChecker("MaxErrors=0").Test("clip.mkv", damaged);
  const size_t total = all.Lines("E ").size();
  ASSERT_GT(total, 3u) << all.Text();

  const Report cut = MediaChecker("MaxErrors=2").Test("clip.mkv", damaged);
  EXPECT_EQ(cut.Lines("E ").size(), 2u);
  EXPECT_THAT(cut.Lines("M "),
              Contains("M " + std::to_string(total - 2) +
                       " more errors not shown (MaxErrors is 2)"));
  // The default limit is 20.
  EXPECT_EQ(MediaChecker().Test("clip.mkv", damaged).Lines("E ").size(),
            std::min<size_t>(total, 20));
}

TEST(MediaCheckSettings, WarningsAsErrorsTurnsAWarningIntoAnError) {
  const std::string trailing = ReadFile(MediaFile("tone.ogg")) + "0123456789";
  const Report plain = MediaChecker().Test("tone.ogg", trailing);
  EXPECT_EQ(plain.errors, 0u) << plain.Text();
  EXPECT_THAT(plain.Lines("W "),
              Contains(HasSubstr("10 bytes after the last Ogg page")));

  const Report strict =
      MediaChecker("WarningsAsErrors=1").Test("tone.ogg", trailing);
  EXPECT_EQ(strict.warnings, 0u);
  EXPECT_THAT(strict.Lines("E "),
              Contains(HasSubstr("10 bytes after the last Ogg page")));
}

TEST(MediaCheckSettings, DecodeVideoOffLeavesTheVideoUndecoded) {
  const std::string damaged =
      ReadFile(std::string(QV_SAMPLES_DIR) + "/clip-garbage-middle.mp4");
  EXPECT_THAT(MediaChecker().Test("clip.mp4", damaged).Text(),
              HasSubstr("[h264]"));
  const Report audio_only =
      MediaChecker("DecodeVideo=0").Test("clip.mp4", damaged);
  EXPECT_THAT(audio_only.Text(), Not(HasSubstr("[h264]")));
  EXPECT_THAT(audio_only.Lines("E "), Contains(HasSubstr("[aac]")));
}

TEST(MediaCheckLogRouting, FfmpegLinesGoToTheReportNotToStderr) {
  const std::string damaged =
      ReadFile(std::string(QV_SAMPLES_DIR) + "/clip-garbage-middle.mp4");
  auto first = std::make_unique<MediaChecker>();
  MediaChecker second;
  StderrCapture capture;
  const Report before = first->Test("clip.mp4", damaged);
  // Routing stays while another checker still holds the module.
  first.reset();
  const Report after = second.Test("clip.mp4", damaged);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_THAT(before.Lines("E "), Contains(HasSubstr("[h264]")));
  EXPECT_EQ(after.lines, before.lines);
}

TEST(MediaCheckLogRouting, DefaultLogIsBackWhenTheLastModuleIsReleased) {
  {
    MediaChecker checker;
    checker.TestPath(MediaFile("clip.mp4"));
  }
  // The module's objects are gone: a callback left behind would report to
  // a freed log.
  StderrCapture capture;
  av_log(nullptr, AV_LOG_ERROR, "after the checker\n");
  EXPECT_THAT(capture.Finish(), HasSubstr("after the checker"));
}

// Libraries that FFmpeg brings in (libgcrypt, pixman, libgomp) keep blocks
// from their constructors in their static data; were the module unloaded
// with its last checker, every load and release by a host would lose them.
TEST(MediaCheckModule, StaysLoadedWhenItsLastCheckerIsReleased) {
  {
    MediaChecker checker;
    ASSERT_NE(checker.handle(), nullptr);
  }
  const std::string module =
      std::string(QV_MEDIA_MODULE_DIR) + "/" + ModuleFile("MediaCheck");
  EXPECT_TRUE(qv::testing::LibraryIsLoaded(module))
      << module << " was unloaded";
}

TEST(MediaCheckCore, RoutingLastsUntilTheLastUserGoes) {
  media_check::ProblemPolicy policy;
  RecordingLog log;
  media_check::ProblemLog problems(&log, policy);
  {
    media_check::LogRouting outer;
    { media_check::LogRouting inner; }
    EXPECT_EQ(media_check::LogRouting::users(), 1);
    media_check::ScopedLogTarget target(&problems);
    av_log(nullptr, AV_LOG_ERROR, "still routed\n");
  }
  problems.Finish();
  EXPECT_EQ(media_check::LogRouting::users(), 0);
  StderrCapture capture;
  {
    media_check::ScopedLogTarget target(&problems);
    av_log(nullptr, AV_LOG_ERROR, "default again\n");
  }
  EXPECT_THAT(capture.Finish(), HasSubstr("default again"));
  EXPECT_EQ(log.lines, std::vector<std::string>{"E [ffmpeg] still routed"});
}

TEST(MediaCheckCore, EachThreadGetsTheLinesOfItsOwnTest) {
  const media_check::Settings settings;
  const std::string mp3 =
      ReadFile(std::string(QV_SAMPLES_DIR) + "/tone-garbage-middle.mp3");
  const std::string mp4 =
      ReadFile(std::string(QV_SAMPLES_DIR) + "/clip-garbage-middle.mp4");
  const auto test_many = [&](const std::string& bytes, RecordingLog* log) {
    for (int i = 0; i < 20; ++i) {
      media_check::TestMedia(
          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
          false, settings, log);
    }
  };
  RecordingLog mp3_log;
  RecordingLog mp4_log;
  StderrCapture capture;
  std::thread mp3_thread(test_many, std::cref(mp3), &mp3_log);
  std::thread mp4_thread(test_many, std::cref(mp4), &mp4_log);
  mp3_thread.join();
  mp4_thread.join();
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_THAT(mp3_log.lines, Contains(HasSubstr("[mp3float]")));
  EXPECT_THAT(mp3_log.lines, Not(Contains(HasSubstr("[h264]"))));
  EXPECT_THAT(mp4_log.lines, Contains(HasSubstr("[h264]")));
  EXPECT_THAT(mp4_log.lines, Not(Contains(HasSubstr("[mp3float]"))));
  EXPECT_EQ(media_check::LogRouting::users(), 0);
}

TEST(MediaCheckCore, RoutedLinesByLevelAndPieces) {
  media_check::ProblemPolicy policy;
  RecordingLog log;
  media_check::ProblemLog problems(&log, policy);
  problems.SetPlace({1, 2.5});
  {
    media_check::LogRouting routing;
    media_check::ScopedLogTarget target(&problems);
    av_log(nullptr, AV_LOG_WARNING, "first piece, ");
    av_log(nullptr, AV_LOG_WARNING, "second piece %d\n", 2);
    av_log(nullptr, AV_LOG_INFO, "only information\n");
    // The demuxer's corrupt flag is reported from the packet, in the
    // module's own words; FFmpeg's line about it is dropped.
    av_log(nullptr, AV_LOG_WARNING, "Packet corrupt (stream = 1)\n");
    av_log(nullptr, AV_LOG_FATAL, "fatal\n");
    av_log(nullptr, AV_LOG_ERROR, "no line end");
  }
  problems.Finish();
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "W stream 1 at 2.500 s: [ffmpeg] first piece, second piece 2",
                "E stream 1 at 2.500 s: [ffmpeg] fatal",
                "E stream 1 at 2.500 s: [ffmpeg] no line end"}));
}

// FFmpeg's lines on their way to the report: addresses and FFmpeg's own
// requests left out, identical lines merged with their count.
TEST(MediaCheckCore, FfmpegLinesAreCleanedAndMerged) {
  media_check::ProblemPolicy policy;
  RecordingLog log;
  media_check::ProblemLog problems(&log, policy);
  {
    media_check::LogRouting routing;
    media_check::ScopedLogTarget target(&problems);
    av_log(nullptr, AV_LOG_ERROR, "[aac @ 0x7f35c0023f10] bad band\n");
    av_log(nullptr, AV_LOG_ERROR,
           "Feature 7 is not implemented. Update your FFmpeg version to the "
           "newest one from Git. If the problem still occurs, it means that "
           "your file has a feature which has not been implemented.\n");
    av_log(nullptr, AV_LOG_ERROR,
           "If you want to help, upload a sample of this file to "
           "https://streams.videolan.org/upload/ and contact the "
           "ffmpeg-devel mailing list. (ffmpeg-devel@ffmpeg.org)\n");
    for (int i = 0; i < 3; ++i) av_log(nullptr, AV_LOG_ERROR, "same\n");
  }
  problems.Finish();
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "E [ffmpeg] [aac] bad band",
                           "E [ffmpeg] Feature 7 is not implemented.",
                           "E [ffmpeg] same (3 times)"}));
}

// Lines logged while a packet decodes: kept with a damaged packet, dropped
// with a clean one unless they are error lines on a few packets only (damage
// the decoder concealed) or WarningsAsErrors is set.
TEST(MediaCheckCore, LinesOfCleanPacketsByHowOftenTheyCome) {
  const struct {
    const char* name;
    int packets;
    int with_error_line;  // the first packets that log an error line
    bool damaged;         // the decoder flags those packets
    bool warnings_as_errors;
    size_t errors;  // error lines reported
  } kCases[] = {
      {"an encoder's habit on every packet", 10, 10, false, false, 0},
      {"on a quarter of the packets", 8, 2, false, false, 0},
      {"on one packet of ten", 10, 1, false, false, 1},
      {"with a packet the decoder flags", 10, 10, true, false, 10},
      // The notices too, as warnings turned into errors.
      {"every line with WarningsAsErrors", 10, 10, false, true, 20},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    media_check::ProblemPolicy policy;
    policy.max_lines = 0;
    policy.warnings_as_errors = test.warnings_as_errors;
    RecordingLog log;
    media_check::ProblemLog problems(&log, policy);
    media_check::LogRouting routing;
    media_check::ScopedLogTarget target(&problems);
    for (int packet = 0; packet < test.packets; ++packet) {
      problems.SetPlace({0, packet * 0.5});
      problems.HoldLines();
      av_log(nullptr, AV_LOG_WARNING, "a notice\n");
      if (packet < test.with_error_line) {
        av_log(nullptr, AV_LOG_ERROR, "bits_left=%d\n", packet + 1);
      }
      problems.ReleaseLines(test.damaged && packet < test.with_error_line);
    }
    problems.Finish();
    size_t errors = 0;
    for (const std::string& line : log.lines) {
      if (line.rfind("E ", 0) == 0) ++errors;
    }
    EXPECT_EQ(errors, test.errors) << ::testing::PrintToString(log.lines);
  }
}

TEST(MediaCheckCore, LinesOfCleanPacketsByHowManyPlacesTheyComeIn) {
  const struct {
    const char* name;
    int places;  // runs of two packets with an error line, 20 packets apart
    size_t errors;
  } kCases[] = {
      {"damage in one place", 1, 2},
      {"damage in three places", 3, 6},
      {"an encoder's habit all over the stream", 4, 0},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    media_check::ProblemPolicy policy;
    policy.max_lines = 0;
    RecordingLog log;
    media_check::ProblemLog problems(&log, policy);
    media_check::LogRouting routing;
    media_check::ScopedLogTarget target(&problems);
    for (int packet = 0; packet < 200; ++packet) {
      problems.SetPlace({0, packet * 0.026});
      problems.HoldLines();
      if (packet / 20 < test.places && packet % 20 < 2) {
        av_log(nullptr, AV_LOG_ERROR, "bits_left=%d\n", 100 + packet);
      }
      problems.ReleaseLines(false);
    }
    problems.Finish();
    size_t errors = 0;
    for (const std::string& line : log.lines) {
      if (line.rfind("E ", 0) == 0) ++errors;
    }
    EXPECT_EQ(errors, test.errors) << ::testing::PrintToString(log.lines);
  }
}

TEST(MediaCheckCore, AnOverlongFfmpegLineIsCut) {
  media_check::ProblemPolicy policy;
  RecordingLog log;
  media_check::ProblemLog problems(&log, policy);
  {
    media_check::LogRouting routing;
    media_check::ScopedLogTarget target(&problems);
    av_log(nullptr, AV_LOG_ERROR, "%s\n", std::string(5000, 'x').c_str());
  }
  problems.Finish();
  ASSERT_EQ(log.lines.size(), 1u);
  // FFmpeg's piece buffer holds 1023 characters.
  EXPECT_EQ(log.lines[0], "E [ffmpeg] " + std::string(1023, 'x'));
}

TEST(MediaCheckCore, WildcardPatterns) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } kCases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*missing*", "[mp3float] Header missing", true},
      {"*miss", "[mp3float] Header missing", false},
      {"[mp3float] *=*", "[mp3float] bits_left=5", true},
      {"a*b*c", "a-b-b-x-c", true},
      {"a*b*c", "a-c-b", false},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(qv::MatchesWildcard(test.text, test.pattern), test.matches)
        << test.pattern << " / " << test.text;
  }
  EXPECT_EQ(media_check::SplitPatterns(" *one* | two;;three ;"),
            (std::vector<std::string>{"*one*", "two", "three"}));
  EXPECT_THAT(media_check::SplitPatterns(" ; | "), IsEmpty());
}

TEST(MediaCheckCore, TestsWithoutALog) {
  // The fuzz target's way in: problems are counted, nothing is reported.
  media_check::Settings settings;
  const std::string tone = ReadFile(MediaFile("tone.mp3"));
  const auto* data = reinterpret_cast<const unsigned char*>(tone.data());
  EXPECT_EQ(media_check::TestMedia(data, tone.size(), false, settings, nullptr),
            0);
  EXPECT_EQ(
      media_check::TestMedia(data, tone.size() / 2, false, settings, nullptr),
      1);
  EXPECT_EQ(media_check::IdentifyMedia(data, 2), "");
}

}  // namespace
