/* Platform types of the public header, POSIX side. Installed beside
   quorvel.h; the Windows build installs its own file of this name. */
#ifndef QUORVEL_PLATFORM_H_
#define QUORVEL_PLATFORM_H_

#include <stdint.h>

typedef struct _FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
} FILETIME;

/* Marks the factory that a test module exports. */
#define QV_MODULE_EXPORT __attribute__((visibility("default")))

#endif /* QUORVEL_PLATFORM_H_ */
