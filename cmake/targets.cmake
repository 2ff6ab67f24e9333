# The set-up every target of ours shares.
#
#   updater_warnings(<target>)
#       the warnings the project compiles without; CMAKE_COMPILE_WARNING_AS_ERROR (on in CI)
#       makes them errors.
#   updater_library(<target> [OBJECT] SOURCES <file>... [LIBS <dependency>...])
#       a static library (OBJECT: an object library, whose objects reach every program that
#       links it, referenced or not) with the source root as its public include directory.
#   updater_program(<target> [WIN32] [UNICODE_ENTRY] [LEAN] SOURCES <file>... [LIBS <dependency>...])
#       a program in build/bin; UNICODE_ENTRY for a wWinMain or wmain entry point (-municode);
#       LEAN: stripped, its debug information in <program>.debug beside it, named by the
#       program's debug link with its checksum, so that a crash dump can still be read.

function(updater_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Wshadow>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
endfunction()

function(updater_library target)
  cmake_parse_arguments(L "OBJECT" "" "SOURCES;LIBS" ${ARGN})
  if(L_OBJECT)
    add_library(${target} OBJECT ${L_SOURCES})
  else()
    add_library(${target} STATIC ${L_SOURCES})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
  updater_warnings(${target})
endfunction()

function(updater_program target)
  cmake_parse_arguments(P "WIN32;UNICODE_ENTRY;LEAN" "" "SOURCES;LIBS" ${ARGN})
  if(P_WIN32)
    add_executable(${target} WIN32 ${P_SOURCES})
  else()
    add_executable(${target} ${P_SOURCES})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  if(P_UNICODE_ENTRY)
    target_link_options(${target} PRIVATE -municode)
  endif()
  # Wine reads a program's debug information into private memory: 10 MB of the updater's peak.
  if(P_LEAN)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
              $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
              $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
  updater_warnings(${target})
endfunction()
