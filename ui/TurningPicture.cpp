/*
 * Turns a picture about its centre in memory and hands finished frames to a DC. Reset sizes a
 * square that holds the picture at any angle and makes a 32-bit frame bitmap and a background
 * cache of the same size. TakeBackground fills the cache, Compose copies it into the frame and
 * blends the turned picture on top, and CopyTo puts the frame on the screen. TakeBackground uses
 * the frame as its transfer buffer, so Compose must run between it and CopyTo.
 */
#include "ui/TurningPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/uilib/UiImage.h"

namespace {

constexpr int kFractionBits = 16;
constexpr int32_t kOne = 1 << kFractionBits;

// a + (b - a) * f / 256 in each 8-bit channel, two channels per multiply.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t f) {
  // The weights add up to 256, so a channel's sum is at most 255 * 256 = 65280 and cannot spill
  // into its neighbour. With f = 64, channels 0 and 255 mix to 255 * 64 / 256 = 63.
  const uint32_t g = 256 - f;
  const uint32_t rb = (((a & 0x00FF00FF) * g + (b & 0x00FF00FF) * f) >> 8) & 0x00FF00FF;
  const uint32_t ag = (((a >> 8) & 0x00FF00FF) * g + ((b >> 8) & 0x00FF00FF) * f) & 0xFF00FF00;
  return rb | ag;
}

// Premultiplied `source` over `dest`, with an exact division by 255.
inline uint32_t Over(uint32_t source, uint32_t dest) {
  // For a source alpha of 128, keep is 127 and a dest channel of 255 becomes 127. Premultiplied
  // source channels do not exceed their alpha, so the final sum stays within 255 and carries
  // nothing over.
  const uint32_t keep = 255 - (source >> 24);
  uint32_t rb = (dest & 0x00FF00FF) * keep + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t ag = ((dest >> 8) & 0x00FF00FF) * keep + 0x00800080;
  ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
  return source + (rb | ag);
}

}  // namespace

bool CTurningPicture::Reset(const BYTE* pixels, int w, int h, POINT origin) {
  frameDc_.reset();
  frameBitmap_.reset();
  frame_ = nullptr;
  hasBackground_ = false;
  if (pixels == nullptr || w <= 0 || h <= 0) return false;
  picture_ = reinterpret_cast<const uint32_t*>(pixels);
  width_ = w;
  height_ = h;
  centre_ = POINT{origin.x + w / 2, origin.y + h / 2};
  origin_ = origin;
  // Half the diagonal, and a pixel each side for the smoothed edge.
  const int reach = static_cast<int>(std::ceil(std::hypot(w, h) / 2)) + 1;
  // A 30 x 40 picture has a diagonal of 50, so reach is 25 + 1 = 26 and the side 52.
  square_ = RECT{centre_.x - reach, centre_.y - reach, centre_.x + reach, centre_.y + reach};
  const int side = 2 * reach;

  void* bits = nullptr;
  frameBitmap_.reset(UiLib::CreateTopDownDib(side, side, &bits));
  frameDc_.reset(CreateCompatibleDC(nullptr));
  if (!frameBitmap_ || !frameDc_) {
    frameDc_.reset();
    frameBitmap_.reset();
    return false;
  }
  SelectObject(frameDc_.get(), frameBitmap_.get());
  frame_ = static_cast<uint32_t*>(bits);
  background_.assign(static_cast<size_t>(side) * side, 0);
  return true;
}

void CTurningPicture::TakeBackground(HDC dc) {
  if (!frameDc_) return;
  RECT box = {}, part = {};
  if (GetClipBox(dc, &box) == NULLREGION || !IntersectRect(&part, &box, &square_)) return;
  const int side = square_.right - square_.left;
  const int x = part.left - square_.left, y = part.top - square_.top;
  const int w = part.right - part.left, h = part.bottom - part.top;
  BitBlt(frameDc_.get(), x, y, w, h, dc, part.left, part.top, SRCCOPY);
  // GDI may batch the copy; the flush completes it before the bits are read directly.
  GdiFlush();
  for (int row = y; row < y + h; ++row) {
    const size_t at = static_cast<size_t>(row) * side + x;
    std::memcpy(&background_[at], frame_ + at, static_cast<size_t>(w) * sizeof(uint32_t));
  }
  // Partial clips refresh their part of the cache but do not set the flag, even if several
  // together cover the square.
  if (EqualRect(&part, &square_)) hasBackground_ = true;
}

void CTurningPicture::Compose(float degrees) {
  if (!frameDc_) return;
  const int side = square_.right - square_.left;
  // An earlier CopyTo may still be queued and reading this bitmap, so it must finish before the
  // pixels change.
  GdiFlush();
  std::copy(background_.begin(), background_.end(), frame_);

  // Each pixel of the square is traced back to the picture, turned back about the centre.
  // Pixels sit at whole coordinates, as in GDI+'s default pixel offset: with centres at
  // halves, the frames drifted from GDI+'s by up to 180/255 at the larger angles.
  const double radians = static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  const int32_t stepU = static_cast<int32_t>(std::lround(c * kOne));
  const int32_t stepV = static_cast<int32_t>(std::lround(-s * kOne));
  const double middleX = centre_.x - origin_.x, middleY = centre_.y - origin_.y;
  const int w = width_, h = height_;
  auto pixel = [this, w, h](int x, int y) -> uint32_t {
    return x >= 0 && y >= 0 && x < w && y < h ? picture_[y * w + x] : 0;
  };

  for (int row = 0; row < side; ++row) {
    const double dx = square_.left - centre_.x;
    const double dy = square_.top + row - centre_.y;
    // Each row's start is computed afresh, so the rounding error of the fixed-point steps builds
    // up along one row at most.
    int32_t u = static_cast<int32_t>(std::lround((dx * c + dy * s + middleX) * kOne));
    int32_t v = static_cast<int32_t>(std::lround((-dx * s + dy * c + middleY) * kOne));
    uint32_t* out = frame_ + static_cast<size_t>(row) * side;
    for (int column = 0; column < side; ++column, u += stepU, v += stepV) {
      const int x = u >> kFractionBits, y = v >> kFractionBits;
      // Column or row -1 is still sampled, because its right or lower neighbour is the picture's
      // first; this gives the faded edge.
      if (x < -1 || y < -1 || x >= w || y >= h) continue;
      // The top 8 of the 16 fraction bits are the weight: 1.25 is 0x14000, which gives x = 1 and
      // fx = 64.
      const uint32_t fx = (static_cast<uint32_t>(u) >> 8) & 0xFF;
      const uint32_t fy = (static_cast<uint32_t>(v) >> 8) & 0xFF;
      uint32_t sample;
      if (x >= 0 && y >= 0 && x < w - 1 && y < h - 1) {
        const uint32_t* p = picture_ + y * w + x;
        sample = Mix(Mix(p[0], p[1], fx), Mix(p[w], p[w + 1], fx), fy);
      } else {
        // The picture's edge fades into transparency.
        sample = Mix(Mix(pixel(x, y), pixel(x + 1, y), fx),
                     Mix(pixel(x, y + 1), pixel(x + 1, y + 1), fx), fy);
      }
      if (sample != 0) out[column] = Over(sample, out[column]);
    }
  }
}

void CTurningPicture::CopyTo(HDC dc) const {
  if (!frameDc_) return;
  BitBlt(dc, square_.left, square_.top, square_.right - square_.left, square_.bottom - square_.top,
         frameDc_.get(), 0, 0, SRCCOPY);
}
