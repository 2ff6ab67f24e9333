# Delay-import libraries of Windows system DLLs, for programs that must not import them at start.
#
#   updater_delay_load(<target> <dll>...)
#       links <target> against delay-import libraries of the named DLLs ("winhttp" for
#       winhttp.dll) in place of their import libraries: -lwinhttp then finds ours first. Each
#       DLL is loaded on the first call into it, by the program's delay-load hook.
#
# GNU ld has no /DELAYLOAD: dlltool makes the delay-import library from a .def file, which lists
# every function of the sysroot's import library under its stdcall name.

set(UPDATER_DELAY_IMPORT_DIR "${CMAKE_BINARY_DIR}/delay-imports")

function(_updater_make_delay_import dll)
  set(_import "${CMAKE_FIND_ROOT_PATH}/lib/lib${dll}.a")
  set(_out "${UPDATER_DELAY_IMPORT_DIR}/lib${dll}.a")
  if(EXISTS "${_out}" AND NOT "${_import}" IS_NEWER_THAN "${_out}")
    return()
  endif()
  if(NOT EXISTS "${_import}")
    message(FATAL_ERROR "no import library ${_import} to delay-load ${dll}.dll from")
  endif()
  execute_process(COMMAND "${CMAKE_NM}" -g "${_import}" OUTPUT_VARIABLE _symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "I __imp__[A-Za-z0-9_]+@[0-9]+" _imports "${_symbols}")
  list(TRANSFORM _imports REPLACE "^I __imp__" "")
  list(REMOVE_DUPLICATES _imports)
  if(NOT _imports)
    message(FATAL_ERROR "no stdcall functions in ${_import}")
  endif()
  list(JOIN _imports "\n" _exports)
  file(MAKE_DIRECTORY "${UPDATER_DELAY_IMPORT_DIR}")
  file(WRITE "${UPDATER_DELAY_IMPORT_DIR}/${dll}.def" "LIBRARY ${dll}.dll\nEXPORTS\n${_exports}\n")
  # --kill-at: the DLL exports the names without their "@n".
  execute_process(COMMAND "${CMAKE_DLLTOOL}" -m i386 --kill-at
                          --input-def "${UPDATER_DELAY_IMPORT_DIR}/${dll}.def"
                          --output-delaylib "${_out}"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(updater_delay_load target)
  foreach(_dll ${ARGN})
    _updater_make_delay_import(${_dll})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                 "${UPDATER_DELAY_IMPORT_DIR}/lib${_dll}.a")
  endforeach()
  target_link_directories(${target} PRIVATE "${UPDATER_DELAY_IMPORT_DIR}")
endfunction()
