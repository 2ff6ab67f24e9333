// What both extraction benchmark programs print: one line of key=value pairs that
// bench/extraction.sh reads, with the timed work alone (process start-up left out) and the
// process's peak memory.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>

// Seconds on the performance counter since `start` (0 asks for the present instant).
inline double ExtractionBenchSeconds(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

inline LARGE_INTEGER ExtractionBenchStart() {
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  return start;
}

inline double FileTimeSeconds(const FILETIME& t) {
  return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
         1e7;
}

// Ends the line that the program began with its own fields: the peak memory and the CPU time
// the process itself spent, in user and kernel mode (the wineserver's share is not in it).
inline void PrintExtractionBenchMemory() {
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  std::printf(" peak_ws_kb=%lu peak_private_kb=%lu user_seconds=%.3f kernel_seconds=%.3f\n",
              static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024),
              static_cast<unsigned long>(memory.PeakPagefileUsage / 1024), FileTimeSeconds(user),
              FileTimeSeconds(kernel));
  std::fflush(stdout);
}
