# wine_session_anchor.exe: keeps the Wine desktop up for a whole test run (scripts/wine-session).
add_executable(wine_session_anchor WIN32 ${CMAKE_CURRENT_LIST_DIR}/SessionAnchor.cpp)
target_link_options(wine_session_anchor PRIVATE -municode)
updater_warnings(wine_session_anchor)
