// The record of one configured test module: its library and test object.
#ifndef QUORVEL_MODULES_TEST_MODULE_H_
#define QUORVEL_MODULES_TEST_MODULE_H_

#include "platform/platform.h"
#include "quorvel.h"

namespace qv {

class CTestModule {
 public:
  CTestModule() = default;
  ~CTestModule() { Release(); }
  CTestModule(const CTestModule&) = delete;
  CTestModule& operator=(const CTestModule&) = delete;

  // Takes over a loaded library and its initialised object.
  void Attach(platform::Library library, TestObject* object);
  // TestObject::Release, then the library is unloaded.
  void Release();

  TestObject* object() const { return Object; }
  bool loaded() const { return Library.loaded(); }

 private:
  platform::Library Library;
  TestObject* Object = nullptr;
};

}  // namespace qv

#endif  // QUORVEL_MODULES_TEST_MODULE_H_
