#include <windows.h>
// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>

#include "app/InstanceBlock.h"
#include "app/PrepareInstance.h"
#include "ui/MainWnd.h"
#include "ui/uilib/Toolkit.h"

namespace {

// WS_VISIBLE | WS_OVERLAPPEDWINDOW: the window base takes the caption away again while the
// window is created, and the skin gives it its size.
constexpr DWORD kWindowStyle = 0x10CF0000;

// The first instance's run: the toolkit, GDI+, OLE and COM, the update window and its message
// loop, then everything shut down again in the reverse order.
void RunUpdater(HINSTANCE instance, const wchar_t* commandLine, InstanceBlock& block) {
  UiLib::SetInstance(instance);
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  OleInitialize(nullptr);
  CoInitialize(nullptr);

  CMainWnd* window = new CMainWnd;
  window->ReadLaunchParameter(commandLine);
  HWND hwnd = window->Create(nullptr, L"更新中...", kWindowStyle, 0, 0, 0, 0, CW_USEDEFAULT);
  block.RecordWindow(hwnd);
  window->SetResizable(false);
  if (hwnd != nullptr) {
    SetWindowLongW(hwnd, GWL_STYLE, GetWindowLongW(hwnd, GWL_STYLE) & ~WS_MAXIMIZEBOX);
  }
  if (IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOWNORMAL);
  window->CenterWindow();
  // Without a window nothing would ever post the WM_QUIT the loop waits for: the run then
  // shuts down at once, as after a normal close.
  if (hwnd != nullptr) UiLib::MessageLoop();

  // Waits for the install worker before anything it might still use is shut down.
  delete window;
  CoUninitialize();
  OleUninitialize();
  Gdiplus::GdiplusShutdown(gdiplusToken);
}

}  // namespace

// The updater's entry point. A second start hands over to the running updater and ends; the
// first runs the update window until it has gone. The exit code is always 0.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  InstanceBlock block;
  if (PrepareInstance(instance, block)) RunUpdater(instance, commandLine, block);
  block.Close();
  return 0;
}
