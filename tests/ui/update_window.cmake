# The real updater (KivaroUpdater.exe) under Wine and Xvfb, as a player meets it: run from a copy
# against the local server, read from the screen, driven by real input. One updater at a time
# and the foreground window: these run alone.
add_library(test_updater_run STATIC ${CMAKE_CURRENT_LIST_DIR}/UpdaterRun.cpp)
target_include_directories(test_updater_run PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_updater_run PUBLIC test_window_probe test_sample_processes uilib
  updater_base version)
updater_warnings(test_updater_run)

updater_gtest(ui_update_window_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateWindowTest.cpp
  LIBS test_updater_run test_zipbuilder updater_install
  LABELS window ENVIRONMENT LANG=zh_CN.UTF-8 RUN_SERIAL)
updater_http_tests(ui_update_window_tests)
add_dependencies(ui_update_window_tests KivaroUpdater KivaroSampleClient KivaroSampleDaemon)

# The updater's own entry point with an update window that cannot be created (no_window/ holds
# the stand-in, found before the real ui/MainWnd.h): the run must not wait for a WM_QUIT that no
# window would post.
add_executable(entry_without_window WIN32 ${PROJECT_SOURCE_DIR}/app/WinMain.cpp)
target_include_directories(entry_without_window BEFORE PRIVATE ${CMAKE_CURRENT_LIST_DIR}/no_window)
updater_warnings(entry_without_window)
target_link_options(entry_without_window PRIVATE -municode)
target_link_libraries(entry_without_window PRIVATE uilib updater_app gdiplus ole32)
add_dependencies(ui_update_window_tests entry_without_window)
