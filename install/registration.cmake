# System registration of a full installation: uninstall entry, Run value, shortcuts.
target_sources(updater_install PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Shortcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemRegistration.cpp)
target_link_libraries(updater_install PUBLIC updater_base advapi32 shell32 ole32 uuid)
