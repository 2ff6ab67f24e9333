#include <windows.h>
// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>

#include <memory>

#include "app/InstanceBlock.h"
#include "app/PrepareInstance.h"
#include "base/FormatString.h"
#include "ui/MainWnd.h"
#include "ui/uilib/Toolkit.h"

namespace {

// WS_VISIBLE | WS_OVERLAPPEDWINDOW: the window base takes the caption away again while the
// window is created, and the skin gives it its size.
constexpr DWORD kWindowStyle = WS_VISIBLE | WS_OVERLAPPEDWINDOW;

// A start-up step that failed is written to the debugger output; the run goes on without it,
// as far as it can.
void LogStartupFailure(const char* step, unsigned long code) {
  OutputDebugStringA(FormatString("KivaroUpdater: %s failed with 0x%08lX\n", step, code).c_str());
}

// The first instance's run: the toolkit, GDI+, OLE and COM, the update window and its message
// loop, then everything that started shut down again in the reverse order.
void RunUpdater(HINSTANCE instance, const wchar_t* commandLine, InstanceBlock& block) {
  UiLib::SetInstance(instance);
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  const Gdiplus::Status gdiplus = Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  if (gdiplus != Gdiplus::Ok) LogStartupFailure("GdiplusStartup", gdiplus);
  const HRESULT ole = OleInitialize(nullptr);
  if (FAILED(ole)) LogStartupFailure("OleInitialize", static_cast<unsigned long>(ole));
  const HRESULT com = CoInitialize(nullptr);
  if (FAILED(com)) LogStartupFailure("CoInitialize", static_cast<unsigned long>(com));

  auto window = std::make_unique<CMainWnd>();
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
  window.reset();
  if (SUCCEEDED(com)) CoUninitialize();
  if (SUCCEEDED(ole)) OleUninitialize();
  if (gdiplus == Gdiplus::Ok) Gdiplus::GdiplusShutdown(gdiplusToken);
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
