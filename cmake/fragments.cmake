# updater_library(<target> [OBJECT]): the subsystem library of the current folder, made from the
# *.cmake fragments beside its CMakeLists.txt. Each fragment belongs to one piece of the
# subsystem and adds its own sources and dependencies with target_sources() and
# target_link_libraries(), so that pieces can land independently. No fragment, no library.
function(updater_library target)
  file(GLOB _fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  if(NOT _fragments)
    return()
  endif()
  # OBJECT: the objects go into every program that links the library, whether or not anything
  # references them (a static initialiser nobody calls would be dropped from a static library).
  if("OBJECT" IN_LIST ARGN)
    add_library(${target} OBJECT)
  else()
    add_library(${target} STATIC)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  updater_warnings(${target})
  foreach(_f IN LISTS _fragments)
    include(${_f})
  endforeach()
endfunction()

# updater_fragments(): includes the *.cmake fragments beside the current CMakeLists.txt (tests,
# benchmarks, samples), one per piece.
macro(updater_fragments)
  file(GLOB _fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_f IN LISTS _fragments)
    include(${_f})
  endforeach()
endmacro()
