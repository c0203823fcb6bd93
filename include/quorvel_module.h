// Quorvel module SDK: a small header-only base for test modules.
//
// A module derives from quorvel::Module, overrides Test (and Identify or
// Init where it needs them), and exports its factory with
// QUORVEL_EXPORT_MODULE(ClassName). The checker calls the object only
// through the slots of TestObject; Release deletes it. Build it with
// quorvel_add_module (cmake/QuorvelModule.cmake); examples/README.md walks
// through a complete module.
//
//   class MyCheck : public quorvel::Module {
//    public:
//     int32_t Test(const unsigned char* data, uint32_t length,
//                  TOLogging* log, TOConfig* config) override {
//       if (length == 0) {
//         log->LogError("empty file");
//         return quorvel::kProblemsFound;
//       }
//       return quorvel::kPassed;
//     }
//   };
//   QUORVEL_EXPORT_MODULE(MyCheck)
#ifndef QUORVEL_MODULE_H_
#define QUORVEL_MODULE_H_

#include "quorvel.h"

namespace quorvel {

// Results of TestObject::Test.
enum TestResult : int32_t {
  kPassed = 0,
  kProblemsFound = 1,
  kTestFailed = 2,
};

// Results of TestObject::Identify.
enum IdentifyResult : int32_t {
  kIdentified = 0,
  kNotIdentified = 1,
};

class Module : public TestObject {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  void ReservedSlot0() final {}
  void ReservedSlot1() final {}

  // Recognises nothing unless overridden.
  int32_t Identify(const unsigned char*, uint32_t, TOLogging*,
                   TOConfig*) override {
    return kNotIdentified;
  }
  // Ready unless overridden. An Init that refuses (returns 0) gets no
  // further call, Release included, so it frees the object itself:
  // `delete this; return 0;`.
  int32_t Init(TOConfig*) override { return 1; }
  int32_t Release() final {
    delete this;
    return 0;
  }

 protected:
  // Deleted only through Release.
  virtual ~Module() = default;
};

}  // namespace quorvel

// Defines the exported TestObjectFactory that creates one ClassName. An
// exception from the constructor (or from new) must not cross into the
// checker, which may use another runtime: the factory then returns null,
// which the checker reports as a failed factory.
#define QUORVEL_EXPORT_MODULE(ClassName)                            \
  extern "C" QV_MODULE_EXPORT TestObject* TestObjectFactory(void) { \
    try {                                                           \
      return new ClassName();                                       \
    } catch (...) {                                                 \
      return nullptr;                                               \
    }                                                               \
  }

#endif  // QUORVEL_MODULE_H_
