# Running the sample client and daemon in tests: temporary install directories, start traces,
# watched processes.
add_library(test_sample_processes STATIC ${CMAKE_CURRENT_LIST_DIR}/SampleProcesses.cpp)
target_include_directories(test_sample_processes PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_sample_processes PUBLIC kivaro_sample_process updater_base)
updater_warnings(test_sample_processes)
# Reads the traces with the samples' own reader; tests that use it start the samples from the
# build's bin folder.
add_dependencies(test_sample_processes KivaroSampleClient KivaroSampleDaemon)
