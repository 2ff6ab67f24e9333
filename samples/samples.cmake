# The stand-ins for the client (Kivaro.exe) and its daemon (KivaroDaemon.exe), both in build/bin.
add_library(kivaro_sample_process STATIC ${CMAKE_CURRENT_LIST_DIR}/SampleProcess.cpp)
target_include_directories(kivaro_sample_process PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kivaro_sample_process PUBLIC updater_base shell32 user32)
updater_warnings(kivaro_sample_process)

foreach(_role Client Daemon)
  add_executable(KivaroSample${_role} WIN32 ${CMAKE_CURRENT_LIST_DIR}/Kivaro${_role}.cpp)
  target_link_libraries(KivaroSample${_role} PRIVATE kivaro_sample_process)
  target_link_options(KivaroSample${_role} PRIVATE -municode)
  updater_warnings(KivaroSample${_role})
endforeach()
set_target_properties(KivaroSampleClient PROPERTIES OUTPUT_NAME Kivaro)
set_target_properties(KivaroSampleDaemon PROPERTIES OUTPUT_NAME KivaroDaemon)
