#include "stream_decoders.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/core_share.h"

namespace archive_check {
namespace {

constexpr size_t kBlockSize = 256 * 1024;

// A thread decodes xz blocks for this many bytes of the file at least: a
// small file keeps the decoder on one thread, which starts no other.
constexpr uint64_t kXzBytesPerThread = uint64_t{1} << 20;
constexpr int kMaxXzThreads = 16;
// The memory the threads of one xz stream may take, their blocks' input
// and output buffers and dictionaries together: enough for fifteen threads
// on the blocks of xz -T0 at its default level (24 MiB), where xz -T0
// itself takes a quarter of the machine's memory, a GB on a large file.
constexpr uint64_t kXzThreadedMemory = uint64_t{768} << 20;

bool StartsWith(const uint8_t* data, size_t length, const uint8_t* magic,
                size_t magic_length) {
  return length >= magic_length && std::memcmp(data, magic, magic_length) == 0;
}

const uint8_t kGzipMagic[] = {0x1f, 0x8b};
const uint8_t kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
const uint8_t kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};

std::string At(uint64_t offset) { return " at byte " + std::to_string(offset); }

// gzip members one after the other; zlib compares each trailer's CRC-32 and
// length with what it decoded. Zero bytes behind the last member are the
// padding some writers add.
class GzipDecoder : public StreamDecoder {
 public:
  GzipDecoder(const uint8_t* data, size_t length)
      : data_(data), length_(length), out_(kBlockSize) {
    std::memset(&stream_, 0, sizeof stream_);
    ready_ = inflateInit2(&stream_, 15 + 16) == Z_OK;
    stream_.next_in = const_cast<Bytef*>(data_);
    stream_.avail_in = static_cast<uInt>(std::min<size_t>(length_, UINT32_MAX));
  }
  ~GzipDecoder() override {
    if (ready_) inflateEnd(&stream_);
  }
  const char* name() const override { return "gzip"; }

  ptrdiff_t Read(const void** block) override {
    if (!ready_) {
      failure_ = "out of memory";
      return -1;
    }
    while (!done_) {
      Refill();
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const size_t produced = out_.size() - stream_.avail_out;
      const uint64_t position = Position();
      consumed_ = position;
      if (status == Z_STREAM_END) {
        NextMember(position);
      } else if (status == Z_BUF_ERROR && produced == 0) {
        failure_ = "the stream is cut short" + At(length_) +
                   " (no end of the compressed data, or no CRC trailer)";
        return -1;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        failure_ = Describe(status) + At(position);
        return -1;
      }
      if (produced > 0) {
        *block = out_.data();
        return static_cast<ptrdiff_t>(produced);
      }
    }
    return 0;
  }

 private:
  uint64_t Position() const { return consumed_before_ + stream_.total_in; }

  // The next member, or the end: zero padding belongs to the stream, other
  // bytes are data behind it.
  void NextMember(uint64_t position) {
    size_t next = position;
    if (next + 1 < length_ && data_[next] == 0x1f && data_[next + 1] == 0x8b) {
      inflateReset(&stream_);
      consumed_before_ = next;
      stream_.next_in = const_cast<Bytef*>(data_ + next);
      stream_.avail_in =
          static_cast<uInt>(std::min<size_t>(length_ - next, UINT32_MAX));
      return;
    }
    while (next < length_ && data_[next] == 0) ++next;
    end_ = next;
    done_ = true;
  }

  // zlib counts avail_in in 32 bits: files past 4 GiB are fed in parts.
  void Refill() {
    if (stream_.avail_in > 0) return;
    const size_t offset = static_cast<size_t>(stream_.next_in - data_);
    if (offset >= length_) return;
    stream_.avail_in =
        static_cast<uInt>(std::min<size_t>(length_ - offset, UINT32_MAX));
  }

  std::string Describe(int status) const {
    if (status == Z_DATA_ERROR) {
      const std::string text = stream_.msg != nullptr ? stream_.msg : "";
      if (text.find("check") != std::string::npos)
        return "CRC mismatch: the data is damaged";
      if (text.find("length") != std::string::npos)
        return "the trailer's length does not match the data";
      return "the data does not decode (" + text + ")";
    }
    return "the decoder failed (" + std::to_string(status) + ")";
  }

  const uint8_t* data_;
  size_t length_;
  std::vector<Bytef> out_;
  z_stream stream_;
  bool ready_ = false;
  bool done_ = false;
  uint64_t consumed_before_ = 0;
};

// xz streams one after the other, each with its stream padding (zero bytes
// in fours); liblzma verifies the checks of every block and the index.
// With more than one thread, the blocks of a stream that records their
// sizes decode side by side. When a threaded decoder fails, the stream is
// decoded again on one thread up to the bytes already handed out and on to
// the failure, so that what a damaged stream says (the byte of the damage,
// an unknown check) does not depend on the threads.
class XzDecoder : public StreamDecoder {
 public:
  XzDecoder(const uint8_t* data, size_t length, int threads)
      : data_(data), length_(length), threads_(threads), out_(kBlockSize) {
    Start(0, threads_);
  }
  ~XzDecoder() override { lzma_end(&stream_); }
  const char* name() const override { return "xz"; }

  ptrdiff_t Read(const void** block) override {
    while (!done_) {
      if (!ready_) {
        failure_ = "out of memory";
        return -1;
      }
      stream_.next_out = out_.data();
      stream_.avail_out = out_.size();
      const uint64_t handed_out = stream_.total_out;
      const lzma_ret status = lzma_code(&stream_, LZMA_FINISH);
      size_t produced = out_.size() - stream_.avail_out;
      const uint64_t position = start_ + stream_.total_in;
      consumed_ = position;
      if (threaded_ && status != LZMA_OK && status != LZMA_STREAM_END) {
        Start(start_, 1);
        replay_ = handed_out;
        continue;
      }
      const size_t replayed =
          static_cast<size_t>(std::min<uint64_t>(replay_, produced));
      replay_ -= replayed;
      produced -= replayed;
      if (status == LZMA_STREAM_END) {
        if (!NextStream(position)) return -1;
      } else if (status == LZMA_UNSUPPORTED_CHECK) {
        // liblzma goes on decoding; only the check is left out, as xz
        // itself warns.
        unverified_.push_back(
            "the xz stream" + At(start_) + " has check type " +
            std::to_string(lzma_get_check(&stream_)) +
            ", which the decoder cannot verify: its data decodes but is not "
            "checked");
      } else if (status != LZMA_OK) {
        failure_ = Describe(status, position);
        return -1;
      }
      if (produced > 0) {
        *block = out_.data() + replayed;
        return static_cast<ptrdiff_t>(produced);
      }
    }
    return 0;
  }

 private:
  void Start(size_t offset, int threads) {
    lzma_end(&stream_);
    stream_ = LZMA_STREAM_INIT;
    threaded_ = threads > 1;
    if (threaded_) {
      lzma_mt options{};
      options.flags = LZMA_TELL_UNSUPPORTED_CHECK;
      options.threads = static_cast<uint32_t>(threads);
      // Past this the decoder uses fewer threads, down to one; it never
      // refuses a stream for its memory.
      options.memlimit_threading = kXzThreadedMemory;
      options.memlimit_stop = UINT64_MAX;
      ready_ = lzma_stream_decoder_mt(&stream_, &options) == LZMA_OK;
    } else {
      ready_ = lzma_stream_decoder(&stream_, UINT64_MAX,
                                   LZMA_TELL_UNSUPPORTED_CHECK) == LZMA_OK;
    }
    start_ = offset;
    stream_.next_in = data_ + offset;
    stream_.avail_in = length_ - offset;
  }

  // Behind a stream: its padding, then the next stream or the end. Padding
  // that is not a multiple of four bytes and a next stream whose header is
  // damaged are errors, as xz says; other data is data behind the end.
  // False on an error.
  bool NextStream(uint64_t position) {
    size_t zeros = 0;
    while (position + zeros < length_ && data_[position + zeros] == 0) ++zeros;
    const size_t next = position + zeros;
    const bool another =
        StartsWith(data_ + next, length_ - next, kXzMagic, sizeof kXzMagic);
    if (zeros % 4 != 0 && (another || next == length_)) {
      failure_ = "the stream padding" + At(position) + " is " +
                 std::to_string(zeros) +
                 " zero bytes, not a multiple of four: the data is damaged";
      return false;
    }
    if (another) {
      Start(next, threads_);
      return true;
    }
    if (next < length_ &&
        LooksLikeDamagedStream(data_ + next, length_ - next)) {
      failure_ = "the next xz stream" + At(next) +
                 " does not decode: its stream header is damaged";
      return false;
    }
    end_ = position + zeros / 4 * 4;
    done_ = true;
    return true;
  }

  // Data behind a stream that is another stream with a damaged header: most
  // of the magic bytes in place, or a stream footer whose CRC-32 holds at
  // the end of the file.
  static bool LooksLikeDamagedStream(const uint8_t* data, size_t length) {
    size_t matching = 0;
    for (size_t i = 0; i < sizeof kXzMagic && i < length; ++i)
      matching += data[i] == kXzMagic[i];
    if (matching >= 4) return true;
    while (length >= 16 && std::memcmp(data + length - 4, "\0\0\0\0", 4) == 0)
      length -= 4;
    if (length < 12 + 12) return false;
    const uint8_t* footer = data + length - 12;
    if (footer[10] != 'Y' || footer[11] != 'Z') return false;
    const uint32_t stated = static_cast<uint32_t>(footer[0]) |
                            static_cast<uint32_t>(footer[1]) << 8 |
                            static_cast<uint32_t>(footer[2]) << 16 |
                            static_cast<uint32_t>(footer[3]) << 24;
    return lzma_crc32(footer + 4, 6, 0) == stated;
  }

  std::string Describe(lzma_ret status, uint64_t position) const {
    switch (status) {
      case LZMA_BUF_ERROR:
        return "the stream is cut short" + At(length_);
      case LZMA_DATA_ERROR:
        return "the data does not decode" + At(position);
      case LZMA_FORMAT_ERROR:
        return "the stream header does not parse" + At(position);
      case LZMA_OPTIONS_ERROR:
        return "the stream uses options the decoder does not support" +
               At(position);
      case LZMA_MEM_ERROR:
        return "out of memory";
      default:
        return "the decoder failed" + At(position);
    }
  }

  const uint8_t* data_;
  size_t length_;
  const int threads_;
  std::vector<uint8_t> out_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool threaded_ = false;
  // Bytes of the stream a threaded decoder handed out before it failed,
  // which the decoder on one thread leaves out.
  uint64_t replay_ = 0;
  bool ready_ = false;
  bool done_ = false;
  size_t start_ = 0;
};

// zstd frames one after the other (skippable frames included); the library
// verifies each frame's checksum when it carries one.
class ZstdDecoder : public StreamDecoder {
 public:
  ZstdDecoder(const uint8_t* data, size_t length)
      : length_(length), out_(kBlockSize), stream_(ZSTD_createDStream()) {
    input_ = {data, length, 0};
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  const char* name() const override { return "zstd"; }

  ptrdiff_t Read(const void** block) override {
    if (stream_ == nullptr) {
      failure_ = "out of memory";
      return -1;
    }
    while (!done_) {
      ZSTD_outBuffer output = {out_.data(), out_.size(), 0};
      const size_t status = ZSTD_decompressStream(stream_, &output, &input_);
      consumed_ = input_.pos;
      if (ZSTD_isError(status)) {
        failure_ =
            std::string(ZSTD_getErrorCode(status) == ZSTD_error_checksum_wrong
                            ? "checksum mismatch: the data is damaged"
                            : "the data does not decode") +
            At(input_.pos) + " (" + ZSTD_getErrorName(status) + ")";
        return -1;
      }
      if (status == 0) {
        NextFrame();
      } else if (input_.pos == input_.size && output.pos < output.size) {
        failure_ = "the stream is cut short" + At(length_);
        return -1;
      }
      if (output.pos > 0) {
        *block = out_.data();
        return static_cast<ptrdiff_t>(output.pos);
      }
    }
    return 0;
  }

 private:
  void NextFrame() {
    const auto* data = static_cast<const uint8_t*>(input_.src);
    const size_t next = input_.pos;
    const bool skippable = length_ - next >= 4 && (data[next] & 0xf0) == 0x50 &&
                           data[next + 1] == 0x2a && data[next + 2] == 0x4d &&
                           data[next + 3] == 0x18;
    if (skippable ||
        StartsWith(data + next, length_ - next, kZstdMagic, sizeof kZstdMagic))
      return;
    end_ = next;
    done_ = true;
  }

  size_t length_;
  std::vector<uint8_t> out_;
  ZSTD_DStream* stream_;
  ZSTD_inBuffer input_;
  bool done_ = false;
};

}  // namespace

int XzThreads(size_t length) {
  return qv::CoreShare(qv::UsableCores(), qv::ActiveTest::count(), 0, length,
                       kXzBytesPerThread, kMaxXzThreads);
}

std::unique_ptr<StreamDecoder> NewStreamDecoder(const uint8_t* data,
                                                size_t length, int xz_threads) {
  if (StartsWith(data, length, kGzipMagic, sizeof kGzipMagic))
    return std::make_unique<GzipDecoder>(data, length);
  if (StartsWith(data, length, kXzMagic, sizeof kXzMagic))
    return std::make_unique<XzDecoder>(data, length, xz_threads);
  if (StartsWith(data, length, kZstdMagic, sizeof kZstdMagic))
    return std::make_unique<ZstdDecoder>(data, length);
  return nullptr;
}

}  // namespace archive_check
