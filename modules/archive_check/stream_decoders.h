// Decoders of our own for the compressed streams whose end and checksum
// libarchive's filters do not take care of: gzip (libarchive never compares
// the trailer's CRC and length), xz and zstd (data behind the last stream
// makes libarchive fail the whole stream instead of stopping at its end).
// Each decodes from memory block by block, verifies every checksum the
// stream carries and knows where the compressed data ended.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_STREAM_DECODERS_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_STREAM_DECODERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace archive_check {

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // "gzip", "xz", "zstd".
  virtual const char* name() const = 0;
  // The next block of decompressed data (valid until the next call): its
  // length, 0 at the end of the last stream, -1 when the data does not
  // decode (then failure() says why, with the byte).
  virtual ptrdiff_t Read(const void** block) = 0;
  const std::string& failure() const { return failure_; }
  // What the decoder could not verify although the data decodes (an xz
  // check type liblzma does not know), one line each.
  const std::vector<std::string>& unverified() const { return unverified_; }
  // Bytes of input that belong to the compressed streams, once Read
  // returned 0. Zero padding the format allows counts as part of them.
  uint64_t end() const { return end_; }
  // Bytes of input the decoder has read past so far.
  uint64_t consumed() const { return consumed_; }

 protected:
  std::string failure_;
  std::vector<std::string> unverified_;
  uint64_t end_ = 0;
  uint64_t consumed_ = 0;
};

// The threads for the xz streams of a file of length bytes: the cores of
// the process shared among the module's tests in progress.
int XzThreads(size_t length);

// A decoder for data that starts like one of these streams, or null; xz
// streams decode on xz_threads threads.
std::unique_ptr<StreamDecoder> NewStreamDecoder(const uint8_t* data,
                                                size_t length, int xz_threads);

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_STREAM_DECODERS_H_
