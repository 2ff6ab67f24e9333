# Real windows in tests: pumping, screen captures, SendInput, message boxes, PNG files.
add_library(test_window_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/WindowProbe.cpp)
target_include_directories(test_window_probe PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_window_probe PUBLIC gdiplus gdi32 user32)
updater_warnings(test_window_probe)
