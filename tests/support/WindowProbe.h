// Real windows in tests: pumping messages, screen captures and drawing into pixels, SendInput,
// message boxes, a covering window, PNG files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"

namespace windowprobe {

// GDI+ started for the lifetime of the object.
class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  // False when GDI+ did not start.
  bool ok() const { return ok_; }

 private:
  ULONG_PTR token_ = 0;
  bool ok_ = false;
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

// A 32-bit top-down DIB section selected into a memory DC compatible with `reference` (null:
// the screen), to draw into or copy pixels into. Owns both, and selects the bitmap out again.
class DibCanvas {
 public:
  DibCanvas(HDC reference, int width, int height);
  ~DibCanvas();
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;
  // False when the bitmap could not be made.
  bool ok() const { return bits_ != nullptr; }
  HDC dc() const { return dc_.get(); }
  // The bitmap's pixels, rows top-down, for writing straight into.
  uint32_t* bits() const { return bits_; }
  // What the bitmap holds once GDI has finished drawing, as 0x00RRGGBB.
  Capture Read() const;

 private:
  int width_;
  int height_;
  UniqueMemoryDc dc_;
  UniqueBitmap bitmap_;
  HGDIOBJ old_ = nullptr;
  uint32_t* bits_ = nullptr;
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

// A window of the test's own, standing for whatever the player looks at meanwhile, shown and
// brought to the front. It stays until the test program ends: without a window manager, Wine
// waits 2 s for every activated window it hides or destroys.
HWND FrontCover();
// True when `upper` comes before `lower` in the top-level Z order.
bool IsAbove(HWND upper, HWND lower);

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
