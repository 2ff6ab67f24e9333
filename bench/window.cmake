# The update window's benchmark program (bench/window.sh runs it beside the shipped updater):
# the real update window in a class that counts its picture's ticks and paints. It carries the
# updater's resources, so it finds the skin, the version block and the string table as the
# updater does.
add_executable(bench_window_frames ${CMAKE_CURRENT_LIST_DIR}/WindowFrameBench.cpp)
updater_warnings(bench_window_frames)
target_link_libraries(bench_window_frames PRIVATE updater_ui updater_resources)
