# The HTTP engine's core against the local test server: task record, synchronous runs, the
# queued path.
add_library(test_engine_recorder STATIC ${CMAKE_CURRENT_LIST_DIR}/EngineRecorder.cpp)
target_include_directories(test_engine_recorder PUBLIC ${PROJECT_SOURCE_DIR})
updater_warnings(test_engine_recorder)
target_link_libraries(test_engine_recorder PUBLIC updater_net GTest::gtest)

updater_gtest(net_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RequestTaskTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TaskUrlTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/HttpRequestTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/HttpDispatcherTest.cpp
  LIBS test_engine_recorder updater_net
  LABELS http)
updater_http_tests(net_engine_tests)

# The debugger output has one listener per machine: these run alone.
updater_gtest(net_engine_debug_output_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpDispatcherDebugOutputTest.cpp
  LIBS test_engine_recorder test_debug_output updater_net
  LABELS http
  RUN_SERIAL)
updater_http_tests(net_engine_debug_output_tests)
