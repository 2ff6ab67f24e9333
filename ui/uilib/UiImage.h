// Pictures of the skin: decoding with GDI+ into 32-bit bitmaps, drawing them with GDI, and
// handing a bitmap back to GDI+.
#pragma once

#include <windows.h>
// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <string>

namespace UiLib {

using GpBitmap = Gdiplus::GpBitmap;

// One decoded picture: a 32-bit DIB section, rows top-down, colours premultiplied by alpha.
struct TImageInfo {
  TImageInfo() = default;
  TImageInfo(const TImageInfo&) = delete;
  TImageInfo& operator=(const TImageInfo&) = delete;
  ~TImageInfo();

  HBITMAP hBitmap = nullptr;
  int nX = 0;
  int nY = 0;
  // True when some pixel is not fully opaque: drawn with alpha blending.
  bool bAlpha = false;
  // The pixels, BGRA, nX * 4 bytes a row; owned by hBitmap.
  const BYTE* pBits = nullptr;
};

// The format of a 32-bit BGRA bitmap of w x h with its rows top-down.
BITMAPINFO TopDownFormat(int w, int h);
// A 32-bit top-down DIB section of w x h; `bits` receives its pixels. Null on failure.
HBITMAP CreateTopDownDib(int w, int h, void** bits);

// Decodes PNG, JPEG or BMP bytes; null when GDI+ cannot decode them (or is not started).
TImageInfo* DecodeImage(const std::string& bytes);

// Draws the part `source` of the picture into `dest`. The widths in `corner` (left, top,
// right, bottom) are kept unscaled at the edges; the rest is stretched.
void DrawImage(HDC dc, const TImageInfo& image, const RECT& dest, const RECT& source,
               const RECT& corner);

// A new GDI+ bitmap with the pixels of `bitmap`: 32 bits premultiplied ARGB, rows upright.
// The caller disposes of it (GdipDisposeImage). Null when the bitmap cannot be read.
GpBitmap* CreateGdiplusBitmap(HBITMAP bitmap);

}  // namespace UiLib
