// The record of one configured test module: its library and test object.
#ifndef QUORVEL_MODULES_TEST_MODULE_H_
#define QUORVEL_MODULES_TEST_MODULE_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "quorvel.h"

namespace qv {

class CTestModule {
 public:
  CTestModule() = default;
  ~CTestModule() { Release(); }
  CTestModule(const CTestModule&) = delete;
  CTestModule& operator=(const CTestModule&) = delete;

  // Takes over a loaded library and its initialised object, with the
  // interface revision that the library declares.
  void Attach(platform::Library library, TestObject* object, uint32_t revision,
              const std::string& path);
  // The module's member walk, when it exports one.
  void set_member_walk(QuorvelModuleTestMembersFunction walk) {
    MemberWalk = walk;
  }
  QuorvelModuleTestMembersFunction member_walk() const { return MemberWalk; }
  // TestObject::Release, then the library is unloaded.
  void Release();

  TestObject* object() const { return Object; }
  bool loaded() const { return Library.loaded(); }
  uint32_t revision() const { return Revision; }
  // The full path of the library file.
  const std::string& path() const { return Path; }
  // Whether the module takes files of 4 GiB and more.
  bool TakesLargeFiles() const { return Revision >= kLargeFileRevision; }

  // The marker a module exports when it reads 64-bit lengths, and its value.
  static constexpr char kRevisionSymbol[] = "QuorvelModuleRevision";
  // The optional `const char* F(void)` that says why Init returned 0.
  static constexpr char kInitErrorSymbol[] = "QuorvelModuleInitError";
  // The optional `const char* F(void)` that gives the module's version text.
  static constexpr char kVersionSymbol[] = "QuorvelModuleVersion";
  // The optional member walk (QuorvelModuleTestMembersFunction).
  static constexpr char kMemberWalkSymbol[] = "QuorvelModuleTestMembers";

  // The module's version text, "" when it gives none.
  const std::string& version() const { return Version; }
  void set_version(std::string version) { Version = std::move(version); }
  static constexpr uint32_t kLargeFileRevision = 2;
  // The revision of a module without the marker.
  static constexpr uint32_t kFirstRevision = 1;

 private:
  platform::Library Library;
  TestObject* Object = nullptr;
  uint32_t Revision = kFirstRevision;
  std::string Path;
  std::string Version;
  QuorvelModuleTestMembersFunction MemberWalk = nullptr;
};

}  // namespace qv

#endif  // QUORVEL_MODULES_TEST_MODULE_H_
