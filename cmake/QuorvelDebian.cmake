# `cpack -G DEB` in the build folder makes one Debian package of everything
# `cmake --install` installs (the program, the library, the shipped modules
# and their configuration, the manual page and the shell completions, the
# files for building modules), under /usr. Its dependencies are those
# dpkg-shlibdeps finds for the programs and modules (it comes with dpkg-dev).
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT "Quorvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "checks files for damage with plug-in test modules")
set(CPACK_PACKAGE_DESCRIPTION
  "quorvel hands each file to test modules for audio, video, FLAC, images, archives and PDF, and reports what is damaged.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
