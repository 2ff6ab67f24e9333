# The update window's benchmark program (bench/window.sh runs it beside the shipped updater):
# the real update window in a class that counts its picture's ticks and paints. It carries the
# updater's resources, so it finds the skin, the version block and the string table as the
# updater does.
add_executable(bench_window_frames ${CMAKE_CURRENT_LIST_DIR}/WindowFrameBench.cpp)
updater_warnings(bench_window_frames)
target_link_libraries(bench_window_frames PRIVATE updater_ui updater_resources)

# The floor beside it: a bare window whose 10 ms timer invalidates and paints an empty square.
add_executable(bench_window_floor WIN32 ${CMAKE_CURRENT_LIST_DIR}/WindowFloor.cpp)
updater_warnings(bench_window_floor)
target_link_options(bench_window_floor PRIVATE -municode)
