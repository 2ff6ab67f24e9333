// What the single-instance tests share: the real processes they start and watch (the instance
// probe, its copies, the updater itself) and their own handle on a block.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>

#include "base/ProcessRecord.h"
#include "base/UniqueHandle.h"

// Waits, handling this thread's messages, until `condition` holds (true) or 30 s have passed.
bool WaitUntil(const std::function<bool()>& condition);

// The process whose thread owns `window`; 0 for no window.
DWORD WindowOwner(HWND window);

class ProbeProcess {
 public:
  ProbeProcess() = default;
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;
  // Ends a process the test left running, so that no test inherits another's updater.
  ~ProbeProcess();

  // Starts the instance probe `exe` in `mode` ("window", "wait" or "idle"); with `goEvent` (a
  // named event) it decides only once that event is set.
  bool StartProbe(const std::wstring& exe, const wchar_t* mode, const std::wstring& goEvent = L"");
  // Starts `exe` with the command-line tail `arguments`, as the client starts the updater.
  bool Start(const std::wstring& exe, const std::wstring& arguments);

  // True once the probe runs in its mode; false when it ended first (or after 30 s).
  bool WaitReady();
  // StartProbe, then WaitReady.
  bool Run(const std::wstring& exe, const wchar_t* mode);
  // True once the process has ended (waiting at most 30 s).
  bool WaitEnded();
  bool Running() const;
  DWORD ExitCode() const;
  DWORD id() const { return processId_; }
  DWORD mainThreadId() const { return threadId_; }
  // Ends the probe's run by posting WM_QUIT to its main thread, and waits for it to end.
  bool Quit();

 private:
  UniqueKernelHandle process_;
  UniqueKernelHandle ready_;
  DWORD processId_ = 0;
  DWORD threadId_ = 0;
};

// Records the threads that create top-level or child windows anywhere in the session while it
// lives. The events arrive as messages to the watching thread: wait with WaitUntil or the
// waits of ProbeProcess.
class WindowCreationWatch {
 public:
  WindowCreationWatch();
  ~WindowCreationWatch();
  WindowCreationWatch(const WindowCreationWatch&) = delete;
  WindowCreationWatch& operator=(const WindowCreationWatch&) = delete;
  bool CreatedOnThread(DWORD threadId) const;

 private:
  HWINEVENTHOOK hook_ = nullptr;
};

// The test's own handle on a block, as another updater process would hold it.
class TestBlock {
 public:
  TestBlock() = default;
  // Creates the (zero-filled) block as an updater makes it, or opens it when it exists.
  static TestBlock Create(const std::wstring& name);
  // Opens the block only when it exists; otherwise the result is empty.
  static TestBlock OpenExisting(const std::wstring& name);
  static bool Exists(const std::wstring& name);

  explicit operator bool() const { return static_cast<bool>(view_); }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(view_.get()); }
  ProcessRecord Record() const;
  HWND Window() const;
  void Write(const ProcessRecord& record);

 private:
  explicit TestBlock(HANDLE mapping);
  UniqueKernelHandle mapping_;
  UniqueMappedView view_;
};
