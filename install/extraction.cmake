# Package extraction: unpacks a ZIP package from a file or from memory into a directory.
target_sources(updater_install PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Unzip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipEntryWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParallelUnzip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipEntryInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipEntryName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DirectoryChain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipReadStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipFileIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipMemoryIo.cpp)
target_link_libraries(updater_install PUBLIC dep::minizip updater_base)
