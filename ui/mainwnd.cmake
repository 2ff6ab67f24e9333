# The update window: the launch parameter, the install worker and its reports, the turning
# picture (GDI+) and the finished and failed states.
target_sources(updater_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MainWnd.cpp)
target_link_libraries(updater_ui PUBLIC updater_install updater_app uilib gdiplus)
