// MediaCheck's video decoding on several threads: how many threads a
// decoder gets, where the lines of threaded decoders go, and that reports
// do not depend on the threads or their timing. The clips are made by the
// build, with the ffmpeg program of the build machine (make_thread_clips.sh),
// so that the Windows build has them under wine too.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decode_threads.h"
#include "log_routing.h"
#include "media_check.h"
#include "module_log_support.h"
#include "problem_log.h"
#include "quorvel.h"
#include "quorvel_module.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace {

using media_check::ActiveTest;
using media_check::DecodeThreadCount;
using qv::testing::ReadFile;
using qv::testing::RecordingLog;
using qv::testing::StderrCapture;
using ::testing::HasSubstr;

struct Outcome {
  int result = -1;
  std::vector<std::string> lines;

  bool operator==(const Outcome& other) const {
    return result == other.result && lines == other.lines;
  }
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "result " << outcome.result;
  for (const std::string& line : outcome.lines) *out << "\n  " << line;
}

Outcome Check(const std::string& bytes, int threads, bool partial = false,
              uint32_t max_lines = 20) {
  media_check::Settings settings;
  settings.decode_threads = threads;
  settings.policy.max_lines = max_lines;
  RecordingLog log;
  Outcome outcome;
  outcome.result = media_check::TestMedia(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
      partial, settings, &log);
  outcome.lines = log.lines;
  return outcome;
}

// The lines that FFmpeg's threads may word or place differently: without
// frame threads the decoder conceals damage and flags the frames.
std::vector<std::string> WithoutFrameFlags(std::vector<std::string> lines) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) {
                               return line.find("frame decoded with errors") !=
                                      std::string::npos;
                             }),
              lines.end());
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n  ";
  return text;
}

struct Encoder {
  const char* name;
  const char* extension;
};

constexpr Encoder kEncoders[] = {
    {"h264", "mp4"},
    {"hevc", "mp4"},
    {"vp9", "webm"},
};

// The clip of the codec, or "" when the build's ffmpeg has no such encoder.
// Read once per test program.
const std::string& Clip(const Encoder& encoder) {
  static std::map<std::string, std::string> clips;
  const auto found = clips.find(encoder.name);
  if (found != clips.end()) return found->second;
  const std::string path = std::string(QV_THREAD_CLIPS_DIR) + "/" +
                           encoder.name + "." + encoder.extension;
  return clips[encoder.name] = ReadFile(path);
}

// The clip with 1500 bytes of noise at a fraction of its length.
std::string Damaged(const std::string& clip, double at) {
  std::string bytes = clip;
  std::mt19937 noise(static_cast<unsigned>(at * 100));
  const size_t offset = static_cast<size_t>(bytes.size() * at);
  for (size_t i = offset; i < std::min(bytes.size(), offset + 1500); ++i) {
    bytes[i] = static_cast<char>(noise() & 0xff);
  }
  return bytes;
}

struct ThreadCase {
  int cores;
  int active;
  int setting;
  size_t megabytes;
  int threads;
};

TEST(MediaDecodeThreads, ShareTheCoresAmongTheTestsInProgress) {
  const ThreadCase cases[] = {
      {15, 1, 0, 2000, 15},  // one film: every core
      {32, 1, 0, 2000, 16},  // FFmpeg's cap
      {15, 15, 0, 2000, 1},  // as many files as cores: one each
      {15, 4, 0, 2000, 3},   // the share, rounded down
      {15, 40, 0, 2000, 1},  // more files than cores
      {15, 0, 0, 2000, 15},  // before the first test counts itself
      {1, 1, 0, 2000, 1},   {15, 1, 0, 0, 1},  // a small file: one thread
      {15, 1, 0, 3, 3},                        // a thread per megabyte
      {15, 2, 0, 10, 7},                       // the share is smaller
      {15, 15, 4, 2000, 4},                    // the setting wins
      {15, 1, 4, 0, 4},                        // also for a small file
      {15, 1, 1, 2000, 1},                     // the setting of one thread
      {4, 1, 64, 2000, 16},                    // capped as well
  };
  for (const ThreadCase& c : cases) {
    EXPECT_EQ(
        DecodeThreadCount(c.cores, c.active, c.setting, c.megabytes << 20),
        c.threads)
        << c.cores << " cores, " << c.active << " tests, setting " << c.setting
        << ", " << c.megabytes << " MB";
  }
}

TEST(MediaDecodeThreads, UsableCoresTakeTheWorkerVariableWhenItIsACount) {
  const char* name = media_check::kWorkerCpusVariable;
  qv::testing::SetEnvironment(name, nullptr);
  const int own = media_check::UsableCores();
  EXPECT_GE(own, 1);
  const struct {
    const char* value;
    int cores;
  } cases[] = {{"3", 3},    {"1", 1},    {"200", 200}, {"0", own},
               {"-2", own}, {"4x", own}, {"", own}};
  for (const auto& c : cases) {
    qv::testing::SetEnvironment(name, c.value);
    EXPECT_EQ(media_check::UsableCores(), c.cores) << '"' << c.value << '"';
  }
  qv::testing::SetEnvironment(name, nullptr);
}

TEST(MediaDecodeThreads, ActiveTestsAreCountedAcrossThreads) {
  const int before = ActiveTest::count();
  {
    ActiveTest one;
    int seen_inside = 0;
    std::thread other([&] {
      ActiveTest two;
      seen_inside = ActiveTest::count();
    });
    other.join();
    EXPECT_EQ(seen_inside, before + 2);
    EXPECT_EQ(ActiveTest::count(), before + 1);
  }
  EXPECT_EQ(ActiveTest::count(), before);
}

// A decoder context that carries a packet's key, as FFmpeg's frame threads
// log with.
struct ContextFreer {
  void operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
  }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFreer>;

TEST(MediaDecodeThreads, ContextLinesReachTheirPacketFromAnyThread) {
  media_check::LogRouting routing;
  ActiveTest in_progress;
  ContextPtr context(avcodec_alloc_context3(nullptr));
  ASSERT_NE(context, nullptr);
  media_check::PacketLines lines(true);
  context->opaque = lines.key();
  StderrCapture capture;
  const auto log_on_a_thread = [&](const char* text) {
    std::thread decoder_thread(
        [&] { av_log(context.get(), AV_LOG_ERROR, "%s", text); });
    decoder_thread.join();
  };
  log_on_a_thread("bad macroblock\n");
  EXPECT_TRUE(lines.has_error_line());
  const std::vector<media_check::LogPiece> pieces = lines.Close();
  log_on_a_thread("too late\n");
  // Neither a packet of its own nor a target: dropped, not printed.
  std::thread stray([] { av_log(nullptr, AV_LOG_ERROR, "stray line\n"); });
  stray.join();
  EXPECT_EQ(capture.Finish(), "");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].level, AV_LOG_ERROR);
  EXPECT_EQ(pieces[0].text, "bad macroblock\n");
}

TEST(MediaDecodeThreads, StrayLinesAreFfmpegsOwnWhenNoTestIsInProgress) {
  media_check::LogRouting routing;
  ASSERT_EQ(ActiveTest::count(), 0);
  // A decoder of the host's own, whose opaque is no packet of a test.
  ContextPtr context(avcodec_alloc_context3(nullptr));
  ASSERT_NE(context, nullptr);
  int host_data = 0;
  context->opaque = &host_data;
  StderrCapture capture;
  std::thread stray([&] {
    av_log(nullptr, AV_LOG_ERROR, "stray line\n");
    av_log(context.get(), AV_LOG_ERROR, "host decoder line\n");
  });
  stray.join();
  const std::string printed = capture.Finish();
  EXPECT_THAT(printed, HasSubstr("stray line"));
  EXPECT_THAT(printed, HasSubstr("host decoder line"));
}

class ThreadedDecodeTest : public ::testing::TestWithParam<Encoder> {};

TEST_P(ThreadedDecodeTest, ReportsDoNotDependOnTheThreads) {
  const std::string& clip = Clip(GetParam());
  if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot encode " << GetParam().name;
  for (const double at : {0.25, 0.5, 0.75}) {
    SCOPED_TRACE("damage at " + std::to_string(at));
    const std::string bytes = Damaged(clip, at);
    const Outcome one = Check(bytes, 1);
    const Outcome two = Check(bytes, 2);
    const Outcome eight = Check(bytes, 8);
    if (at == 0.5) {
      // Noise in the middle of the clip is always damage.
      EXPECT_EQ(one.result, quorvel::kProblemsFound);
    }
    EXPECT_EQ(two.result, one.result);
    EXPECT_EQ(WithoutFrameFlags(two.lines), WithoutFrameFlags(one.lines));
    EXPECT_EQ(eight, two);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(Check(bytes, 8), eight);
    EXPECT_EQ(Check(bytes, 8, true), Check(bytes, 2, true));
  }
}

// The lines that say a picture failed to decode.
std::vector<std::string> DecodeFailures(const std::vector<std::string>& lines) {
  std::vector<std::string> failures;
  for (const std::string& line : lines) {
    if (line.find("error while decoding MB") != std::string::npos ||
        line.find("] concealing ") != std::string::npos ||
        line.find("packet cannot be decoded") != std::string::npos) {
      failures.push_back(line);
    }
  }
  std::sort(failures.begin(), failures.end());
  return failures;
}

// Damage on most packets is not an encoder's habit of logging: every
// picture that fails to decode is reported whatever the threads, up to the
// last packets, whose results a threaded decoder gives while it drains.
// (Lines about reference lists may move by a packet.)
TEST_P(ThreadedDecodeTest, DamageOnMostPacketsIsReportedWhateverTheThreads) {
  const std::string& clip = Clip(GetParam());
  if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot encode " << GetParam().name;
  for (const bool coded_pictures_only : {true, false}) {
    SCOPED_TRACE(coded_pictures_only ? "pictures" : "pictures and index");
    // One byte in a thousand past the first tenth; short of the index at the
    // end, or into it.
    std::string bytes = clip;
    const size_t end =
        coded_pictures_only ? bytes.size() * 9 / 10 : bytes.size();
    for (size_t offset = bytes.size() / 10; offset < end; offset += 997) {
      bytes[offset] = static_cast<char>(bytes[offset] ^ 0x55);
    }
    const Outcome one = Check(bytes, 1, false, 0);
    ASSERT_EQ(one.result, quorvel::kProblemsFound);
    const std::vector<std::string> expected = DecodeFailures(one.lines);
    for (const int threads : {2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Outcome threaded = Check(bytes, threads, false, 0);
      EXPECT_EQ(threaded.result, one.result);
      const std::vector<std::string> got = DecodeFailures(threaded.lines);
      std::vector<std::string> missing, extra;
      std::set_difference(expected.begin(), expected.end(), got.begin(),
                          got.end(), std::back_inserter(missing));
      std::set_difference(got.begin(), got.end(), expected.begin(),
                          expected.end(), std::back_inserter(extra));
      EXPECT_TRUE(missing.empty() && extra.empty())
          << "only with one thread:\n  " << Joined(missing)
          << "\nonly with threads:\n  " << Joined(extra);
    }
  }
}

// A few bytes inverted in a picture may leave no line but FFmpeg's
// concealment of the damage, and the flag it sets on the frame reaches the
// frame handed out only when a frame thread finished in time: the damage
// is found on every run whatever the threads.
TEST_P(ThreadedDecodeTest, ConcealedDamageIsFoundOnEveryRun) {
  const std::string& clip = Clip(GetParam());
  if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot encode " << GetParam().name;
  for (const double at : {0.3, 0.5, 0.7}) {
    SCOPED_TRACE("16 bytes inverted at " + std::to_string(at));
    std::string bytes = clip;
    const size_t offset = static_cast<size_t>(bytes.size() * at);
    for (size_t i = offset; i < offset + 16; ++i) {
      bytes[i] = static_cast<char>(~bytes[i]);
    }
    const Outcome one = Check(bytes, 1);
    for (const int threads : {2, 8}) {
      for (int run = 0; run < 4; ++run) {
        const Outcome threaded = Check(bytes, threads);
        EXPECT_EQ(threaded.result, one.result)
            << threads << " threads, run " << run;
        EXPECT_EQ(DecodeFailures(threaded.lines), DecodeFailures(one.lines))
            << threads << " threads, run " << run;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ThreadedDecodeTest,
                         ::testing::ValuesIn(kEncoders),
                         [](const auto& info) { return info.param.name; });

TEST(MediaDecodeThreads, ParallelTestsKeepTheirOwnProblems) {
  const std::string& clip = Clip(kEncoders[0]);
  if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot encode H.264";
  constexpr int kThreads = 4;
  const std::vector<std::string> files = {
      Damaged(clip, 0.25), Damaged(clip, 0.5), Damaged(clip, 0.75), clip};
  std::vector<Outcome> alone;
  for (const std::string& bytes : files)
    alone.push_back(Check(bytes, kThreads));
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    EXPECT_EQ(alone[i].result, quorvel::kProblemsFound) << "file " << i;
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(alone[i].lines, alone[j].lines) << "files " << j << ", " << i;
    }
  }
  EXPECT_EQ(alone.back().result, quorvel::kPassed);
  std::vector<std::vector<Outcome>> side_by_side(files.size());
  StderrCapture capture;
  std::vector<std::thread> tests;
  for (size_t i = 0; i < files.size(); ++i) {
    tests.emplace_back([&, i] {
      for (int run = 0; run < 4; ++run) {
        side_by_side[i].push_back(Check(files[i], kThreads));
      }
    });
  }
  for (std::thread& test : tests) test.join();
  EXPECT_EQ(capture.Finish(), "");
  for (size_t i = 0; i < files.size(); ++i) {
    for (const Outcome& outcome : side_by_side[i]) {
      EXPECT_EQ(outcome, alone[i]) << "file " << i;
    }
  }
}

// With one thread the decoder answers for each packet at once, as before
// threads: the report of a sample keeps its exact lines.
TEST(MediaDecodeThreads, OneThreadKeepsTheReportOfTheUnthreadedDecoder) {
  const std::string bytes =
      ReadFile(std::string(QV_SAMPLES_DIR) + "/clip-garbage-middle.mp4");
  const Outcome one = Check(bytes, 1);
  EXPECT_EQ(one.result, quorvel::kProblemsFound);
  EXPECT_EQ(
      one.lines,
      std::vector<std::string>({
          "W stream 1 at 0.511 s: [aac] Sample rate index in program config "
          "element does not match the sample rate index configured by the "
          "container.",
          "E stream 1 at 0.511 s: packet cannot be decoded: Invalid data found "
          "when processing input",
          "W stream 1 at 0.557 s: [aac] Sample rate index in program config "
          "element does not match the sample rate index configured by the "
          "container.",
          "E stream 1 at 0.557 s: [aac] decode_pce: Input buffer exhausted "
          "before END element found",
          "E stream 1 at 0.557 s: packet cannot be decoded: Invalid data found "
          "when processing input",
          "E at 0.557 s: [NULL] Invalid NAL unit size (-1515870811 > 163).",
          "E at 0.557 s: [NULL] missing picture in access unit with size 167",
          "E stream 0 at 0.800 s: [h264] Invalid NAL unit size (-1515870811 > "
          "163).",
          "E stream 0 at 0.800 s: [h264] Error splitting the input into NAL "
          "units.",
          "E stream 0 at 0.800 s: packet cannot be decoded: Invalid data found "
          "when processing input",
          "E stream 0 at 0.700 s: frame decoded with errors (flags 0xc)",
          "E stream 0 at 0.700 s: [h264] error while decoding MB 2 6, "
          "bytestream -19",
          "E stream 0 at 0.700 s: [h264] concealing 67 DC, 67 AC, 67 MV "
          "errors in P frame",
          "M QuickTime / MOV, 0:02.000, 2 streams (h264 160x120, aac 22050 Hz "
          "mono): 65 packets read, 61 frames decoded",
      }));
  EXPECT_EQ(Check(bytes, 4).result, quorvel::kProblemsFound);
}

}  // namespace
