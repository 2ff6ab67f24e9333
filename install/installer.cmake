# The installer pipeline: one update or installation from the package source to the report.
target_sources(updater_install PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Installer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FailureCause.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sha256.cpp)
target_link_libraries(updater_install PUBLIC updater_net updater_base version bcrypt shell32)
