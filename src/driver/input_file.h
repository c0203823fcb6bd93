// A file named by path, opened read-only and mapped whole for one test or
// identification call. Closed on every way out of that call.
//
// A file that shrinks while it is mapped: on POSIX another process (or the
// module itself) can truncate it under the view, and a read of a page that
// now lies wholly past the end raises SIGBUS in the reading thread; bytes of
// the last partial page read as zeros. The default action kills the process.
// The checker does not catch the signal: a handler cannot resume the module
// safely. A host that tests files which may change under it runs each test
// in a process of its own. (Windows refuses to truncate a mapped file.)
#ifndef QUORVEL_DRIVER_INPUT_FILE_H_
#define QUORVEL_DRIVER_INPUT_FILE_H_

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
  size_t length() const { return mapping_.length(); }
  const _TO_FILE_INFORMATION& info() const { return mapping_.info(); }

 private:
  platform::MappedFile mapping_;
};

}  // namespace qv

#endif  // QUORVEL_DRIVER_INPUT_FILE_H_
