# quorvel_add_module(NAME SOURCES src... [OUTPUT_DIRECTORY dir])
#
# Builds a test module: a loadable library named NAME.so (NAME.dll on
# Windows), without a "lib" prefix, that exports only TestObjectFactory and
# the revision marker QuorvelModuleRevision, QuorvelModuleInitError and, when
# the module defines them, QuorvelModuleVersion and QuorvelModuleTestMembers.
# Modules need the public headers, not the library itself: the checker hands
# them its interfaces at run time.
function(quorvel_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_DIRECTORY" "SOURCES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "quorvel_add_module(${name}) needs SOURCES")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  if(TARGET Quorvel::headers)
    target_link_libraries(${name} PRIVATE Quorvel::headers)
  else()
    target_link_libraries(${name} PRIVATE quorvel_headers)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT WIN32 AND NOT APPLE)
    # Hidden visibility does not cover the standard library's template
    # instantiations, which its headers mark visible; a version script keeps
    # them, and whatever static libraries bring in, out of the export table.
    _quorvel_module_export_map(export_map)
    target_link_options(${name} PRIVATE "-Wl,--version-script=${export_map}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${export_map})
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
      RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
endfunction()

# Writes the linker version script shared by all modules of the build, once,
# and leaves it untouched when it is current so that modules do not relink.
function(_quorvel_module_export_map out_var)
  set(map "${CMAKE_BINARY_DIR}/quorvel_module_exports.map")
  set(content "{\n  global: TestObjectFactory; QuorvelModuleRevision; QuorvelModuleInitError; QuorvelModuleVersion; QuorvelModuleTestMembers;\n  local: *;\n};\n")
  set(current "")
  if(EXISTS "${map}")
    file(READ "${map}" current)
  endif()
  if(NOT current STREQUAL content)
    file(WRITE "${map}" "${content}")
  endif()
  set(${out_var} "${map}" PARENT_SCOPE)
endfunction()
