# The window base under the real display: screen captures, real input and the foreground
# window, so one test at a time. UI_SCREENSHOT_DIR receives the screenshots the tests take.
string(REPLACE "/" "\\" _ui_screenshots "Z:${CMAKE_BINARY_DIR}/screenshots")

# Wine's X11 driver waits up to 2 s, at every close, for a window manager to confirm that a
# window it would manage has gone; Xvfb runs none. The test program's windows are therefore
# left unmanaged (a setting of this program only, in the test prefix).
add_test(NAME ui.TestWindowsUnmanaged
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} reg add
                 "HKCU\\Software\\Wine\\AppDefaults\\ui_window_tests.exe\\X11 Driver"
                 /v Managed /t REG_SZ /d N /f)
set_tests_properties(ui.TestWindowsUnmanaged PROPERTIES FIXTURES_SETUP ui_unmanaged_windows
                     LABELS ui TIMEOUT 60)

updater_gtest(ui_window_tests
  SOURCES WindowBaseTest.cpp TurningPictureTest.cpp GdiplusEnvironment.cpp
  LIBS updater_ui uilib updater_resources test_window_probe test_debug_output
  LABELS ui
  ENVIRONMENT "UI_SCREENSHOT_DIR=${_ui_screenshots}"
  RUN_SERIAL
  PROPERTIES FIXTURES_REQUIRED ui_unmanaged_windows)
