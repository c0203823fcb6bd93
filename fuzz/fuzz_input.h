// Shared by the fuzz targets: the input cut into zero-terminated fields, and
// a check that stops the run with a message when an invariant fails.
#ifndef QUORVEL_FUZZ_FUZZ_INPUT_H_
#define QUORVEL_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::fuzz {

// Hands out the input piece by piece: each field runs up to the next zero
// byte; past the end every field is empty.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  std::string Next() {
    std::string field;
    while (position_ < size_ && data_[position_] != '\0') {
      field.push_back(data_[position_++]);
    }
    if (position_ < size_) ++position_;  // the zero that ended the field
    return field;
  }

  // The rest of the input as it is, zero bytes included.
  std::string Rest() {
    std::string rest(data_ + position_, size_ - position_);
    position_ = size_;
    return rest;
  }

 private:
  const char* data_;
  size_t size_;
  size_t position_ = 0;
};

[[noreturn]] inline void Fail(const char* condition, const char* file,
                              int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace qv::fuzz

#define QV_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::qv::fuzz::Fail(#condition, __FILE__, __LINE__))

#endif  // QUORVEL_FUZZ_FUZZ_INPUT_H_
