// A minimal test module: a file passes when it starts with the text of the
// Magic setting in the module's own section ("OK" when unset).
#include <cstring>

#include "quorvel_module.h"

class TinyCheck : public quorvel::Module {
 public:
  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig* config) override {
    const char* magic = config->GetString("Magic", "OK");
    const size_t magic_length = std::strlen(magic);
    if (length < magic_length || std::memcmp(data, magic, magic_length) != 0) {
      log->LogError("does not start with %s", magic);
      return quorvel::kProblemsFound;
    }
    return quorvel::kPassed;
  }
};

QUORVEL_EXPORT_MODULE(TinyCheck)
