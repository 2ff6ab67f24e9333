/*
 * Drives real windows from a test: it dispatches messages, copies pixels, injects input and reads
 * dialogs. Waiting goes through PumpUntil(), so the test's own windows keep painting and reacting
 * meanwhile. Screen captures pass through a DibCanvas and come out with the unused top byte
 * cleared, which lets two of them be compared as plain vectors. SendInput only queues events, so
 * after the mouse and key functions a test has to pump before its windows show the effect.
 */
#include "tests/support/WindowProbe.h"

// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstdlib>

namespace windowprobe {

using namespace Gdiplus::DllExports;

GdiplusSession::GdiplusSession() {
  Gdiplus::GdiplusStartupInput input;
  ok_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
}

GdiplusSession::~GdiplusSession() {
  // The token is valid only after a successful start, so a failed session shuts nothing down.
  if (ok_) Gdiplus::GdiplusShutdown(token_);
}

namespace {

void DispatchPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Not ours to take: put it back for the loop that waits for it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      // Going on would fetch the reposted WM_QUIT again and again without end.
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

// The condition is tested after dispatching and before the clock, so it gets one test even with a
// time-out of 0.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    DispatchPending();
    if (done()) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    // Wakes for a message, or after 20 ms at most, because `done` may depend on something that
    // posts none. Near the end the wait shrinks: 95 of 100 ms gone leaves 5.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(20, timeoutMs - elapsed),
                              QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

DibCanvas::DibCanvas(HDC reference, int width, int height)
    : width_(width), height_(height), dc_(CreateCompatibleDC(reference)) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory; a positive one would turn every capture
  // upside down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  if (!dc_) return;
  bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap_) return;
  // The DC's first bitmap is kept for the destructor. GDI does not delete a bitmap that is still
  // selected, and the destructor body runs before the members release the bitmap and then the DC.
  old_ = SelectObject(dc_.get(), bitmap_.get());
  bits_ = static_cast<uint32_t*>(bits);
}

DibCanvas::~DibCanvas() {
  if (old_ != nullptr) SelectObject(dc_.get(), old_);
}

Capture DibCanvas::Read() const {
  // GDI may batch drawing calls, so reading the memory directly needs a flush first.
  GdiFlush();
  Capture capture;
  capture.width = width_;
  capture.height = height_;
  if (bits_ == nullptr) return capture;
  capture.pixels.assign(bits_, bits_ + static_cast<size_t>(width_) * height_);
  // GDI leaves the fourth byte without a dependable value; clearing it makes equal colours equal
  // numbers.
  for (uint32_t& pixel : capture.pixels) pixel &= 0x00FFFFFF;
  return capture;
}

Capture CaptureScreen(const RECT& rect) {
  UniqueScreenDc screen(GetDC(nullptr));
  DibCanvas canvas(screen.get(), rect.right - rect.left, rect.bottom - rect.top);
  BitBlt(canvas.dc(), 0, 0, rect.right - rect.left, rect.bottom - rect.top, screen.get(), rect.left,
         rect.top, SRCCOPY);
  return canvas.Read();
}

// The pumping between captures gives the window time to paint, and its rectangle is read anew each
// time in case it moved or grew. With a time-out of 0 the first capture is returned.
Capture CaptureWindow(HWND window, DWORD timeoutMs) {
  RECT rect;
  GetWindowRect(window, &rect);
  Capture last = CaptureScreen(rect);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    PumpFor(60);
    GetWindowRect(window, &rect);
    Capture next = CaptureScreen(rect);
    if (next.pixels == last.pixels) return next;
    last = std::move(next);
  }
  return last;
}

// Right and bottom are exclusive: {2, 1, 5, 3} gives 3 by 2 pixels. The rectangle must lie within
// the capture, as at() does not check.
Capture Crop(const Capture& capture, const RECT& rect) {
  Capture part;
  part.width = rect.right - rect.left;
  part.height = rect.bottom - rect.top;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) part.pixels.push_back(capture.at(x, y));
  }
  return part;
}

bool SavePng(const Capture& capture, const std::wstring& path) {
  // The PNG encoder's class id, as GDI+ lists it.
  static const CLSID kPngEncoder = {
      0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  // A capture's top byte is 0, which the ARGB format reads as fully transparent. GDI+ uses this
  // buffer in place without copying it, so it must live until the bitmap is disposed of.
  std::vector<uint32_t> opaque(capture.pixels);
  for (uint32_t& p : opaque) p |= 0xFF000000u;
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromScan0(capture.width, capture.height, capture.width * 4,
                                PixelFormat32bppARGB, reinterpret_cast<BYTE*>(opaque.data()),
                                &bitmap) != Gdiplus::Ok) {
    return false;
  }
  bool ok = GdipSaveImageToFile(bitmap, path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
  GdipDisposeImage(bitmap);
  return ok;
}

// The top byte is ignored. 0x102030 and 0x122030 are close with tolerance 2 but not with 1.
bool ColorsClose(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

// The added 32768 aims at the middle of the pixel, so rounding down cannot land on its neighbour:
// on a screen 1920 wide, x = 960 becomes 32785, which maps back to 960.49.
void MoveMouse(POINT screen) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  // Absolute coordinates run from 0 to 65535 over the primary screen.
  input.mi.dx = static_cast<LONG>((screen.x * 65536 + 32768) / GetSystemMetrics(SM_CXSCREEN));
  input.mi.dy = static_cast<LONG>((screen.y * 65536 + 32768) / GetSystemMetrics(SM_CYSCREEN));
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &input, sizeof(input));
}

void MouseButton(bool down) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &input, sizeof(input));
}

void ClickAt(POINT screen) {
  MoveMouse(screen);
  MouseButton(true);
  MouseButton(false);
}

// One SendInput call keeps other input from slipping in between the events. Alt goes down first
// and up last, so the key is both pressed and released under it.
void PressKey(WORD key, bool alt) {
  std::vector<INPUT> inputs;
  auto add = [&inputs](WORD vk, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  if (alt) add(VK_MENU, false);
  add(key, false);
  add(key, true);
  if (alt) add(VK_MENU, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The window is created on the first call only; later calls show it and bring it forward again.
// The pumping lets activation and painting happen before the caller goes on.
HWND FrontCover() {
  static HWND cover = [] {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KivaroTestCover";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, windowClass.lpszClassName, L"cover", WS_OVERLAPPEDWINDOW, 40, 40, 900,
                           700, nullptr, nullptr, windowClass.hInstance, nullptr);
  }();
  ShowWindow(cover, SW_SHOWNORMAL);
  SetForegroundWindow(cover);
  PumpFor(100);
  return cover;
}

// Walks down from the topmost window, and the first of the two to appear decides. When neither is
// found the answer is false.
bool IsAbove(HWND upper, HWND lower) {
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w == upper) return true;
    if (w == lower) return false;
  }
  return false;
}

namespace {

struct DialogSearch {
  const wchar_t* caption;
  HWND found;
};

// Returning FALSE ends the enumeration at the first match. The caption must match exactly, and
// titles are read up to 255 characters.
BOOL CALLBACK MatchDialog(HWND hwnd, LPARAM p) {
  auto* search = reinterpret_cast<DialogSearch*>(p);
  wchar_t className[64] = {}, title[256] = {};
  GetClassNameW(hwnd, className, 64);
  GetWindowTextW(hwnd, title, 256);
  if (IsWindowVisible(hwnd) && wcscmp(className, L"#32770") == 0 &&
      wcscmp(title, search->caption) == 0) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// A control's text through WM_GETTEXT, which a control of another process answers from its
// own thread: a thread that does not answer costs the wait, not the test.
std::wstring ControlText(HWND control) {
  // Zeroed so that a call that times out gives an empty string.
  wchar_t text[1024] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                      &copied);
  return text;
}

BOOL CALLBACK ReadBoxChild(HWND child, LPARAM param) {
  auto* view = reinterpret_cast<MessageBoxView*>(param);
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  if (_wcsicmp(className, L"Button") == 0) {
    view->buttons.push_back(ControlText(child));
  } else if (_wcsicmp(className, L"Static") == 0) {
    const std::wstring text = ControlText(child);
    // Keeps the longest static text, since a box's icon is a static control too.
    if (text.size() > view->text.size()) view->text = text;
  }
  return TRUE;
}

}  // namespace

// EnumWindows also returns FALSE when the callback stops it, so the result is taken from `found`.
HWND FindDialog(const wchar_t* caption) {
  DialogSearch search = {caption, nullptr};
  EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

MessageBoxView ReadMessageBox(HWND box) {
  MessageBoxView view;
  view.box = box;
  wchar_t caption[256] = {};
  GetWindowTextW(box, caption, 256);
  view.caption = caption;
  EnumChildWindows(box, &ReadBoxChild, reinterpret_cast<LPARAM>(&view));
  // Replaces the guess made during the enumeration, which stands when no control has this id.
  if (HWND text = GetDlgItem(box, 0xFFFF)) view.text = ControlText(text);
  view.okButton = GetDlgItem(box, IDOK);
  return view;
}

}  // namespace windowprobe
