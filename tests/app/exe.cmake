updater_gtest(app_exe_tests SOURCES ExeResourcesTest.cpp LIBS version LABELS app)
add_dependencies(app_exe_tests KivaroUpdater)

# The shipped exe, looked at from the outside: PE32 GUI, i386, Windows system DLLs only.
add_test(NAME app.ExeImportsOnlySystemDlls
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_exe.sh $<TARGET_FILE:KivaroUpdater>)
set_tests_properties(app.ExeImportsOnlySystemDlls PROPERTIES LABELS app)

# The shipped exe is stripped; its debug information lies beside it, named by its debug link.
add_test(NAME app.ExeIsStrippedWithItsDebugFileBeside
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_debug_file.py
                 $<TARGET_FILE:KivaroUpdater> ${CMAKE_OBJDUMP})
set_tests_properties(app.ExeIsStrippedWithItsDebugFileBeside PROPERTIES LABELS app)
