#include <windows.h>
// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>

#include <memory>
#include <string>
#include <vector>

#include "app/InstanceBlock.h"
#include "app/PrepareInstance.h"
#include "base/FormatString.h"
#include "base/ProgramPath.h"
#include "base/ResourceText.h"
#include "base/RunLog.h"
#include "ui/MainWnd.h"
#include "ui/uilib/Toolkit.h"

namespace {

// WS_VISIBLE | WS_OVERLAPPEDWINDOW: the window base takes the caption away again while the
// window is created, and the skin gives it its size.
constexpr DWORD kWindowStyle = WS_VISIBLE | WS_OVERLAPPEDWINDOW;

// A start-up step that failed is written to the debugger output; the run goes on without it,
// as far as it can.
void LogStartupFailure(const char* step, unsigned long code) {
  RunLog::DebugOutput(FormatString("KivaroUpdater: %s failed with 0x%08lX\n", step, code));
}

// "1.2.3.4" from the program's own version block; "?" without one.
std::string OwnFileVersion() {
  const std::wstring path = OwnProgramPath();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  std::vector<char> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return "?";
  }
  return FormatString("%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                      HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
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
  HWND hwnd = window->Create(nullptr, ResourceText(IDS_WINDOW_TITLE).c_str(), kWindowStyle, 0, 0, 0,
                             0, CW_USEDEFAULT);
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
  // Only the first instance logs: a second start must not put the running one's log aside.
  if (PrepareInstance(instance, block)) {
    RunLog::Start();
    RunLog::Line("start: KivaroUpdater " + OwnFileVersion());
    block.LogRefusal();
    RunUpdater(instance, commandLine, block);
    RunLog::Line("end: exit code 0");
    RunLog::Stop();
  }
  block.Close();
  return 0;
}
