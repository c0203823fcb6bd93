// ArchiveCheck's xz streams on several threads: what a threaded decoder
// hands out and says about a damaged stream is what the decoder on one
// thread does, and the threads follow the cores the module may use. The
// streams are made here with liblzma's threaded encoder, which records
// the sizes of its blocks and so lets the decoder split them.
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/core_share.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "stream_decoders.h"
#include "support/host_support.h"

namespace qv::testing {
namespace {

// Text with some repetition, so that blocks compress to a few KB each.
std::string SampleText(size_t bytes) {
  std::mt19937 noise(29);
  static const char* const kWords[] = {"archive ", "block ",  "stream ",
                                       "thread ",  "check\n", "index "};
  std::string text;
  while (text.size() < bytes) {
    text += kWords[noise() % 6];
    text += std::to_string(noise() % 1000);
  }
  text.resize(bytes);
  return text;
}

// An xz stream of blocks of block_size uncompressed bytes, sizes recorded.
std::string XzInBlocks(const std::string& text, uint64_t block_size) {
  lzma_mt options{};
  options.threads = 2;
  options.block_size = block_size;
  options.preset = 1;
  options.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder_mt(&stream, &options), LZMA_OK);
  std::string out(text.size() + (1 << 16), '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(text.data());
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<uint8_t*>(&out[0]);
  stream.avail_out = out.size();
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK) status = lzma_code(&stream, LZMA_FINISH);
  EXPECT_EQ(status, LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

struct Decoded {
  std::string bytes;
  bool failed = false;
  std::string failure;
  std::vector<std::string> unverified;
  uint64_t end = 0;
};

Decoded Decode(const std::string& input, int threads) {
  Decoded decoded;
  auto decoder = archive_check::NewStreamDecoder(
      reinterpret_cast<const uint8_t*>(input.data()), input.size(), threads);
  if (decoder == nullptr) return decoded;
  for (;;) {
    const void* block = nullptr;
    const ptrdiff_t size = decoder->Read(&block);
    if (size <= 0) {
      decoded.failed = size < 0;
      break;
    }
    decoded.bytes.append(static_cast<const char*>(block),
                         static_cast<size_t>(size));
  }
  decoded.failure = decoder->failure();
  decoded.unverified = decoder->unverified();
  decoded.end = decoder->end();
  return decoded;
}

TEST(ArchiveXzThreads, ThreadedStreamsDecodeAsOnOneThread) {
  const std::string text = SampleText(size_t{3} << 20);
  const std::string xz = XzInBlocks(text, 128 << 10);
  ASSERT_GT(xz.size(), 100000u);
  const size_t middle = xz.size() / 2;
  auto flipped = [&](size_t at) {
    std::string copy = xz;
    copy[at] = static_cast<char>(copy[at] ^ 0x5a);
    return copy;
  };
  std::string zeroed = xz;
  zeroed.replace(middle, 4096, 4096, '\0');
  const struct {
    const char* what;
    std::string bytes;
    bool fails;
  } cases[] = {
      {"intact", xz, false},
      {"two streams", xz + xz, false},
      {"padding and data behind", xz + std::string(4, '\0') + "tail", false},
      {"a byte changed in the middle", flipped(middle), true},
      {"a byte changed in the first block", flipped(200), true},
      {"zeros in the middle", zeroed, true},
      {"cut at 70 %", xz.substr(0, xz.size() * 7 / 10), true},
      {"the index changed", flipped(xz.size() - 20), true},
      {"the second stream cut", xz + xz.substr(0, xz.size() / 3), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded one = Decode(c.bytes, 1);
    const Decoded four = Decode(c.bytes, 4);
    EXPECT_EQ(one.failed, c.fails) << one.failure;
    if (!c.fails) {
      EXPECT_EQ(one.bytes.substr(0, text.size()), text);
    }
    EXPECT_EQ(four.failed, one.failed);
    EXPECT_EQ(four.failure, one.failure);
    EXPECT_EQ(four.unverified, one.unverified);
    EXPECT_EQ(four.end, one.end);
    EXPECT_EQ(four.bytes.size(), one.bytes.size());
    EXPECT_TRUE(four.bytes == one.bytes);
  }
}

TEST(ArchiveXzThreads, ThreadsAreTheCoresSharedAmongTheTests) {
  const struct {
    const char* cpus;
    int tests;  // in progress, the one asking among them
    size_t bytes;
    int threads;
  } cases[] = {
      {"6", 1, size_t{100} << 20, 6},    // one large file: every core
      {"6", 1, size_t{3} << 20, 3},      // a thread per MB of the file
      {"6", 1, 100 << 10, 1},            // a small file: one thread
      {"40", 1, size_t{100} << 20, 16},  // capped
      {"6", 2, size_t{100} << 20, 3},    // two tests share the cores
      {"6", 9, size_t{100} << 20, 1},    // more tests than cores
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cpus) + " CPUs, " + std::to_string(c.tests) +
                 " tests, " + std::to_string(c.bytes) + " bytes");
    const ScopedEnvironment cpus(qv::kWorkerCpusVariable, c.cpus);
    std::vector<std::unique_ptr<qv::ActiveTest>> in_progress;
    for (int i = 0; i < c.tests; ++i)
      in_progress.push_back(std::make_unique<qv::ActiveTest>());
    EXPECT_EQ(archive_check::XzThreads(c.bytes), c.threads);
  }
}

}  // namespace
}  // namespace qv::testing
