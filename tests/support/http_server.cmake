# The tests' local HTTP/HTTPS server (http_server.py): started once per ctest run by the fixture
# "http_server" and stopped after the last test that needs it; test_server is the tests' C++ side.
#
#   updater_http_tests(<gtest target> [FIXTURES <more fixtures>...])
#       every test of that GoogleTest program needs the server and gets KIVARO_TEST_SERVER;
#       call it after updater_gtest(<target> ...). It links test_server too.
#   updater_http_plain_tests(<ctest test name>...)
#       the same for tests made with add_test().

set(UPDATER_PYTHON3 /usr/bin/python3 CACHE FILEPATH "Debian's python3, which runs the test server")
set(_server_dir ${CMAKE_BINARY_DIR}/test-server)
string(REPLACE "/" "\\" _server_ports_win "Z:${_server_dir}/ports.txt")
set_property(GLOBAL PROPERTY UPDATER_HTTP_SERVER_PORTS_WIN "${_server_ports_win}")

# /file/ serves only below these: the build (its bin and fixtures) and the Wine prefix (the
# tests' temporary folders are inside its drive_c).
add_test(NAME support.HttpServerStart
         COMMAND ${UPDATER_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/http_server.py start
                 --dir ${_server_dir} --root ${CMAKE_BINARY_DIR} --root ${WINE_TEST_PREFIX})
set_tests_properties(support.HttpServerStart PROPERTIES FIXTURES_SETUP http_server
                     LABELS server TIMEOUT 60)
add_test(NAME support.HttpServerStop
         COMMAND ${UPDATER_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/http_server.py stop
                 --dir ${_server_dir})
set_tests_properties(support.HttpServerStop PROPERTIES FIXTURES_CLEANUP http_server
                     LABELS server TIMEOUT 30)

add_library(test_server STATIC TestServer.cpp)
target_include_directories(test_server PUBLIC ${PROJECT_SOURCE_DIR})
updater_warnings(test_server)
target_link_libraries(test_server PUBLIC updater_base winhttp crypt32)

function(updater_http_plain_tests)
  get_property(_ports GLOBAL PROPERTY UPDATER_HTTP_SERVER_PORTS_WIN)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED http_server
                       ENVIRONMENT_MODIFICATION "KIVARO_TEST_SERVER=set:${_ports}")
endfunction()

function(updater_http_tests target)
  cmake_parse_arguments(H "" "" "FIXTURES" ${ARGN})
  target_link_libraries(${target} PRIVATE test_server)
  get_property(_ports GLOBAL PROPERTY UPDATER_HTTP_SERVER_PORTS_WIN)
  set(_fixtures http_server ${H_FIXTURES})
  # The program's tests are only known at ctest time (gtest discovery); this script runs right
  # after the discovery's own and gives them the fixture and the port file's path.
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_http_server.cmake)
  file(WRITE ${_script}
       "if(NOT \"\${${target}_TESTS}\" STREQUAL \"\")\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
       "    FIXTURES_REQUIRED \"${_fixtures}\"\n"
       "    ENVIRONMENT_MODIFICATION [==[KIVARO_TEST_SERVER=set:${_ports}]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
endfunction()

# The server itself, seen from a Wine process through plain WinHTTP.
updater_gtest(support_server_tests SOURCES HttpServerTest.cpp LABELS server)
updater_http_tests(support_server_tests)
