// What the benchmark programs print: one line of key=value pairs that their script reads, with
// the timed work alone (process start-up left out) and the process's peak memory.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>

// Seconds on the performance counter since it was made or last restarted.
class BenchClock {
 public:
  BenchClock() {
    QueryPerformanceFrequency(&m_frequency);
    Restart();
  }
  void Restart() { QueryPerformanceCounter(&m_start); }
  double Seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - m_start.QuadPart) /
           static_cast<double>(m_frequency.QuadPart);
  }

 private:
  LARGE_INTEGER m_frequency;
  LARGE_INTEGER m_start;
};

inline double FileTimeSeconds(const FILETIME& t) {
  return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
         1e7;
}

// Ends the line that the program began with its own fields: the peak memory and, with
// `cpuTimes`, the CPU time the process itself spent in user and kernel mode (the wineserver's
// share is not in it).
inline void EndBenchLine(bool cpuTimes) {
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  std::printf(" peak_ws_kb=%lu peak_private_kb=%lu",
              static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024),
              static_cast<unsigned long>(memory.PeakPagefileUsage / 1024));
  if (cpuTimes) {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    std::printf(" user_seconds=%.3f kernel_seconds=%.3f", FileTimeSeconds(user),
                FileTimeSeconds(kernel));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The whole line of a download program. `pieces`: body pieces that arrived with data; `calls`:
// progress calls (0 for the bare loop).
inline void PrintDownloadBenchLine(bool ok, double seconds, uint64_t bytes, uint64_t pieces,
                                   uint64_t calls, uint64_t zeroCalls) {
  std::printf("ok=%d seconds=%.3f bytes=%llu pieces=%llu calls=%llu zero_calls=%llu", ok ? 1 : 0,
              seconds, static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(pieces), static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(zeroCalls));
  EndBenchLine(false);
}
