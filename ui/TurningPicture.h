// The busy picture turned about its centre inside a square of the window, drawn by plain code:
// the premultiplied picture resampled bilinearly in fixed point and composed source-over onto a
// cached copy of what lies beneath the square. GDI+ took 35 times as long per frame under Wine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/UniqueHandle.h"

class CTurningPicture {
 public:
  CTurningPicture() = default;
  CTurningPicture(const CTurningPicture&) = delete;
  CTurningPicture& operator=(const CTurningPicture&) = delete;

  // Takes the w x h picture at `pixels` (BGRA premultiplied, rows top-down; they must outlive
  // this object or the next Reset) whose top-left corner lies at `origin` of the window, and
  // turns it about the middle of the picture. False when the frame cannot be made.
  [[nodiscard]] bool Reset(const BYTE* pixels, int w, int h, POINT origin);
  // Whether the frame is made for a picture at `origin`.
  bool IsAt(POINT origin) const {
    return frameDc_ && origin.x == origin_.x && origin.y == origin_.y;
  }
  // Whether a DC has shown the whole square since Reset: Compose needs it.
  bool HasBackground() const { return hasBackground_; }

  // Everything the picture can cover at any angle, in window coordinates.
  RECT Square() const { return square_; }

  // Copies what lies beneath the square from `dc` (window coordinates), only inside the DC's
  // clip box: the rest of the cached background stays as it was taken before.
  void TakeBackground(HDC dc);
  // Composes the picture turned clockwise by `degrees` onto the cached background.
  void Compose(float degrees);
  // Copies the composed square to `dc` (window coordinates).
  void CopyTo(HDC dc) const;

 private:
  const uint32_t* picture_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  POINT origin_ = {};
  POINT centre_ = {};
  RECT square_ = {};
  std::vector<uint32_t> background_;
  bool hasBackground_ = false;
  // Declared before the DC that holds it selected, so that the DC goes first.
  UniqueBitmap frameBitmap_;
  UniqueMemoryDc frameDc_;
  uint32_t* frame_ = nullptr;
};
