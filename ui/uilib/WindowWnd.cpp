/*
 * Ties a C++ object to a system window. Create registers the class and passes the object along as
 * creation parameter; WindowProc stores it in the window's user data at WM_NCCREATE and from then
 * on hands messages to the virtual ProcessMessage. What a derived class does not handle can go on
 * to CallPreviousProc, which reaches DefWindowProcW or the procedure of the class built upon.
 * WM_NCDESTROY breaks the tie.
 */
#include "ui/uilib/WindowWnd.h"

#include "ui/uilib/Toolkit.h"

#include "base/RunLog.h"

namespace UiLib {

namespace {

// Nothing may unwind into the system's frames around a window procedure: an exception ends
// the message where it is, with its text on the debugger output.
template <typename F>
void Guarded(F&& body) {
  try {
    body();
  } catch (const char* text) {
    RunLog::DebugOutput(std::string(text));
  } catch (...) {
    RunLog::DebugOutput(std::string("CWindowWnd: exception in a window message"));
  }
}

}  // namespace

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() = default;

const wchar_t* CWindowWnd::SuperclassName() const { return nullptr; }

UINT CWindowWnd::ClassStyle() const { return 0; }

void CWindowWnd::PaintOverlay(HDC) {}

void CWindowWnd::Close(UINT code) {
  // Posted, not sent, so the caller finishes before the window starts to close.
  if (m_hWnd != nullptr && IsWindow(m_hWnd)) PostMessageW(m_hWnd, WM_CLOSE, code, 0);
}

LRESULT CWindowWnd::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return CallPreviousProc(message, wParam, lParam);
}

void CWindowWnd::OnLastMessage(HWND) {}

LRESULT CWindowWnd::CallPreviousProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_hWnd == nullptr) return 0;
  return CallWindowProcW(m_OldWndProc, m_hWnd, message, wParam, lParam);
}

bool CWindowWnd::RegisterWindowClass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = ClassStyle();
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetInstance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = ClassName();
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool CWindowWnd::RegisterSuperclass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  // Looks among the system's classes first, then among those this module registered.
  if (!GetClassInfoExW(nullptr, SuperclassName(), &wc) &&
      !GetClassInfoExW(GetInstance(), SuperclassName(), &wc)) {
    return false;
  }
  // Kept per object, so this runs on each Create, even when the class is already registered.
  m_OldWndProc = wc.lpfnWndProc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetInstance();
  wc.lpszClassName = ClassName();
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* name, DWORD style, DWORD exStyle, int x, int y,
                        int cx, int cy, HMENU menu) {
  if (SuperclassName() != nullptr ? !RegisterSuperclass() : !RegisterWindowClass()) return nullptr;
  return CreateWindowExW(exStyle, ClassName(), name, style, x, y, cx, cy, parent, menu,
                         GetInstance(), this);
}

void CWindowWnd::CenterWindow() {
  if (m_hWnd == nullptr) return;
  RECT window;
  GetWindowRect(m_hWnd, &window);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  RECT around = work;
  if (HWND owner = GetWindow(m_hWnd, GW_OWNER)) GetWindowRect(owner, &around);
  const int w = window.right - window.left, h = window.bottom - window.top;
  // An owner from 100 to 500 and a window 300 wide give (100 + 500 - 300) / 2 = 150.
  int x = (around.left + around.right - w) / 2;
  int y = (around.top + around.bottom - h) / 2;
  // Kept inside the work area where it fits.
  if (x + w > work.right) x = work.right - w;
  if (y + h > work.bottom) y = work.bottom - h;
  // Left and top are tested last, so a window larger than the work area keeps its top left corner
  // visible.
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CWindowWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    if (self != nullptr) {
      self->m_hWnd = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // Messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, have no object yet.
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  // If the handler throws, the result stays 0.
  Guarded([&] { result = self->ProcessMessage(message, wParam, lParam); });
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    // Comes last: the object is not touched afterwards, so an override may delete it here.
    Guarded([&] { self->OnLastMessage(hwnd); });
  }
  return result;
}

}  // namespace UiLib
