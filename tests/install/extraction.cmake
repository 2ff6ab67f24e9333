# Package extraction against real ZIP files written by the fixture builder. The tests run with
# the Chinese ANSI code page (scripts/test) and in China's time zone, where the DOS times of
# entries are local time.
updater_gtest(extraction_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZipEntryNameTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ZipEntryInfoTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnzipTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ParallelUnzipTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/HostileNameTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ZipIoTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ExtractionFixture.cpp
  LIBS updater_install test_zipbuilder
  LABELS extraction
  ENVIRONMENT TZ=Asia/Shanghai)
