// Test helpers for the checking code of media modules run without a
// checker: what they log, and what reaches standard error meanwhile.
#ifndef QUORVEL_TESTS_MODULES_MODULE_LOG_SUPPORT_H_
#define QUORVEL_TESTS_MODULES_MODULE_LOG_SUPPORT_H_

#include <unistd.h>

#include <cstdio>
#include <string>

#include "modules/module_test_support.h"

namespace qv::testing {

// What is written on file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    Finish();
    std::fclose(file_);
  }
  std::string Finish() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
      text.append(buffer, count);
    }
    return text;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_MODULES_MODULE_LOG_SUPPORT_H_
