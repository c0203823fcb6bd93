// How many threads a video decoder gets. MediaCheck shares the CPUs of its
// process among the tests in progress: one test alone decodes on every
// core, many tests side by side keep one thread each.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_DECODE_THREADS_H_
#define QUORVEL_MODULES_MEDIA_CHECK_DECODE_THREADS_H_

#include <cstddef>

namespace media_check {

// FFmpeg's own limit for most video decoders; more threads only warn.
constexpr int kMaxDecodeThreads = 16;
// Each thread costs its start and a copy of the decoder's state, about
// half a millisecond: a file gets one thread per this many bytes, so that
// small files keep the speed of one thread.
constexpr size_t kBytesPerDecodeThread = size_t{1} << 20;

// The environment variable that names how many CPUs MediaCheck's decoders
// may use in this process; the program sets it for its worker processes.
constexpr const char* kWorkerCpusVariable = "QUORVEL_WORKER_CPUS";

// The threads for a video decoder of a file of file_bytes opened while
// active tests (this one included) run on cores CPUs. setting is the
// DecodeThreads setting: 0 shares the cores (and gives a small file one
// thread), any other value is taken as it is; both are capped at
// kMaxDecodeThreads.
int DecodeThreadCount(int cores, int active, int setting, size_t file_bytes);

// The CPUs this process may use: the worker variable when it holds a
// positive number, else the CPUs of the process's affinity mask, else the
// machine's.
int UsableCores();

// Counts the tests in progress in the process, across all checkers.
class ActiveTest {
 public:
  ActiveTest();
  ~ActiveTest();
  ActiveTest(const ActiveTest&) = delete;
  ActiveTest& operator=(const ActiveTest&) = delete;

  static int count();
};

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_DECODE_THREADS_H_
