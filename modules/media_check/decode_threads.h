// How many threads a video decoder gets: the cores of the process shared
// among the tests in progress (common/core_share.h), with FFmpeg's cap.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_DECODE_THREADS_H_
#define QUORVEL_MODULES_MEDIA_CHECK_DECODE_THREADS_H_

#include <cstddef>

#include "common/core_share.h"

namespace media_check {

// FFmpeg's own limit for most video decoders; more threads only warn.
constexpr int kMaxDecodeThreads = 16;
// Each thread costs its start and a copy of the decoder's state, about
// half a millisecond: a file gets one thread per this many bytes, so that
// small files keep the speed of one thread.
constexpr size_t kBytesPerDecodeThread = size_t{1} << 20;

using qv::ActiveTest;
using qv::kWorkerCpusVariable;
using qv::UsableCores;

// The threads for a video decoder of a file of file_bytes opened while
// active tests (this one included) run on cores CPUs. setting is the
// DecodeThreads setting: 0 shares the cores (and gives a small file one
// thread), any other value is taken as it is; both are capped at
// kMaxDecodeThreads.
int DecodeThreadCount(int cores, int active, int setting, size_t file_bytes);

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_DECODE_THREADS_H_
