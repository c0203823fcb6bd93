# The CMake package and the pkg-config file through which installed Quorvel
# is found:
#   find_package(Quorvel) -> Quorvel::quorvel, Quorvel::headers and
#                            quorvel_add_module()
#   pkg-config quorvel    -> the include folder and -lquorvel
include(CMakePackageConfigHelpers)

set(QUORVEL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)

install(EXPORT QuorvelTargets
  NAMESPACE Quorvel::
  DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/QuorvelConfig.cmake
  INSTALL_DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR})
# The SONAME carries the major version, so only the same major is compatible.
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/package/QuorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/QuorvelConfig.cmake
  ${CMAKE_BINARY_DIR}/package/QuorvelConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelModule.cmake
  DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR})

# quorvel.pc names absolute folders, and `cmake --install --prefix` may choose
# the prefix only at install time, so the file is configured then, from the
# folders as GNUInstallDirs forms them under the final prefix.
set(QUORVEL_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/quorvel.pc.in)
set(QUORVEL_PC_FILE ${CMAKE_BINARY_DIR}/package/quorvel.pc)
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  get_filename_component(CMAKE_INSTALL_FULL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\"
    ABSOLUTE BASE_DIR \"\${CMAKE_INSTALL_PREFIX}\")
  get_filename_component(CMAKE_INSTALL_FULL_INCLUDEDIR
    \"${CMAKE_INSTALL_INCLUDEDIR}\" ABSOLUTE BASE_DIR \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${QUORVEL_PC_TEMPLATE}\" \"${QUORVEL_PC_FILE}\" @ONLY)
")
install(FILES ${QUORVEL_PC_FILE}
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
