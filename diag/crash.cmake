# Crash reports: the top-level exception filter that writes a mini-dump beside the program.
# It installs itself from a static initialiser; updater_diag being an OBJECT library, every
# program that links it (KivaroUpdater among them) carries the filter without calling it.
target_sources(updater_diag PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CrashReport.cpp)
# advapi32: tokens and privileges; user32: the failure box when reportFailures is set.
target_link_libraries(updater_diag PUBLIC advapi32 user32)
