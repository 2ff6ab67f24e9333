# The download benchmark's two programs (bench/download.sh runs them beside native curl): the
# updater's own HttpDownloadToFile, and a bare WinHTTP read loop as the platform's floor.
add_executable(bench_download_engine ${CMAKE_CURRENT_LIST_DIR}/DownloadEngineBench.cpp)
updater_warnings(bench_download_engine)
target_link_options(bench_download_engine PRIVATE -municode)
target_link_libraries(bench_download_engine PRIVATE updater_net psapi)

add_executable(bench_download_bare ${CMAKE_CURRENT_LIST_DIR}/DownloadBareLoop.cpp)
updater_warnings(bench_download_bare)
target_include_directories(bench_download_bare PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(bench_download_bare PRIVATE -municode)
target_link_libraries(bench_download_bare PRIVATE winhttp psapi)
