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
// without it is never handed a file of 4 GiB or more.
#ifndef QUORVEL_MODULE_H_
#define QUORVEL_MODULE_H_

#include <stddef.h>

#include <type_traits>

#include "quorvel.h"

namespace quorvel {

// Results of Module::Test.
enum TestResult : int32_t {
  kPassed = 0,
  kProblemsFound = 1,
  kTestFailed = 2,
};

// Results of Module::Identify.
enum IdentifyResult : int32_t {
  kIdentified = 0,
  kNotIdentified = 1,
};

// The interface revision that QUORVEL_EXPORT_MODULE declares: 2 is a module
// whose Test and Identify take the file's 64-bit length.
constexpr uint32_t kModuleRevision = 2;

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
  // `delete this; return 0;`.
  virtual int32_t Init(TOConfig*) { return 1; }

 protected:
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
    return ModuleClass::Identify(data, FullLength(length, config), logging,
                                 config);
  }
  int32_t Test(const unsigned char* data, uint32_t length, TOLogging* logging,
               TOConfig* config) override {
    return ModuleClass::Test(data, FullLength(length, config), logging, config);
  }
  int32_t Init(TOConfig* config) override { return ModuleClass::Init(config); }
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

// Defines the exported TestObjectFactory that creates one ClassName, and the
// revision marker. An exception from the constructor (or from new) must not
// cross into the checker, which may use another runtime: the factory then
// returns null, which the checker reports as a failed factory.
#define QUORVEL_EXPORT_MODULE(ClassName)                            \
  QUORVEL_EXPORT_MODULE_REVISION()                                  \
  extern "C" QV_MODULE_EXPORT TestObject* TestObjectFactory(void) { \
    try {                                                           \
      return quorvel::NewTestObject<ClassName>();                   \
    } catch (...) {                                                 \
      return nullptr;                                               \
    }                                                               \
  }

#endif  // QUORVEL_MODULE_H_
