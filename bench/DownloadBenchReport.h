// What both download benchmark programs print: one line of key=value pairs that
// bench/download.sh reads, with the time of the transfer alone (process start-up left out) and
// the process's peak memory.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>

class DownloadBenchClock {
 public:
  DownloadBenchClock() {
    QueryPerformanceFrequency(&m_frequency);
    QueryPerformanceCounter(&m_start);
  }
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

// `pieces`: body pieces that arrived with data; `calls`: progress calls (0 for the bare loop).
inline void PrintDownloadBenchLine(bool ok, double seconds, uint64_t bytes, uint64_t pieces,
                                   uint64_t calls, uint64_t zeroCalls) {
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  std::printf(
      "ok=%d seconds=%.3f bytes=%llu pieces=%llu calls=%llu zero_calls=%llu peak_ws_kb=%lu "
      "peak_private_kb=%lu\n",
      ok ? 1 : 0, seconds, static_cast<unsigned long long>(bytes),
      static_cast<unsigned long long>(pieces), static_cast<unsigned long long>(calls),
      static_cast<unsigned long long>(zeroCalls),
      static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024),
      static_cast<unsigned long>(memory.PeakPagefileUsage / 1024));
  std::fflush(stdout);
}
