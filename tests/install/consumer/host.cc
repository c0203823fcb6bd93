// A host program: creates a checker from the configuration file named first
// on the command line, tests the files named after it, and prints each
// report line with its kind, then the counters.
#include <cstdio>
#include <memory>

#include "quorvel.h"

namespace {

class PrintingWriter : public TOLogWriter {
 public:
  int32_t Write(int32_t kind, const char* text) override {
    std::printf("%d %s\n", static_cast<int>(kind), text);
    return 1;
  }
};

struct CheckerDeleter {
  void operator()(void* checker) const { QVDelete(checker); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CONFIG [FILE...]\n", argv[0]);
    return 2;
  }
  // Declared first, so that it outlives the checker that writes to it.
  PrintingWriter writer;
  std::unique_ptr<void, CheckerDeleter> checker(QVCreate(argv[1]));
  if (!checker) {
    std::fprintf(stderr, "QVCreate: %s (code %lu)\n", QVGetLastError(),
                 QVGetLastErrorCode());
    return 1;
  }
  if (QVSetOutputWriter(checker.get(), &writer) == 0 ||
      QVWriteHeader(checker.get()) == 0) {
    std::fprintf(stderr, "report: %s\n", QVGetLastError());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (QVTestFile(checker.get(), argv[i]) == 0) {
      std::fprintf(stderr, "%s: %s\n", argv[i], QVGetLastError());
      return 1;
    }
  }
  QVWriteFooter(checker.get());
  std::printf("files=%lu errors=%lu warnings=%lu\n",
              QVGetFileCount(checker.get()), QVGetErrorCount(checker.get()),
              QVGetWarningCount(checker.get()));
  return 0;
}
