// Running the sample client and daemon (Kivaro.exe, KivaroDaemon.exe, beside the test program)
// for tests: copies of them in a temporary install directory, their start traces, and watching
// the processes until the test is over.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "base/UniqueHandle.h"

namespace samples {

constexpr wchar_t kClientExe[] = L"Kivaro.exe";
constexpr wchar_t kDaemonExe[] = L"KivaroDaemon.exe";

// Copies both sample programs from the build into `directory`.
bool CopySamples(const std::wstring& directory);

// The "key=value" lines of a start trace.
using Trace = std::map<std::wstring, std::wstring>;
// Waits up to 30 s for the trace file to appear and reads it.
bool WaitForTrace(const std::wstring& path, Trace& trace);
// The trace of the main process started from `exePath`, or of its child.
std::wstring TracePath(const std::wstring& exePath);
std::wstring ChildTracePath(const std::wstring& exePath);

// A process the test keeps an eye on. The handle keeps its id from being reused; a process
// still running when the test is over is ended then.
class WatchedProcess {
 public:
  WatchedProcess() = default;
  explicit WatchedProcess(DWORD processId);
  explicit WatchedProcess(UniqueKernelHandle process);
  WatchedProcess(WatchedProcess&&) = default;
  WatchedProcess& operator=(WatchedProcess&&) = default;
  ~WatchedProcess();

  bool valid() const { return static_cast<bool>(process_); }
  DWORD id() const;
  bool running() const;
  // Waits up to 30 s for the process to end by itself.
  bool WaitForEnd() const;
  DWORD exitCode() const;
  // When it ended, in FILETIME units; 0 while it runs.
  ULONGLONG exitTime() const;
  HANDLE handle() const { return process_.get(); }

 private:
  UniqueKernelHandle process_;
};

// A started sample: the process itself, the child it started, the command it was told to
// spawn, and its trace.
struct SampleRun {
  WatchedProcess main;
  WatchedProcess child;
  WatchedProcess spawned;
  Trace trace;
};

// Starts `exePath` with `arguments`; not valid when it could not be started.
WatchedProcess StartProgram(const std::wstring& exePath, const std::wstring& arguments);
// Starts the sample `exePath` with `arguments` and waits until its trace says it is ready.
bool StartSample(const std::wstring& exePath, const std::wstring& arguments, SampleRun& run);
// Watches the process, child and spawned command a trace names.
bool WatchTraced(const Trace& trace, SampleRun& run);

}  // namespace samples
