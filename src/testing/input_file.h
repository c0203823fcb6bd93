// A file named by path, opened read-only and mapped whole for one test or
// identification call. Closed on every way out of that call.
#ifndef QUORVEL_TESTING_INPUT_FILE_H_
#define QUORVEL_TESTING_INPUT_FILE_H_

#include <cstdint>

#include "platform/platform.h"
#include "quorvel.h"

namespace qv {

class CInputFile {
 public:
  // 1 when open, described and mapped; 0 with the last-error text "Failed to
  // open input file" and the thread's code of the failed step.
  int Open(const char* path);
  void Close() { mapping_.Close(); }

  const unsigned char* data() const { return mapping_.data(); }
  uint32_t length() const { return mapping_.length(); }
  const _TO_FILE_INFORMATION& info() const { return mapping_.info(); }

 private:
  platform::MappedFile mapping_;
};

}  // namespace qv

#endif  // QUORVEL_TESTING_INPUT_FILE_H_
