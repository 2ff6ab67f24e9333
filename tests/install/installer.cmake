# The installer's own test program carries a version block, a string table and an install
# resource (the sample client and three files), so that it can run full installations.
set(_payload ${CMAKE_CURRENT_BINARY_DIR}/installer_payload.zip)
add_custom_command(OUTPUT ${_payload}
  COMMAND ${UPDATER_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/make_payload.py ${_payload}
          $<TARGET_FILE:KivaroSampleClient>
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_payload.py KivaroSampleClient
  VERBATIM)
set(_payload_rc ${CMAKE_CURRENT_BINARY_DIR}/installer_payload.rc)
file(WRITE ${_payload_rc} "101 RES_INSTALL \"${_payload}\"\n")
set_source_files_properties(${_payload_rc} PROPERTIES OBJECT_DEPENDS ${_payload})
updater_gtest(installer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InstallerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/InstallerTest.rc
          ${_payload_rc}
  LIBS updater_install test_zipbuilder test_sample_processes test_debug_output
  LABELS installer
  # Every run downloads into the test program's own tmp\install.zip.
  PROPERTIES RESOURCE_LOCK installer_package)
updater_http_tests(installer_tests)
add_dependencies(installer_tests KivaroUpdater)
