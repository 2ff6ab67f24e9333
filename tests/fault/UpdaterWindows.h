// The updater's window as a user sees it, from another process: the window's pixels compared
// with the pictures of the skin. Its windows, message box and clicks come from
// tests/support/RealUpdater.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fault {

// The pixels of a client area, 0x00RRGGBB, rows top-down.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};
// What the window shows on the screen. For the moment of the capture it stands at the right
// edge of the screen, clear of every other case's window (one capture at a time among the
// tests, through a named mutex), then goes back.
bool CaptureClient(HWND window, Pixels& out);
// The same where the window stands, for a window whose thread sits in a message box: moved, it
// is not painted again until the box has gone. False when the places the checks look at are
// covered (they read black then).
bool CaptureClientInPlace(HWND window, Pixels& out);

// The skin's pictures as the build draws them (build/resources/skin/work/RES beside build/bin,
// or the folder KIVARO_SKIN_PICTURES names), where the skin places them: what the finished state
// shows where the busy picture and the progress bar were.
class SkinLook {
 public:
  SkinLook();
  bool ready() const { return ready_; }
  const std::wstring& problem() const { return problem_; }
  // Mean difference per colour channel (0..255) between the window and the finished state's
  // picture over the background, in the finishing button's place and in the "done" picture's.
  double ButtonDistance(const Pixels& window) const;
  double DonePictureDistance(const Pixels& window) const;
  // Both in place: the finished state is on the screen.
  bool ShowsFinished(const Pixels& window) const;

 private:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
  };
  bool Load(const wchar_t* name, Picture& out);
  double Distance(const Pixels& window, const Picture& picture, int left, int top) const;

  bool ready_ = false;
  std::wstring problem_;
  Picture background_;
  Picture button_;
  Picture done_;
};

}  // namespace fault
