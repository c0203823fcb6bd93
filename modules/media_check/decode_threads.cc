/*
 * Passes the video decoders' limits, 1 MiB per thread and 16 threads, to CoreShare.
 */
#include "decode_threads.h"

namespace media_check {

int DecodeThreadCount(int cores, int active, int setting, size_t file_bytes) {
  return qv::CoreShare(cores, active, setting, file_bytes,
                       kBytesPerDecodeThread, kMaxDecodeThreads);
}

}  // namespace media_check
