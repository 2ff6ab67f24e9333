# The start-up pieces: text helpers, launch parameter, single instance and compatibility mark.
set(_app_dir ${CMAKE_CURRENT_LIST_DIR})

# The text helpers run twice: under code page 936 (the players' Windows) and, for the
# conversions, under 1252.
updater_gtest(app_text_tests
  SOURCES ${_app_dir}/TextEncodingTest.cpp ${_app_dir}/Base64Test.cpp ${_app_dir}/FormatStringTest.cpp
  LIBS updater_base LABELS app ENVIRONMENT LANG=zh_CN.UTF-8)
gtest_discover_tests(app_text_tests TEST_PREFIX cp1252. TEST_FILTER "AnsiCodePage.*:TextConversions.*"
  EXTRA_ARGS --expected-acp=1252 DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS app ENVIRONMENT LANG=C.UTF-8)

updater_gtest(app_launch_tests SOURCES ${_app_dir}/LaunchParametersTest.cpp
  ${_app_dir}/InstallPathTest.cpp
  LIBS updater_app test_sample_processes LABELS app ENVIRONMENT LANG=zh_CN.UTF-8)

# The instance probe: the updater's single-instance decision followed by a plain window, under
# the updater's own resources (product key, manifest). LongKeyProbe carries a product key of 70
# characters instead.
foreach(_probe InstanceProbe LongKeyProbe)
  add_executable(${_probe} WIN32 ${_app_dir}/InstanceProbe.cpp)
  updater_warnings(${_probe})
  target_include_directories(${_probe} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${_probe} PRIVATE -municode)
  target_link_libraries(${_probe} PRIVATE updater_app)
endforeach()
target_link_libraries(InstanceProbe PRIVATE updater_resources)
target_sources(LongKeyProbe PRIVATE ${_app_dir}/LongKeyProbe.rc)

add_library(app_instance_test_support STATIC ${_app_dir}/InstanceTestSupport.cpp)
target_include_directories(app_instance_test_support PUBLIC ${PROJECT_SOURCE_DIR})
updater_warnings(app_instance_test_support)

# Blocks of their own names, in this process: these run beside any other test.
updater_gtest(app_instance_tests SOURCES ${_app_dir}/InstanceBlockTest.cpp
  LIBS updater_app app_instance_test_support LABELS app)
add_dependencies(app_instance_tests InstanceProbe)

# Real updater processes under the updater's real block name, its window in front and the
# compatibility list of the prefix: these run alone.
updater_gtest(app_instance_process_tests SOURCES ${_app_dir}/InstanceProcessTest.cpp
  LIBS updater_app app_instance_test_support LABELS app RUN_SERIAL)
add_dependencies(app_instance_process_tests InstanceProbe LongKeyProbe KivaroUpdater)
