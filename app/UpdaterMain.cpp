#include "app/UpdaterMain.h"

// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>

#include <string>
#include <vector>

#include "app/InstanceBlock.h"
#include "app/PrepareInstance.h"
#include "base/FormatString.h"
#include "base/LaunchParameters.h"
#include "base/ProgramPath.h"
#include "base/ResourceText.h"
#include "base/RunLog.h"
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

// The update the command-line tail asks for: a valid launch parameter that names the client's
// own directory, or one an interrupted update of ours left its folder in so that its recovery can
// run. Any other leaves the window without an update to run.
std::unique_ptr<UpdateRun> RunForCommandLine(const wchar_t* commandLine) {
  LaunchParameters parameters;
  if (!DecodeLaunchParameter(commandLine, parameters)) {
    RunLog::Line("launch parameter: no valid url and path, no update runs");
    return nullptr;
  }
  RunLog::Line("launch parameter: url " + RunLog::UrlForLog(parameters.url) + ", path " +
               parameters.path + ", sha256 " +
               (parameters.sha256.empty() ? "none" : parameters.sha256));
  if (!IsClientDirectory(parameters.path)) {
    RunLog::Line("launch parameter: path " + parameters.path +
                 " is not the client's directory, no update runs");
    return nullptr;
  }
  return std::make_unique<UpdateRun>(UpdateRequest{parameters.url, parameters.path,
                                                   parameters.sha256, parameters.deltaUrl,
                                                   parameters.deltaSha256});
}

// The first instance's run: the toolkit, GDI+, OLE and COM, the update request, the update window
// and its message loop, then everything that started shut down again in the reverse order.
void RunUpdater(HINSTANCE instance, const wchar_t* commandLine, InstanceBlock& block,
                const UpdateWindowFactory& makeWindow) {
  UiLib::SetInstance(instance);
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  const Gdiplus::Status gdiplus = Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  if (gdiplus != Gdiplus::Ok) LogStartupFailure("GdiplusStartup", gdiplus);
  const HRESULT ole = OleInitialize(nullptr);
  if (FAILED(ole)) LogStartupFailure("OleInitialize", static_cast<unsigned long>(ole));
  const HRESULT com = CoInitialize(nullptr);
  if (FAILED(com)) LogStartupFailure("CoInitialize", static_cast<unsigned long>(com));

  std::unique_ptr<UpdateRun> run = RunForCommandLine(commandLine);
  std::unique_ptr<UiLib::CWindowWnd> window = makeWindow(run.get());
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

  // The run goes first: it waits for its worker, which reports to the window until it ends, and
  // both go before anything the worker might still use is shut down.
  run.reset();
  window.reset();
  if (SUCCEEDED(com)) CoUninitialize();
  if (SUCCEEDED(ole)) OleUninitialize();
  if (gdiplus == Gdiplus::Ok) Gdiplus::GdiplusShutdown(gdiplusToken);
}

}  // namespace

int UpdaterMain(HINSTANCE instance, const wchar_t* commandLine,
                const UpdateWindowFactory& makeWindow) {
  InstanceBlock block;
  // Only the first instance logs: a second start must not put the running one's log aside.
  if (PrepareInstance(instance, block)) {
    RunLog::Start();
    RunLog::Line("start: KivaroUpdater " + OwnFileVersion());
    block.LogRefusal();
    RunUpdater(instance, commandLine, block, makeWindow);
    RunLog::Line("end: exit code 0");
    RunLog::Stop();
  }
  block.Close();
  return 0;
}
