# Crash reports: programs that fault on purpose, with and without a DBGHELP.DLL of their own.

# The faulting program carries the filter the way the updater does, by linking updater_diag.
add_executable(diag_faulting_program ${CMAKE_CURRENT_LIST_DIR}/FaultingProgram.cpp)
updater_warnings(diag_faulting_program)
target_link_libraries(diag_faulting_program PRIVATE updater_diag shell32)

# Stand-ins for DBGHELP.DLL, copied under that name by the tests: never named so in build/bin,
# where every program's crash filter would find them. The arguments are compile definitions.
function(diag_fake_dbghelp name)
  add_library(${name} SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FakeDbgHelp.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "")
  updater_warnings(${name})
  target_compile_definitions(${name} PRIVATE ${ARGN})
  # Exported as plain "MiniDumpWriteDump", the name GetProcAddress asks for, not "...@28".
  target_link_options(${name} PRIVATE -Wl,--kill-at)
  target_link_libraries(${name} PRIVATE advapi32)
endfunction()
diag_fake_dbghelp(diag_dbghelp_writes FAKE_DBGHELP_WRITES)
diag_fake_dbghelp(diag_dbghelp_fails FAKE_DBGHELP_FAILS)
diag_fake_dbghelp(diag_dbghelp_lacks_export)

updater_gtest(diag_crash_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrashReportTest.cpp LABELS crash)
add_dependencies(diag_crash_tests diag_faulting_program KivaroUpdater diag_dbghelp_writes
  diag_dbghelp_fails diag_dbghelp_lacks_export)
