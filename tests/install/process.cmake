# Process control against real processes: the sample client and daemon, and a stand-in updater
# that the tests can name in a block or start as a child of a named process.
add_executable(process_close_tool WIN32 ${CMAKE_CURRENT_LIST_DIR}/ProcessCloseTool.cpp)
target_link_libraries(process_close_tool PRIVATE updater_install updater_base shell32)
target_link_options(process_close_tool PRIVATE -municode)
updater_warnings(process_close_tool)

updater_gtest(process_control_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessControlTest.cpp
              LIBS updater_install test_sample_processes LABELS process)
add_dependencies(process_control_tests process_close_tool)
