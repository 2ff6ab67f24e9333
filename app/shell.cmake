# The start-up pieces: single instance, compatibility mark and launch parameter.
target_sources(updater_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/InstanceBlock.cpp
               ${CMAKE_CURRENT_LIST_DIR}/PrepareInstance.cpp
               ${CMAKE_CURRENT_LIST_DIR}/LaunchParameters.cpp)
target_link_libraries(updater_app PUBLIC updater_base dep::jsoncpp advapi32 version)
