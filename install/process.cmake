# Process control: ending the processes a process-record block names, starting programs.
target_sources(updater_install PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ProcessControl.cpp)
target_link_libraries(updater_install PUBLIC updater_base shell32)
