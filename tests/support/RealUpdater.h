// The real updater (KivaroUpdater.exe) in tests, run as the client runs it and looked at as a
// player looks at it: the launch parameter, the process, its top-level windows, its message box
// and clicks into its skinned window. The window tests (tests/ui) and the fault suite
// (tests/fault) both drive it through these.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "tests/support/WindowProbe.h"

namespace realupdater {

constexpr wchar_t kUpdaterExe[] = L"KivaroUpdater.exe";
constexpr wchar_t kWindowClass[] = L"MainWnd";
constexpr wchar_t kWindowTitle[] = L"\u66f4\u65b0\u4e2d...";
constexpr wchar_t kMessageBoxClass[] = L"#32770";
// The caption of the failure message.
constexpr wchar_t kFailureCaption[] = L"\u9519\u8bef";
// The message the worker posts its reports with.
constexpr UINT kInstallReport = WM_USER + 1001;

// Standard base64 with padding, of arbitrary bytes.
std::wstring Base64(const std::string& bytes);
// A JSON string literal of `text`.
std::wstring JsonString(const std::wstring& text);
// The launch parameter as the client builds it: the JSON text in the ANSI code page, in base64.
std::wstring LaunchArgument(const std::wstring& json);
// The launch parameter of {"url": ..., "path": ...}, with "sha256" when given.
std::wstring LaunchParameter(const std::wstring& url, const std::wstring& path,
                             const std::wstring& sha256 = L"");

// An updater process, started as the client starts it: the program's path in quotes, then one
// blank and the argument when there is one. Ended when the object goes if it still runs.
class UpdaterProcess {
 public:
  UpdaterProcess() = default;
  UpdaterProcess(UpdaterProcess&&) = default;
  UpdaterProcess& operator=(UpdaterProcess&&) = default;
  ~UpdaterProcess();

  // `workDir`: the process's current directory; empty: this process's. With `suspended`, the
  // process waits before its first instruction until Resume().
  bool Start(const std::wstring& exe, const std::wstring& argument,
             const std::wstring& workDir = L"", bool suspended = false);
  bool Resume();
  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.get(); }
  bool Running() const;
  // True once it has ended, waiting at most `ms`.
  bool WaitForEnd(DWORD ms) const;
  DWORD ExitCode() const;
  void Terminate();

 private:
  UniqueKernelHandle process_;
  UniqueKernelHandle thread_;
  DWORD id_ = 0;
};

struct TopWindow {
  HWND handle = nullptr;
  std::wstring className;
  std::wstring title;
  bool visible = false;
  RECT rect = {};
};
// Every top-level window of process `processId`.
std::vector<TopWindow> WindowsOf(DWORD processId);
// The visible top-level window of `processId` with this class and, when given, this title;
// null when there is none.
HWND FindProcessWindow(DWORD processId, const wchar_t* className, const wchar_t* title = nullptr);

// The message box of `processId`, read once it has appeared; false when none appeared within
// `timeoutMs` (this thread's messages are handled meanwhile).
bool WaitForMessageBox(DWORD processId, DWORD timeoutMs, windowprobe::MessageBoxView& view);
// Presses the box's OK button as a click would.
void PressOk(HWND box);

// A click of the left button at `point` of the window's client area, as posted mouse messages:
// the skinned window's controls take them without the window being in front.
void PostClick(HWND window, POINT point);

}  // namespace realupdater
