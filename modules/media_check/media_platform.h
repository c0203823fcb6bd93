// What MediaCheck asks of the system: to stay loaded. One side for
// POSIX (media_platform_posix.cc), one for Windows (media_platform_win32.cc).
#ifndef QUORVEL_MODULES_MEDIA_CHECK_MEDIA_PLATFORM_H_
#define QUORVEL_MODULES_MEDIA_CHECK_MEDIA_PLATFORM_H_

namespace media_check {

// Keeps the module loaded for the rest of the process once it was loaded
// (on POSIX the link's -z nodelete does it).
void KeepModuleLoaded();

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_MEDIA_PLATFORM_H_
