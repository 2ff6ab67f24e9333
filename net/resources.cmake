# The disk cache, the network resource manager and the file download.
target_sources(updater_net PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NetResCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetResManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpDownload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransferPace.cpp)
target_link_libraries(updater_net PUBLIC updater_base shell32)
