// Marks the functions that the library exports. The Windows build lists its
// exports in a module-definition file instead.
#ifndef QUORVEL_PLATFORM_EXPORT_H_
#define QUORVEL_PLATFORM_EXPORT_H_

#ifdef _WIN32
#define QV_EXPORT
#else
#define QV_EXPORT __attribute__((visibility("default")))
#endif

#endif  // QUORVEL_PLATFORM_EXPORT_H_
