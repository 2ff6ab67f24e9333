# The window toolkit: controls, manager, skin builder and sources, pictures, shadow, window.
target_sources(uilib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Label.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryZipIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkinBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkinSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkinValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Toolkit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UiImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UiManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowWnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WndShadow.cpp)
# updater_base only for its text conversions and handle owners; nothing of the updater itself.
target_link_libraries(uilib PUBLIC dep::pugixml dep::minizip updater_base
  gdiplus gdi32 user32 msimg32 comctl32 ole32)
