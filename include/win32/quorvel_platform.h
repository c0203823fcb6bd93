/* Platform types of the public header, Windows side: FILETIME is the
   platform's own. Installed beside quorvel.h. */
#ifndef QUORVEL_PLATFORM_H_
#define QUORVEL_PLATFORM_H_

#include <windows.h>

/* Marks the factory that a test module exports. */
#define QV_MODULE_EXPORT __declspec(dllexport)

#endif /* QUORVEL_PLATFORM_H_ */
