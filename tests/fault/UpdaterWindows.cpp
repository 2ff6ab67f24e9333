#include "tests/fault/UpdaterWindows.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cstdlib>

#include "base/UniqueHandle.h"
#include "tests/support/SkinLayout.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowProbe.h"

namespace fault {
namespace {

using namespace Gdiplus::DllExports;

// Mean difference per channel below which a picture counts as shown: blending and the
// screen's depth change a few levels, a picture that is not there changes far more.
constexpr double kShownBelow = 12.0;
// Where a window stands while its pixels are read: its left edge this far from the screen's
// right edge puts the "done" picture and the finishing button (client x 183 to 409) right of
// any centred 680-pixel window on a screen 1280 pixels wide, and keeps them on the screen.
constexpr int kCaptureSpotFromRight = 450;
// The time the moved window gets to paint itself before its pixels are read, and how often.
constexpr DWORD kMovedPaintMs = 60;
constexpr int kPaintAttempts = 20;

// Where the build draws the skin's pictures: beside bin\, or KIVARO_SKIN_PICTURES.
std::wstring PicturesFolder() {
  const wchar_t* folder = _wgetenv(L"KIVARO_SKIN_PICTURES");
  if (folder != nullptr && *folder != 0) return folder;
  return testfiles::BinDirectory() + L"\\..\\resources\\skin\\work\\RES";
}

// Whether the places the checks look at are painted: the skin has no pure black, an unpainted
// window shows nothing else.
bool Painted(const Pixels& pixels) {
  const realupdater::SkinLayout& skin = realupdater::BuiltSkin();
  const RECT areas[] = {skin.Rect(realupdater::kDonePicture),
                        skin.Rect(realupdater::kFinishButton)};
  for (const RECT& area : areas) {
    if (pixels.width < area.right || pixels.height < area.bottom) return false;
    size_t black = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) black += pixels.at(x, y) == 0 ? 1 : 0;
    }
    if (black * 10 > static_cast<size_t>(area.right - area.left) * (area.bottom - area.top)) {
      return false;
    }
  }
  return true;
}

bool ReadClient(HWND window, Pixels& out) {
  RECT client = {};
  if (!GetClientRect(window, &client)) return false;
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return false;
  // The window's own device context: under Wine it reads what the window shows on the X
  // screen, where nothing covers it now (a screen DC read there only gave black).
  const HDC source = GetDC(window);
  bool captured = false;
  {
    windowprobe::DibCanvas canvas(source, width, height);
    captured =
        canvas.ok() && BitBlt(canvas.dc(), 0, 0, width, height, source, 0, 0, SRCCOPY) != FALSE;
    if (captured) {
      out.width = width;
      out.height = height;
      out.rgb = canvas.Read().pixels;
    }
  }
  ReleaseDC(window, source);
  return captured;
}

}  // namespace

bool CaptureClientInPlace(HWND window, Pixels& out) {
  return ReadClient(window, out) && Painted(out);
}

bool CaptureClient(HWND window, Pixels& out) {
  // Every case's window is centred on the same screen, and without a window manager raising
  // one does not bring it above the others: for the moment of the capture the window moves to
  // a place at the screen's right edge that no centred window reaches, one window at a time.
  UniqueKernelHandle turn(CreateMutexW(nullptr, FALSE, L"KivaroFaultSuiteScreen"));
  if (!turn || WaitForSingleObject(turn.get(), 60000) == WAIT_TIMEOUT) return false;
  RECT was = {};
  GetWindowRect(window, &was);
  const UINT keep = SWP_NOSIZE | SWP_NOACTIVATE;
  SetWindowPos(window, HWND_TOPMOST, GetSystemMetrics(SM_CXSCREEN) - kCaptureSpotFromRight, 0, 0, 0,
               keep);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  bool captured = false;
  // The moved window shows black until its process has painted it there, which takes longer
  // when many cases run at once.
  for (int attempt = 0; attempt < kPaintAttempts && !(captured && Painted(out)); ++attempt) {
    Sleep(kMovedPaintMs);
    captured = ReadClient(window, out);
  }
  SetWindowPos(window, HWND_NOTOPMOST, was.left, was.top, 0, 0, keep);
  ReleaseMutex(turn.get());
  return captured && Painted(out);
}

SkinLook::SkinLook() {
  if (!realupdater::BuiltSkin().problem().empty()) {
    problem_ = realupdater::BuiltSkin().problem();
    return;
  }
  windowprobe::GdiplusSession gdiplus;
  if (!gdiplus.ok()) {
    problem_ = L"GDI+ did not start";
    return;
  }
  ready_ = Load(L"bk.png", background_) && Load(L"btn_succ.png", button_) &&
           Load(L"downloaded.png", done_);
}

bool SkinLook::Load(const wchar_t* name, Picture& out) {
  const std::wstring path = PicturesFolder() + L"\\" + name;
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Gdiplus::Ok) {
    problem_ = L"cannot read " + path;
    return false;
  }
  UINT width = 0, height = 0;
  GdipGetImageWidth(bitmap, &width);
  GdipGetImageHeight(bitmap, &height);
  Gdiplus::GpRect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  Gdiplus::BitmapData data = {};
  const bool locked = GdipBitmapLockBits(bitmap, &all, Gdiplus::ImageLockModeRead,
                                         PixelFormat32bppARGB, &data) == Gdiplus::Ok;
  if (locked) {
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.argb.resize(static_cast<size_t>(width) * height);
    for (UINT y = 0; y < height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(
          static_cast<const unsigned char*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride);
      std::copy(row, row + width, out.argb.begin() + static_cast<ptrdiff_t>(y) * width);
    }
    GdipBitmapUnlockBits(bitmap, &data);
  } else {
    problem_ = L"cannot decode " + path;
  }
  GdipDisposeImage(bitmap);
  return locked;
}

double SkinLook::Distance(const Pixels& window, const Picture& picture, int left, int top) const {
  if (!ready_ || window.width < left + picture.width || window.height < top + picture.height ||
      background_.width < left + picture.width || background_.height < top + picture.height) {
    return 255.0;
  }
  double total = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t source = picture.argb[static_cast<size_t>(y) * picture.width + x];
      const uint32_t under =
          background_.argb[static_cast<size_t>(top + y) * background_.width + left + x];
      const uint32_t seen = window.at(left + x, top + y);
      const unsigned alpha = source >> 24;
      for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned over = (source >> shift) & 0xFF;
        const unsigned below = (under >> shift) & 0xFF;
        const double expected = (over * alpha + below * (255 - alpha)) / 255.0;
        total += std::abs(expected - static_cast<double>((seen >> shift) & 0xFF));
      }
    }
  }
  return total / (3.0 * picture.width * picture.height);
}

double SkinLook::ButtonDistance(const Pixels& window) const {
  const RECT at = realupdater::BuiltSkin().Rect(realupdater::kFinishButton);
  return Distance(window, button_, at.left, at.top);
}

double SkinLook::DonePictureDistance(const Pixels& window) const {
  const RECT at = realupdater::BuiltSkin().Rect(realupdater::kDonePicture);
  return Distance(window, done_, at.left, at.top);
}

bool SkinLook::ShowsFinished(const Pixels& window) const {
  return ButtonDistance(window) < kShownBelow && DonePictureDistance(window) < kShownBelow;
}

}  // namespace fault
