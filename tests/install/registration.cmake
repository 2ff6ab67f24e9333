updater_gtest(registration_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegistrationTest.cpp
              LIBS updater_install ole32 uuid shell32 LABELS registration)
