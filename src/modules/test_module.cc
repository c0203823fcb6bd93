/*
 * Fills and empties a module record, the old contents going before new ones arrive.
 */
#include "modules/test_module.h"

#include <utility>

namespace qv {

void CTestModule::Attach(platform::Library library, TestObject* object,
                         uint32_t revision, const std::string& path) {
  Release();
  Library = std::move(library);
  Object = object;
  Revision = revision;
  Path = path;
}

void CTestModule::Release() {
  if (Object != nullptr) {
    // This runs the library's code, so it precedes Unload.
    Object->Release();
    Object = nullptr;
  }
  MemberWalk = nullptr;
  Library.Unload();
}

}  // namespace qv
