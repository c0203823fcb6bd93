// What MediaCheck asks of the system: the pages of a mapped file. One side for
// POSIX (media_platform_posix.cc), one for Windows (media_platform_win32.cc).
#ifndef QUORVEL_MODULES_MEDIA_CHECK_MEDIA_PLATFORM_H_
#define QUORVEL_MODULES_MEDIA_CHECK_MEDIA_PLATFORM_H_

#include <cstddef>
#include <cstdint>

namespace media_check {

// The size of a memory page, a power of two.
uintptr_t PageSize();

// Whether [data, data + length) lies in one mapping of a file that the
// process cannot write through.
bool IsReadOnlyFileMapping(const void* data, size_t length);

// The whole pages of [start, start + length) of such a mapping will be read
// in order.
void AdviseSequential(const void* start, size_t length);

// The whole pages of [start, start + length) of such a mapping are not
// needed now: they leave the process's memory, and come back from the file
// if read again.
void GiveBackPages(const void* start, size_t length);

// Keeps the module loaded for the rest of the process once it was loaded
// (on POSIX the link's -z nodelete does it).
void KeepModuleLoaded();

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_MEDIA_PLATFORM_H_
