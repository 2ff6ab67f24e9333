// A stand-in for the updater's run, for tests that start real updater processes: it makes the
// updater's single-instance decision and then, as the running updater, shows a plain window
// and records it in the block, or stays without one. It runs until its main thread receives
// WM_QUIT.
//
//   InstanceProbe.exe window|wait|idle READY_EVENT [GO_EVENT]
//     window  decide, then show a window and record it
//     wait    decide, then stay without a window (an updater whose window has not come yet)
//     idle    do not decide at all: just a running program with a window of its own
// READY_EVENT (a named event) is set once the probe runs in its mode. With GO_EVENT (a named
// event) the probe waits for it before it decides, so that many probes can start at once.
//
// Exit codes: 0 handed over to another updater (the updater's own exit code), 3 quit after
// running as the updater, 4 bad arguments or no window.
#include <windows.h>

#include <string>

#include "app/InstanceBlock.h"
#include "app/PrepareInstance.h"
#include "tests/app/InstanceProbeProtocol.h"

namespace {

constexpr int kExitQuit = 3;
constexpr int kExitBroken = 4;

int g_paints = 0;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      EndPaint(window, &paint);
      ++g_paints;
      return 0;
    }
    case kProbeQueryPaints:
      return g_paints;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND CreateProbeWindow(HINSTANCE instance) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ProbeWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kProbeWindowClass;
  if (RegisterClassExW(&windowClass) == 0) return nullptr;
  return CreateWindowExW(0, kProbeWindowClass, L"Kivaro instance probe", WS_OVERLAPPEDWINDOW, 100,
                         100, 320, 200, nullptr, nullptr, instance, nullptr);
}

int RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return kExitQuit;
}

void SignalReady(const std::wstring& eventName) {
  // The queue must exist before the test may post WM_QUIT to this thread.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
  if (ready != nullptr) {
    SetEvent(ready);
    CloseHandle(ready);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  const std::wstring arguments = commandLine;
  const size_t blank = arguments.find(L' ');
  if (blank == std::wstring::npos) return kExitBroken;
  const std::wstring mode = arguments.substr(0, blank);
  std::wstring readyEvent = arguments.substr(blank + 1);
  const size_t second = readyEvent.find(L' ');
  const std::wstring goEvent = second == std::wstring::npos ? L"" : readyEvent.substr(second + 1);
  if (second != std::wstring::npos) readyEvent.resize(second);

  if (mode == L"idle") {
    HWND window = CreateProbeWindow(instance);
    if (window == nullptr) return kExitBroken;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SignalReady(readyEvent);
    return RunMessageLoop();
  }
  if (!goEvent.empty()) {
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, goEvent.c_str());
    if (go == nullptr) return kExitBroken;
    WaitForSingleObject(go, INFINITE);
    CloseHandle(go);
  }
  InstanceBlock block;
  if (!PrepareInstance(instance, block)) {
    block.Close();
    return 0;
  }
  if (mode == L"window") {
    HWND window = CreateProbeWindow(instance);
    if (window == nullptr) return kExitBroken;
    block.RecordWindow(window);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
  }
  SignalReady(readyEvent);
  const int code = RunMessageLoop();
  block.Close();
  return code;
}
