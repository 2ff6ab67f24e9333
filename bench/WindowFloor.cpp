// bench_window_floor: what the update window's tick costs at the least under this platform. A
// bare window of the update window's size whose 10 ms timer invalidates a 94 x 94 square that
// its WM_PAINT fills with one colour: the timer, the invalidation and the paint cycle, with
// nothing drawn. bench/window.sh measures it beside the idle updater. Runs until it is ended.
#include <windows.h>

namespace {

constexpr UINT_PTR kTickTimer = 1001;
constexpr UINT kTickMs = 10;
// The update window's picture square.
constexpr RECT kSquare = {168, 122, 262, 216};

LRESULT CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kTickTimer) InvalidateRect(window, &kSquare, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      EndPaint(window, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = FloorProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  windowClass.lpszClassName = L"KivaroWindowFloor";
  if (RegisterClassW(&windowClass) == 0) return 1;
  HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, L"window floor", WS_POPUP | WS_VISIBLE, 300,
                      300, 680, 410, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  SetTimer(window, kTickTimer, kTickMs, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
