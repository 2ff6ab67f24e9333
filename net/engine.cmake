# The HTTP engine's core: task record and handler interfaces, WinHTTP request execution, the
# dispatcher and its connections.
target_sources(updater_net PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HttpHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskUrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpDispatcher.cpp)
target_link_libraries(updater_net PUBLIC winhttp updater_base dep::concurrentqueue)
