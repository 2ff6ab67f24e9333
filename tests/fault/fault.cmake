# The fault suite: the real updater, a copy of it in a folder of its own per case, run against
# every fault of the field (server, package, launch parameter, machine, second starts) and
# watched from outside: windows, message boxes, pixels, files, exit codes. The cases run in
# parallel: each copy carries a product key of its own, and the moments a window is raised for
# its pixels are taken in turn.
add_library(test_fault_harness STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FaultSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdaterWindows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FaultCase.cpp)
target_include_directories(test_fault_harness PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_fault_harness PUBLIC updater_install updater_base test_server test_zipbuilder
                      test_sample_processes GTest::gtest gdiplus bcrypt)
updater_warnings(test_fault_harness)
add_dependencies(test_fault_harness KivaroUpdater KivaroSampleClient KivaroSampleDaemon)

updater_gtest(fault_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerFaultTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PackageFaultTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LaunchFaultTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MachineFaultTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/InstanceFaultTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MadePackageTest.cpp
  LIBS test_fault_harness
  LABELS fault
  ENVIRONMENT LANG=zh_CN.UTF-8)
updater_http_tests(fault_tests FIXTURES make_package_roundtrip)

# The round-trip case's release, packed by scripts/make-package on the build machine.
add_test(NAME fault.MakePackageRoundTrip
         COMMAND ${UPDATER_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/make_roundtrip_package.py
                 ${CMAKE_BINARY_DIR}/make-package-roundtrip)
set_tests_properties(fault.MakePackageRoundTrip PROPERTIES FIXTURES_SETUP make_package_roundtrip
                     LABELS fault TIMEOUT 60)

# The program as built, with the real block names of the updater and the client: alone among
# the tests that start the real updater or announce the real client.
updater_gtest(fault_pristine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PristineProgramTest.cpp
  LIBS test_fault_harness
  LABELS fault
  ENVIRONMENT LANG=zh_CN.UTF-8
  PROPERTIES RESOURCE_LOCK kivaro_updater_block)
updater_http_tests(fault_pristine_tests)
