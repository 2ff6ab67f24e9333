// Listens to the system-wide debugger output (the DBWIN buffer that OutputDebugString writes to
// when no debugger is attached) and keeps the lines one process wrote.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DebugOutputCapture {
 public:
  // Starts listening for the lines of process `pid` (0: this process).
  explicit DebugOutputCapture(DWORD pid = 0);
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // False when another listener holds the buffer.
  bool listening() const { return listening_; }
  // Every text written so far, one per OutputDebugString call, in order. Writes a marker of its
  // own first and waits (up to 10 s) for it, so that nothing written before the call is missed.
  std::vector<std::string> Lines();

 private:
  void Run();

  DWORD pid_;
  bool listening_ = false;
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  HANDLE bufferReady_ = nullptr;
  HANDLE dataReady_ = nullptr;
  const char* view_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex linesLock_;
  std::vector<std::string> lines_;
  unsigned markers_ = 0;
  std::condition_variable markerSeen_;
  std::thread thread_;
};
