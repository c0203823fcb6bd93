# quorvel_add_module(NAME SOURCES src...)
#
# Builds a test module: a loadable library named NAME.so (NAME.dll on
# Windows), without a "lib" prefix, that exports only TestObjectFactory.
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
    VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
      RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
endfunction()
