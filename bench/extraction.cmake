# The extraction benchmark's two programs (bench/extraction.sh runs them beside native unzip):
# the updater's own UnzipAllFromFile, and the floor (the same files written with no inflating,
# plus zlib's inflating alone).
add_executable(bench_extract ${CMAKE_CURRENT_LIST_DIR}/ExtractionBench.cpp)
updater_warnings(bench_extract)
target_link_options(bench_extract PRIVATE -municode)
target_link_libraries(bench_extract PRIVATE updater_install psapi)

add_executable(bench_extract_floor ${CMAKE_CURRENT_LIST_DIR}/ExtractionFloor.cpp)
updater_warnings(bench_extract_floor)
target_link_options(bench_extract_floor PRIVATE -municode)
target_link_libraries(bench_extract_floor PRIVATE updater_install psapi)
