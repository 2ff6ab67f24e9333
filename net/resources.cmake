# The disk cache, the network resource manager and the file download.
target_sources(updater_net PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NetResCache.cpp)
target_link_libraries(updater_net PUBLIC updater_base)
