# Cross-compiles for Windows x64 with mingw-w64 (POSIX threads variant), and
# runs the test programs under wine64. With -DQUORVEL_WINDOWS_DEPS=PREFIX (the
# last line scripts/build-windows-deps.sh prints), libraries are found in that
# prefix too, through find_* and pkg-config.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(QUORVEL_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUORVEL_WINDOWS_DEPS})
  # Never the host's pkg-config files: they describe Linux libraries.
  set(ENV{PKG_CONFIG_LIBDIR}
    "${QUORVEL_WINDOWS_DEPS}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WINDOWS_DEPS)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The host's CMake packages (its GoogleTest, say) are Linux libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The runtime goes into every binary, so nothing has to stand beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
