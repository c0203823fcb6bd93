// What the tests of the shipped modules share: the folder the build puts
// the modules in, their test files, the texts of findings by level, byte
// edits of a fixture, and a TOLogging that records what a check logs.
#ifndef QUORVEL_TESTS_MODULES_MODULE_TEST_SUPPORT_H_
#define QUORVEL_TESTS_MODULES_MODULE_TEST_SUPPORT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quorvel.h"
#include "quorvel_module_kit.h"
#include "support/public_api_support.h"

namespace qv::testing {

// The shipped modules as the build lays them out, seen from a test
// program's folder.
inline std::string ShippedModuleDir() {
  return std::filesystem::absolute("../lib/quorvel/modules")
      .make_preferred()
      .string();
}

// The bytes of a module's test file: name inside the folder dir.
inline std::string TestFileIn(const std::string& dir, const std::string& name) {
  return ReadFile(dir + "/" + name);
}

// The bytes of a std::string as a check takes them.
inline const uint8_t* BytesOf(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// The texts of the findings of one level, in order.
inline std::vector<std::string> TextsAt(
    const std::vector<quorvel::Finding>& findings,
    quorvel::Finding::Level level) {
  std::vector<std::string> texts;
  for (const quorvel::Finding& finding : findings) {
    if (finding.level == level) texts.push_back(finding.text);
  }
  return texts;
}

// The same of a check's result (anything that holds its findings).
template <typename Result>
std::vector<std::string> Texts(const Result& result,
                               quorvel::Finding::Level level) {
  return TextsAt(result.findings, level);
}
template <typename Result>
std::vector<std::string> Errors(const Result& result) {
  return TextsAt(result.findings, quorvel::Finding::kError);
}
template <typename Result>
std::vector<std::string> Warnings(const Result& result) {
  return TextsAt(result.findings, quorvel::Finding::kWarning);
}
template <typename Result>
std::vector<std::string> Notes(const Result& result) {
  return TextsAt(result.findings, quorvel::Finding::kNote);
}

// count bytes from a seeded generator: the same bytes on every run.
inline std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Numbers in a fixture's bytes, read and written in place.
inline uint32_t GetLe32(const std::string& bytes, size_t at) {
  return quorvel::ReadLe32(BytesOf(bytes) + at);
}
inline uint32_t GetBe32(const std::string& bytes, size_t at) {
  return quorvel::ReadBe32(BytesOf(bytes) + at);
}
inline void PutLe(std::string* bytes, size_t at, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
  }
}
inline void PutBe(std::string* bytes, size_t at, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    (*bytes)[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
  }
}

// The lines logged, each led by its kind: "M ", "W " or "E ".
class RecordingLog : public TOLogging {
 public:
  void SetTypeText(const char*, ...) override {}
  void SetDText(const char*, ...) override {}
  void SetVText(const char*, ...) override {}
  void LogMessage(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Add("M ", format, args);
    va_end(args);
  }
  void LogWarning(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Add("W ", format, args);
    va_end(args);
  }
  void LogError(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Add("E ", format, args);
    va_end(args);
  }
  std::vector<std::string> lines;

 private:
  void Add(const char* kind, const char* format, va_list args) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    lines.push_back(kind + std::string(text));
  }
};

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_MODULES_MODULE_TEST_SUPPORT_H_
