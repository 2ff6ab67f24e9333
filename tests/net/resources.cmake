# The disk cache, the network resource manager and the file download.
updater_gtest(NetResCacheTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetResCacheTest.cpp
  LIBS updater_net
  LABELS netres)

updater_gtest(NetResManagerTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetResManagerTest.cpp
  LIBS test_engine_recorder updater_net
  LABELS netres)
updater_http_tests(NetResManagerTest)

updater_gtest(HttpDownloadTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpDownloadTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TransferPaceTest.cpp
  LIBS updater_net
  LABELS netres)
updater_http_tests(HttpDownloadTest)
