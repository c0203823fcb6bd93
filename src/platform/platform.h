// The services the checker needs from the operating system, by topic. Each
// function is implemented once in posix/ and once in win32/ (a file per
// topic); CMake compiles one side. Error codes are Win32 numbers on both
// sides.
#ifndef QUORVEL_PLATFORM_PLATFORM_H_
#define QUORVEL_PLATFORM_PLATFORM_H_

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/trace_file.h"

#endif  // QUORVEL_PLATFORM_PLATFORM_H_
