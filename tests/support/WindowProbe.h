// Real windows in tests: pumping messages, screen captures, SendInput, message boxes, PNG files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace windowprobe {

// GDI+ started for the lifetime of the object.
class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

 private:
  ULONG_PTR token_ = 0;
};

// Dispatches this thread's messages until `done` is true (true) or `timeoutMs` has passed
// (false). A WM_QUIT is left for the loop that waits for it.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Dispatches this thread's messages for `ms` milliseconds.
void PumpFor(DWORD ms);

// Pixels as 0x00RRGGBB, rows top-down.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The screen's pixels in `rect` (screen coordinates).
Capture CaptureScreen(const RECT& rect);
// The window's rectangle from the screen, once two captures in a row agree (or `timeoutMs`
// has passed: the last capture then).
Capture CaptureWindow(HWND window, DWORD timeoutMs);

// The part `rect` (capture coordinates) of a capture.
Capture Crop(const Capture& capture, const RECT& rect);

// Writes the capture as a PNG file through GDI+ (a GdiplusSession must be alive).
bool SavePng(const Capture& capture, const std::wstring& path);

// Whether every channel of the two colours differs by at most `tolerance`.
bool ColorsClose(uint32_t a, uint32_t b, int tolerance);

// Real input through SendInput: the pointer moved to a screen point, the left button pressed
// or released, a click, a key pressed and released (with Alt held when `alt`).
void MoveMouse(POINT screen);
void MouseButton(bool down);
void ClickAt(POINT screen);
void PressKey(WORD key, bool alt = false);

// The visible dialog ("#32770") with this caption; null when there is none.
HWND FindDialog(const wchar_t* caption);

// A message box as the player reads it.
struct MessageBoxView {
  HWND box = nullptr;
  std::wstring caption;
  // Its text control (id 0xFFFF), or else its longest static text.
  std::wstring text;
  std::vector<std::wstring> buttons;
  HWND okButton = nullptr;
};
// Reads the box of this or another process; a control that does not answer within 5 s reads as
// empty.
MessageBoxView ReadMessageBox(HWND box);

}  // namespace windowprobe
