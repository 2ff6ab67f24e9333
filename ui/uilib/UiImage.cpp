/*
 * Moves pictures between encoded bytes, GDI bitmaps and GDI+ bitmaps, with one pixel layout
 * throughout: 32 bits, top row first, colours premultiplied by alpha. DecodeImage lets GDI+ decode
 * and convert, copies the rows into a DIB section and notes whether any pixel is transparent;
 * DrawImage uses that note to choose between blending and plain copying. CreateGdiplusBitmap goes
 * the other way, into a bitmap that owns its pixels. CopyRows does the copying in both directions,
 * since GDI+ chooses its own stride.
 */
#include "ui/uilib/UiImage.h"

#include <cstring>
#include <vector>

#include "base/UniqueHandle.h"

namespace UiLib {

using namespace Gdiplus::DllExports;

BITMAPINFO TopDownFormat(int w, int h) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  // A negative height is how GDI marks a bitmap whose first row in memory is the top one.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

HBITMAP CreateTopDownDib(int w, int h, void** bits) {
  BITMAPINFO info = TopDownFormat(w, h);
  // The pixels belong to the bitmap, so the pointer in bits is valid only until the bitmap is
  // deleted.
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

TImageInfo::~TImageInfo() {
  // This also frees the pixels that pBits points to.
  if (hBitmap != nullptr) DeleteObject(hBitmap);
}

namespace {

// Copies h rows of w pixels between buffers of different strides.
void CopyRows(BYTE* to, int toStride, const BYTE* from, int fromStride, int w, int h) {
  for (int y = 0; y < h; ++y) {
    // Only the w * 4 bytes of real pixels are copied, so padding at the end of a row is left
    // alone. The offset is computed in pointer width, which also suits a negative stride.
    memcpy(to + static_cast<ptrdiff_t>(y) * toStride, from + static_cast<ptrdiff_t>(y) * fromStride,
           static_cast<size_t>(w) * 4);
  }
}

IStream* CreateStreamOnBytes(const std::string& bytes) {
  // CreateStreamOnHGlobal needs a movable block.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (memory == nullptr) return nullptr;
  void* p = GlobalLock(memory);
  memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it on its last release. Only when no stream
  // was made does the block still have to be freed here.
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return nullptr;
  }
  return stream;
}

// One piece of a picture onto the DC, blended when the picture has transparency.
void BlitPiece(HDC dc, HDC source, bool alpha, int dx, int dy, int dw, int dh, int sx, int sy,
               int sw, int sh) {
  // Pieces without an area are normal: with all corners 0, eight of the nine pieces are empty and
  // only the middle is drawn.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  if (alpha) {
    // The constant 255 adds no fading of its own, so the pixels' alpha alone decides. AC_SRC_ALPHA
    // expects premultiplied colours, which is why DecodeImage asks GDI+ for them.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // gdi32's own blend, which msimg32's AlphaBlend forwards to: gdi32 is a Known DLL.
    GdiAlphaBlend(dc, dx, dy, dw, dh, source, sx, sy, sw, sh, blend);
  } else if (dw == sw && dh == sh) {
    BitBlt(dc, dx, dy, dw, dh, source, sx, sy, SRCCOPY);
  } else {
    StretchBlt(dc, dx, dy, dw, dh, source, sx, sy, sw, sh, SRCCOPY);
  }
}

}  // namespace

TImageInfo* DecodeImage(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  IStream* stream = CreateStreamOnBytes(bytes);
  if (stream == nullptr) return nullptr;
  TImageInfo* image = nullptr;
  GpBitmap* bitmap = nullptr;
  UINT w = 0, h = 0;
  if (GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok &&
      GdipGetImageWidth(bitmap, &w) == Gdiplus::Ok &&
      GdipGetImageHeight(bitmap, &h) == Gdiplus::Ok && w > 0 && h > 0) {
    Gdiplus::GpRect rect(0, 0, static_cast<INT>(w), static_cast<INT>(h));
    Gdiplus::BitmapData data = {};
    void* bits = nullptr;
    // The holder frees the DIB if locking fails; on success release() passes it to the image,
    // whose destructor then deletes it.
    UniqueBitmap dib(CreateTopDownDib(static_cast<int>(w), static_cast<int>(h), &bits));
    if (dib && GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB,
                                  &data) == Gdiplus::Ok) {
      CopyRows(static_cast<BYTE*>(bits), static_cast<int>(w) * 4,
               static_cast<const BYTE*>(data.Scan0), data.Stride, static_cast<int>(w),
               static_cast<int>(h));
      GdipBitmapUnlockBits(bitmap, &data);
      image = new TImageInfo;
      image->hBitmap = dib.release();
      image->nX = static_cast<int>(w);
      image->nY = static_cast<int>(h);
      image->pBits = static_cast<const BYTE*>(bits);
      // Alpha is the fourth byte of each BGRA pixel, at 3, 7, 11 and so on. The first one below
      // 255 settles the matter; a fully opaque picture is scanned to its end and later drawn
      // without blending.
      for (size_t i = 3; i < static_cast<size_t>(w) * h * 4; i += 4) {
        if (image->pBits[i] != 255) {
          image->bAlpha = true;
          break;
        }
      }
    }
  }
  // The bitmap goes before the stream, because GDI+ may still read from the stream for as long as
  // the bitmap lives.
  if (bitmap != nullptr) GdipDisposeImage(bitmap);
  stream->Release();
  return image;
}

void DrawImage(HDC dc, const TImageInfo& image, const RECT& dest, const RECT& source,
               const RECT& corner) {
  const UniqueMemoryDc memory(CreateCompatibleDC(dc));
  HGDIOBJ old = SelectObject(memory.get(), image.hBitmap);
  const int cl = corner.left, ct = corner.top, cr = corner.right, cb = corner.bottom;
  // Three columns and three rows: the corners at their own size, the middles stretched.
  const int dx[4] = {dest.left, dest.left + cl, dest.right - cr, dest.right};
  const int dy[4] = {dest.top, dest.top + ct, dest.bottom - cb, dest.bottom};
  const int sx[4] = {source.left, source.left + cl, source.right - cr, source.right};
  const int sy[4] = {source.top, source.top + ct, source.bottom - cb, source.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      BlitPiece(dc, memory.get(), image.bAlpha, dx[col], dy[row], dx[col + 1] - dx[col],
                dy[row + 1] - dy[row], sx[col], sy[row], sx[col + 1] - sx[col],
                sy[row + 1] - sy[row]);
    }
  }
  // The bitmap must leave the DC before the DC is destroyed; while selected it could be neither
  // deleted nor selected into another DC.
  SelectObject(memory.get(), old);
}

// The pixels are copied without conversion into a premultiplied format, so the given bitmap should
// already hold premultiplied colours.
GpBitmap* CreateGdiplusBitmap(HBITMAP bitmap) {
  BITMAP info = {};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof(info), &info) == 0 || info.bmWidth <= 0 ||
      info.bmHeight <= 0) {
    return nullptr;
  }
  const int w = info.bmWidth, h = info.bmHeight;
  BITMAPINFO format = TopDownFormat(w, h);
  std::vector<BYTE> pixels(static_cast<size_t>(w) * h * 4);
  // GetDIBits converts whatever depth the bitmap has to the 32-bit layout. GDI requires that the
  // bitmap is not selected into a DC at this time. The temporary screen DC lasts until the end of
  // the statement.
  const int rows = GetDIBits(UniqueScreenDc(GetDC(nullptr)).get(), bitmap, 0, h, pixels.data(),
                             &format, DIB_RGB_COLORS);
  if (rows != h) return nullptr;

  GpBitmap* result = nullptr;
  // With no pixel pointer given, GDI+ allocates its own memory, so the result does not depend on
  // the local vector after the return.
  if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppPARGB, nullptr, &result) != Gdiplus::Ok) {
    return nullptr;
  }
  Gdiplus::GpRect rect(0, 0, w, h);
  Gdiplus::BitmapData data = {};
  if (GdipBitmapLockBits(result, &rect, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB,
                         &data) != Gdiplus::Ok) {
    // The bitmap already exists at this point, so this failure has to dispose of it before
    // returning null.
    GdipDisposeImage(result);
    return nullptr;
  }
  CopyRows(static_cast<BYTE*>(data.Scan0), data.Stride, pixels.data(), w * 4, w, h);
  GdipBitmapUnlockBits(result, &data);
  return result;
}

}  // namespace UiLib
