// TextCheck: an example test module. It flags NUL bytes in a text file as an
// error and lines longer than a configured limit as warnings.
//
// Settings of its section (named after the module, e.g. [TextCheck]):
//   MaxLineLength  longest line allowed, line end not counted (default 120)
//   MaxWarnings    long lines reported one by one (default 10); the rest are
//                  summed up in one line
#include <cstring>

#include "quorvel_module.h"

namespace {

class TextCheck : public quorvel::Module {
 public:
  // Each object serves one checker, whose configuration stays as it is:
  // the settings are read once.
  int32_t Init(TOConfig* config) override {
    max_line_length_ = config->GetInteger("MaxLineLength", 120);
    max_warnings_ = config->GetInteger("MaxWarnings", 10);
    return 1;
  }

  // Answers "Text" when the first kilobyte holds no NUL byte.
  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig*) override {
    const size_t probe = length < 1024 ? length : 1024;
    if (probe == 0 || std::memchr(data, 0, probe) != nullptr)
      return quorvel::kNotIdentified;
    log->SetTypeText("Text");
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig*) override {
    size_t nul_count = 0;
    size_t first_nul = 0;
    size_t line_number = 1;
    size_t line_length = 0;
    int32_t long_lines = 0;
    auto end_line = [&] {
      if (max_line_length_ >= 0 &&
          line_length > static_cast<size_t>(max_line_length_)) {
        if (long_lines < max_warnings_) {
          // The module's values go in as arguments, never as the format.
          log->LogWarning("line %zu is %zu characters long (limit %d)",
                          line_number, line_length, max_line_length_);
        }
        ++long_lines;
      }
      ++line_number;
      line_length = 0;
    };
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = data[i];
      if (c == 0 && nul_count++ == 0) first_nul = i;
      if (c == '\n') {
        end_line();
      } else if (c != '\r') {
        ++line_length;
      }
    }
    if (line_length > 0) end_line();
    const size_t lines = line_number - 1;

    if (long_lines > max_warnings_ && max_warnings_ >= 0) {
      log->LogWarning("... %d more long lines", long_lines - max_warnings_);
    }
    if (nul_count > 0) {
      log->LogError("%zu NUL byte(s), the first at offset %zu", nul_count,
                    first_nul);
    }
    log->SetTypeText("Text");
    log->SetVText("%zu lines", lines);
    return nul_count > 0 || long_lines > 0 ? quorvel::kProblemsFound
                                           : quorvel::kPassed;
  }

 private:
  int32_t max_line_length_ = 120;
  int32_t max_warnings_ = 10;
};

}  // namespace

QUORVEL_EXPORT_MODULE(TextCheck)
