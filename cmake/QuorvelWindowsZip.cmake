# `cpack -G ZIP` in a Windows build folder (scripts/package-windows.sh) makes
# quorvel-VERSION-windows-x64.zip: one folder that runs where it is unpacked.
# Its top holds quorvel.exe, quorvel.dll, SQLite's DLL, quorvel.ini (ModPath
# modules), README.md, START-HERE.txt and licenses\ (the copyright file of
# every library shipped, from its Debian source); modules\ holds the shipped
# modules and the DLLs of their libraries, where the loader looks for a
# module's own dependencies. The files for building modules (include\, lib\)
# come along for module writers.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/share/windows/START-HERE.txt
        DESTINATION ${CMAKE_INSTALL_BINDIR})
# build-windows-deps.sh keeps each source package's copyright file; the
# runtime of mingw-w64 (winpthreads) and GCC's, linked into every binary,
# come with the toolchain's packages.
file(GLOB licensed_libraries LIST_DIRECTORIES true
     ${QUORVEL_WINDOWS_DEPS}/share/licenses/*)
foreach(library_dir ${licensed_libraries})
  get_filename_component(library ${library_dir} NAME)
  install(FILES ${library_dir}/copyright DESTINATION licenses
          RENAME ${library}.txt)
endforeach()
foreach(pair mingw-w64-x86-64-dev:mingw-w64-runtime
             gcc-mingw-w64-base:gcc-runtime)
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 package)
  list(GET parts 1 name)
  if(EXISTS /usr/share/doc/${package}/copyright)
    install(FILES /usr/share/doc/${package}/copyright DESTINATION licenses
            RENAME ${name}.txt)
  endif()
endforeach()
include(CPack)
