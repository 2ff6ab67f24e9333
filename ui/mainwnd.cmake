# The update window: the launch parameter, the install worker and its reports, the turning
# picture (drawn by our own code, the skin decoded by GDI+) and the finished and failed states.
target_sources(updater_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MainWnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TurningPicture.cpp)
target_link_libraries(updater_ui PUBLIC updater_install updater_app uilib gdiplus)
