// POSIX side of MediaCheck's system needs: nothing to do, the link keeps
// the module loaded.
#include "media_platform.h"

namespace media_check {

void KeepModuleLoaded() {}

}  // namespace media_check
