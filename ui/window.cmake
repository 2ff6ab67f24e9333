# The window base of the program's skinned windows, on the toolkit.
target_sources(updater_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WindowBase.cpp)
target_link_libraries(updater_ui PUBLIC uilib)
