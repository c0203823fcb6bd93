// Quorvel module SDK: a small header-only base for test modules.
//
// A module derives from quorvel::Module, overrides Test (and Identify or
// Init where it needs them), and exports its factory with
// QUORVEL_EXPORT_MODULE(ClassName). The checker calls the object only
// through the slots of TestObject, which the SDK implements; Release deletes
// it. Build it with quorvel_add_module (cmake/QuorvelModule.cmake);
// examples/README.md walks through a complete module.
//
//   class MyCheck : public quorvel::Module {
//    public:
//     int32_t Test(const unsigned char* data, size_t length,
//                  TOLogging* log, TOConfig* config) override {
//       if (length == 0) {
//         log->LogError("empty file");
//         return quorvel::kProblemsFound;
//       }
//       return quorvel::kPassed;
//     }
//   };
//   QUORVEL_EXPORT_MODULE(MyCheck)
//
// length is the file's true length, also for files of 4 GiB and more: the
// slots carry 32 bits, so the SDK takes the full size from the file's
// information record when the slot holds its low half. The module exports
// the marker QuorvelModuleRevision (2) that tells the checker so; a module
// without it is never handed a file of 4 GiB or more. A module that reads
// archives may also hand their members to the host, which tests them with
// its other modules: QUORVEL_EXPORT_MODULE_MEMBER_WALK.
//
// The module kit (quorvel_module_kit.h, included here) holds what checks
// share: findings, their limit and their report, byte readers, Format. A
// std::bad_alloc that leaves Test is a failed test (kTestFailed), and one
// that leaves Identify recognises nothing: the slots catch it, so that no
// module lets it into the checker.
#ifndef QUORVEL_MODULE_H_
#define QUORVEL_MODULE_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include <cstdint>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>

#include "quorvel.h"
#include "quorvel_module_kit.h"

namespace quorvel {

// Results of Module::Identify.
enum IdentifyResult : int32_t {
  kIdentified = 0,
  kNotIdentified = 1,
};

// The interface revision that QUORVEL_EXPORT_MODULE declares: 2 is a module
// whose Test and Identify take the file's 64-bit length.
constexpr uint32_t kModuleRevision = 2;

// The longest refusal text kept, in bytes; a longer one is cut there.
constexpr size_t kMaxRefusalText = 511;

namespace internal {

// The latest refusal of this module library, "" before any. One buffer per
// library: a refused object is gone before the checker asks why. Hidden
// with the module's inline functions, so each module has its own.
inline char* RefusalText() {
  static char text[kMaxRefusalText + 1];
  return text;
}

}  // namespace internal

// Reads the settings of a module's section, checking each one: a key that
// is absent keeps the default in *value, an empty value is 0 (or off), and
// a value that does not parse leaves *value alone and is kept as the
// problem, for `return Refuse("%s", settings.problem().c_str())`.
class SettingReader {
 public:
  SettingReader(TOConfig* config, const char* section)
      : config_(config), section_(section) {}

  // Decimal digits with an optional sign; beyond the range of int32_t, the
  // nearest end of it.
  void WholeNumber(const char* key, int32_t* value) {
    std::string text;
    if (!Read(key, &text)) return;
    if (text.empty()) {
      *value = 0;
      return;
    }
    size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (at == text.size()) return Fail(key, text, "not a whole number");
    int64_t number = 0;
    for (; at < text.size(); ++at) {
      if (text[at] < '0' || text[at] > '9') {
        return Fail(key, text, "not a whole number");
      }
      if (number <= INT32_MAX) number = number * 10 + (text[at] - '0');
    }
    if (text[0] == '-') number = -number;
    *value = static_cast<int32_t>(number > INT32_MAX   ? INT32_MAX
                                  : number < INT32_MIN ? INT32_MIN
                                                       : number);
  }

  // A decimal number, with an optional fraction and exponent.
  void Number(const char* key, double* value) {
    std::string text;
    if (!Read(key, &text)) return;
    if (text.empty()) {
      *value = 0;
      return;
    }
    const size_t digits = text.find_first_of("0123456789");
    const bool plain =
        text.find_first_not_of("0123456789+-.eE") == std::string::npos;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double number = 0;
    in >> number;
    if (!plain || digits == std::string::npos || in.fail() ||
        in.peek() != std::char_traits<char>::eof()) {
      return Fail(key, text, "not a number");
    }
    *value = number;
  }

  // 1, y, yes, t, true, on for yes; 0, n, no, f, false, off for no.
  void Flag(const char* key, bool* value) {
    std::string text;
    if (!Read(key, &text)) return;
    std::string lower;
    for (char c : text) {
      lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                           : c);
    }
    for (const char* yes : {"1", "y", "yes", "t", "true", "on"}) {
      if (lower == yes) {
        *value = true;
        return;
      }
    }
    for (const char* no : {"", "0", "n", "no", "f", "false", "off"}) {
      if (lower == no) {
        *value = false;
        return;
      }
    }
    Fail(key, text, "neither on nor off (1/0, yes/no, true/false, on/off)");
  }

  // "[SECTION] KEY = VALUE: what is wrong" for the first setting that did
  // not parse; "" while all did.
  const std::string& problem() const { return problem_; }

 private:
  // The value without the spaces around it; false when the key is absent.
  bool Read(const char* key, std::string* text) {
    if (config_ == nullptr || config_->HasKey(key) == 0) return false;
    const char* raw = config_->GetString(key, "");
    *text = raw == nullptr ? "" : raw;
    const size_t first = text->find_first_not_of(" \t");
    const size_t last = text->find_last_not_of(" \t");
    *text =
        first == std::string::npos ? "" : text->substr(first, last - first + 1);
    return true;
  }

  void Fail(const char* key, const std::string& text, const char* what) {
    if (!problem_.empty()) return;
    problem_ = "[" + section_ + "] " + key + " = " + text + ": " + what;
  }

  TOConfig* config_;
  std::string section_;
  std::string problem_;
};

class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  virtual int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
                       TOConfig* config) = 0;
  // Recognises nothing unless overridden.
  virtual int32_t Identify(const unsigned char*, size_t, TOLogging*,
                           TOConfig*) {
    return kNotIdentified;
  }
  // Ready unless overridden. An Init that refuses (returns 0) gets no
  // further call, Release included, so it frees the object itself:
  // `return Refuse("...");` (or `delete this; return 0;`).
  virtual int32_t Init(TOConfig*) { return 1; }

 protected:
  // Refuses Init with a reason, printf-style, that the checker shows in its
  // failure detail; cut at kMaxRefusalText bytes. It frees this object and
  // returns 0, so `return Refuse(...)` must be the last thing Init does.
  [[gnu::format(printf, 2, 3)]] int32_t Refuse(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(internal::RefusalText(), kMaxRefusalText + 1, format, arguments);
    va_end(arguments);
    delete this;
    return 0;
  }

  // Deleted only through Release (or by a refusing Init).
  virtual ~Module() = default;
};

namespace internal {

// The length the checker means: the slot's 32 bits, or the record's 64-bit
// size when the slot holds that size's low half. The checker hands such a
// record only with the bytes it describes.
inline size_t FullLength(uint32_t slot_length, TOConfig* config) {
  if (sizeof(size_t) < sizeof(uint64_t) || config == nullptr) {
    return slot_length;
  }
  const _TO_FILE_INFORMATION* info = config->GetFileInfo();
  if (info == nullptr || info->nFileSizeHigh == 0 ||
      info->nFileSizeLow != slot_length) {
    return slot_length;
  }
  return static_cast<size_t>((uint64_t{info->nFileSizeHigh} << 32) |
                             info->nFileSizeLow);
}

// The TestObject slots around a module class. The module's own class does
// not derive from TestObject, so its Test(size_t) hides no 32-bit slot.
template <class ModuleClass>
class ModuleObject final : public TestObject, public ModuleClass {
  static_assert(std::is_base_of<Module, ModuleClass>::value,
                "a module class derives from quorvel::Module");
  static_assert(!std::is_final<ModuleClass>::value,
                "the SDK derives from the module class: it must not be final");

 public:
  using ModuleClass::Identify;
  using ModuleClass::Test;

  void ReservedSlot0() override {}
  void ReservedSlot1() override {}
  int32_t Identify(const unsigned char* data, uint32_t length,
                   TOLogging* logging, TOConfig* config) override {
    try {
      return ModuleClass::Identify(data, FullLength(length, config), logging,
                                   config);
    } catch (const std::bad_alloc&) {
      return kNotIdentified;
    }
  }
  int32_t Test(const unsigned char* data, uint32_t length, TOLogging* logging,
               TOConfig* config) override {
    try {
      return ModuleClass::Test(data, FullLength(length, config), logging,
                               config);
    } catch (const std::bad_alloc&) {
      return kTestFailed;
    }
  }
  int32_t Init(TOConfig* config) override {
    // A refusal of an earlier object must not explain this one's.
    internal::RefusalText()[0] = '\0';
    return ModuleClass::Init(config);
  }
  int32_t Release() override {
    delete this;
    return 0;
  }
};

}  // namespace internal

// A new object of the module class behind its TestObject slots, for a
// factory of one's own; QUORVEL_EXPORT_MODULE uses it.
template <class ModuleClass>
TestObject* NewTestObject() {
  return new internal::ModuleObject<ModuleClass>();
}

}  // namespace quorvel

// Exports the revision marker of a module that reads 64-bit lengths.
#define QUORVEL_EXPORT_MODULE_REVISION()                             \
  extern "C" QV_MODULE_EXPORT const uint32_t QuorvelModuleRevision = \
      quorvel::kModuleRevision;

// Exports QuorvelModuleInitError, which gives the checker the text of the
// latest Refuse when Init returns 0.
#define QUORVEL_EXPORT_MODULE_INIT_ERROR()                               \
  extern "C" QV_MODULE_EXPORT const char* QuorvelModuleInitError(void) { \
    return quorvel::internal::RefusalText();                             \
  }

// Exports QuorvelModuleVersion, the module's version text with those of the
// libraries it uses ("ZipCheck 1.0 (zlib 1.3)"), which hosts show. The
// expression gives a const char* that lives as long as the module; an
// exception from it gives "".
#define QUORVEL_EXPORT_MODULE_VERSION(expression)                      \
  extern "C" QV_MODULE_EXPORT const char* QuorvelModuleVersion(void) { \
    try {                                                              \
      return (expression);                                             \
    } catch (...) {                                                    \
      return "";                                                       \
    }                                                                  \
  }

// Exports QuorvelModuleTestMembers for a module class that walks the members
// of archives. The class defines
//   int32_t TestMembers(const unsigned char* data, size_t length,
//                       TOLogging* log, TOConfig* config,
//                       const QV_MEMBER_WALK& walk);
// which does Test's work and hands each member to walk.visitor on the way
// (with walk.context). The checker calls it instead of Test while the host
// has set a member walk (QVSetMemberWalk); the object is the one that the
// factory of QUORVEL_EXPORT_MODULE(ClassName) made. The same object may be
// called again during a visit, for a member. A std::bad_alloc is a failed
// test, as in Test.
#define QUORVEL_EXPORT_MODULE_MEMBER_WALK(ClassName)                          \
  extern "C" QV_MODULE_EXPORT int32_t QuorvelModuleTestMembers(               \
      TestObject* object, const unsigned char* data, uint64_t length,         \
      TOLogging* logging, TOConfig* config, const QV_MEMBER_WALK* walk) {     \
    if (object == nullptr || walk == nullptr ||                               \
        static_cast<uint64_t>(static_cast<size_t>(length)) != length) {       \
      return quorvel::kTestFailed;                                            \
    }                                                                         \
    try {                                                                     \
      return static_cast<quorvel::internal::ModuleObject<ClassName>*>(object) \
          ->TestMembers(data, static_cast<size_t>(length), logging, config,   \
                        *walk);                                               \
    } catch (const std::bad_alloc&) {                                         \
      return quorvel::kTestFailed;                                            \
    }                                                                         \
  }

// Defines the exported TestObjectFactory that creates one ClassName, and the
// revision marker and the refusal text. An exception from the constructor (or
// from new) must not cross into the checker, which may use another runtime: the
// factory then returns null, which the checker reports as a failed factory.
#define QUORVEL_EXPORT_MODULE(ClassName)                            \
  QUORVEL_EXPORT_MODULE_REVISION()                                  \
  QUORVEL_EXPORT_MODULE_INIT_ERROR()                                \
  extern "C" QV_MODULE_EXPORT TestObject* TestObjectFactory(void) { \
    try {                                                           \
      return quorvel::NewTestObject<ClassName>();                   \
    } catch (...) {                                                 \
      return nullptr;                                               \
    }                                                               \
  }

#endif  // QUORVEL_MODULE_H_
