// A test module that passes every file without reading it, so that what a
// test call costs beyond it is the checker's own work.
#include "quorvel_module.h"

namespace {

class NullModule : public quorvel::Module {
 public:
  int32_t Test(const unsigned char*, size_t, TOLogging*, TOConfig*) override {
    return quorvel::kPassed;
  }
};

}  // namespace

QUORVEL_EXPORT_MODULE(NullModule)
