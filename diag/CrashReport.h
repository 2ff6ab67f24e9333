// Crash reports: when a fault escapes every handler in any thread, the process writes a
// mini-dump of itself into the folder tmp\ beside the program (never through a link there),
// named "<program file name>.<seconds>.dmp" and readable by administrators alone, and ends with
// exit code 0. The filter installs itself during static initialisation, before any other
// initialiser of the program and before the entry point: a program carries it by linking
// updater_diag, and nothing needs to call it.
#pragma once

#include <windows.h>

// The process's top-level exception filter. Writes the dump and ends the process, whether or
// not the dump could be written. Returns only when no access token can be opened:
// EXCEPTION_CONTINUE_SEARCH, no dump, and the system's own fault handling follows.
LONG WINAPI CrashReportFilter(EXCEPTION_POINTERS* exceptionPointers);
