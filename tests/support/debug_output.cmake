# test_debug_output: reads what a process writes to the debugger output.
add_library(test_debug_output STATIC ${CMAKE_CURRENT_LIST_DIR}/DebugOutputCapture.cpp)
target_include_directories(test_debug_output PUBLIC ${PROJECT_SOURCE_DIR})
updater_warnings(test_debug_output)
