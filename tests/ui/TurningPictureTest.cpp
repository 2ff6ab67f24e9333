// The turning picture drawn by our own code, on the real skin: its frames beside GDI+'s drawing
// of the same picture at the same angles over the same background, and the square it keeps to.
#include "ui/TurningPicture.h"

#include <windows.h>
// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tests/ui/uilib/RealSkinTest.h"
#include "ui/uilib/UiImage.h"

namespace {

using namespace Gdiplus::DllExports;

constexpr int kClientWidth = 680;
constexpr int kClientHeight = 410;
// "LblDoing" of the skin: where the picture's top-left corner lies.
constexpr POINT kOrigin = {183, 137};
// The picture's 64 x 64 turned about its middle, a pixel of edge each side.
constexpr RECT kSquare = {168, 122, 262, 216};

// A 32-bit top-down surface of the client's size with a memory DC.
class Surface {
 public:
  Surface() {
    void* bits = nullptr;
    bitmap_ = UiLib::CreateTopDownDib(kClientWidth, kClientHeight, &bits);
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bitmap_);
    pixels_ = static_cast<uint32_t*>(bits);
  }
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  HDC dc() const { return dc_; }
  uint32_t at(int x, int y) const {
    GdiFlush();
    return pixels_[y * kClientWidth + x];
  }
  void CopyFrom(const Surface& other) {
    BitBlt(dc_, 0, 0, kClientWidth, kClientHeight, other.dc_, 0, 0, SRCCOPY);
  }

 private:
  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t* pixels_ = nullptr;
};

struct Difference {
  double mean = 0;  // per colour channel, of 255
  int max = 0;
  int pixelsOutsideSquare = 0;  // pixels that differ outside kSquare
};

Difference Compare(const Surface& a, const Surface& b) {
  Difference d;
  long long sum = 0, channels = 0;
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      const uint32_t p = a.at(x, y), q = b.at(x, y);
      const POINT pt = {x, y};
      if (!PtInRect(&kSquare, pt)) {
        if ((p & 0xFFFFFF) != (q & 0xFFFFFF)) ++d.pixelsOutsideSquare;
        continue;
      }
      for (int shift = 0; shift < 24; shift += 8) {
        const int delta =
            std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
        sum += delta;
        ++channels;
        d.max = std::max(d.max, delta);
      }
    }
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(channels);
  return d;
}

class TurningPicture : public uitest::RealSkinTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RealSkinTest::SetUp());
    picture_ = host_.manager.GetImage(L"res\\downloading.png");
    ASSERT_NE(picture_, nullptr);
    ASSERT_EQ(picture_->nX, 64);
    ASSERT_EQ(picture_->nY, 64);
    // What the window's controls draw beneath the picture.
    const RECT all = {0, 0, kClientWidth, kClientHeight};
    FillRect(background_.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    root_->DoPaint(background_.dc(), all);
  }
  // The picture as the window drew it with GDI+: turned about its centre by a world
  // transform, default interpolation.
  void DrawWithGdiplus(Surface& target, float degrees) const {
    target.CopyFrom(background_);
    Gdiplus::GpBitmap* bitmap = UiLib::CreateGdiplusBitmap(picture_->hBitmap);
    ASSERT_NE(bitmap, nullptr);
    Gdiplus::GpGraphics* graphics = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(target.dc(), &graphics), Gdiplus::Ok);
    Gdiplus::GpMatrix* matrix = nullptr;
    ASSERT_EQ(GdipCreateMatrix(&matrix), Gdiplus::Ok);
    const float cx = static_cast<float>(kOrigin.x + 32), cy = static_cast<float>(kOrigin.y + 32);
    GdipTranslateMatrix(matrix, cx, cy, Gdiplus::MatrixOrderPrepend);
    GdipRotateMatrix(matrix, degrees, Gdiplus::MatrixOrderPrepend);
    GdipTranslateMatrix(matrix, -cx, -cy, Gdiplus::MatrixOrderPrepend);
    GdipSetWorldTransform(graphics, matrix);
    GdipDrawImageRectI(graphics, bitmap, kOrigin.x, kOrigin.y, 64, 64);
    GdipDeleteMatrix(matrix);
    GdipDeleteGraphics(graphics);
    GdipDisposeImage(bitmap);
  }

  void DrawOurs(Surface& target, float degrees) const {
    target.CopyFrom(background_);
    CTurningPicture turning;
    ASSERT_TRUE(turning.Reset(picture_->pBits, picture_->nX, picture_->nY, kOrigin));
    turning.TakeBackground(background_.dc());
    ASSERT_TRUE(turning.HasBackground());
    turning.Compose(degrees);
    turning.CopyTo(target.dc());
  }

  const UiLib::TImageInfo* picture_ = nullptr;
  Surface background_;
};

TEST_F(TurningPicture, SquareIsWhatThePictureCanCoverAtAnyAngle) {
  CTurningPicture turning;
  ASSERT_TRUE(turning.Reset(picture_->pBits, picture_->nX, picture_->nY, kOrigin));
  const RECT square = turning.Square();
  EXPECT_TRUE(EqualRect(&square, &kSquare))
      << square.left << "," << square.top << "," << square.right << "," << square.bottom;
  EXPECT_FALSE(turning.HasBackground());
  EXPECT_FALSE(turning.Reset(nullptr, 64, 64, kOrigin));
}

// Thresholds: a mean of 0.5/255 per channel over the square and 8/255 at worst, where the two
// round differently; measured under Wine at about 0.06 and 3.
TEST_F(TurningPicture, FramesMatchGdiplusAndChangeNothingOutsideTheSquare) {
  struct AngleCase {
    const char* name;
    float degrees;
  };
  // The counter's steps times 3.14, as the window turns it: 0, 0.5, 29, 57, 100, 229, 370.
  const AngleCase kAngles[] = {
      {"upright", 0.0f},        {"first tick", 1.57f},      {"steep", 91.06f},
      {"past a half", 178.98f}, {"most of a turn", 314.0f}, {"many turns", 719.06f},
      {"last step", 1161.8f},
  };
  Surface ours, theirs;
  for (const auto& c : kAngles) {
    SCOPED_TRACE(c.name);
    DrawOurs(ours, c.degrees);
    DrawWithGdiplus(theirs, c.degrees);
    const Difference fromGdiplus = Compare(ours, theirs);
    EXPECT_LE(fromGdiplus.mean, 0.5);
    EXPECT_LE(fromGdiplus.max, 8);
    const Difference fromBackground = Compare(ours, background_);
    EXPECT_EQ(fromBackground.pixelsOutsideSquare, 0);
    // The picture is there: the square is not the background alone.
    EXPECT_GT(fromBackground.mean, 1.0);
  }
}

TEST_F(TurningPicture, PartialPaintRefreshesOnlyItsPartOfTheBackground) {
  CTurningPicture turning;
  ASSERT_TRUE(turning.Reset(picture_->pBits, picture_->nX, picture_->nY, kOrigin));
  turning.TakeBackground(background_.dc());
  // A paint that covers the left half of the square, over a background turned red there.
  Surface changed;
  changed.CopyFrom(background_);
  const RECT everything = {0, 0, kClientWidth, kClientHeight};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(changed.dc(), &everything, red);
  DeleteObject(red);
  const int middle = (kSquare.left + kSquare.right) / 2;
  const int saved = SaveDC(changed.dc());
  IntersectClipRect(changed.dc(), 0, 0, middle, kClientHeight);
  turning.TakeBackground(changed.dc());
  RestoreDC(changed.dc(), saved);

  Surface target;
  target.CopyFrom(background_);
  turning.Compose(0.0f);
  turning.CopyTo(target.dc());
  // The corners, which the picture never covers: red on the left, the old background right.
  EXPECT_EQ(target.at(kSquare.left, kSquare.top) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(target.at(kSquare.left, kSquare.bottom - 1) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(target.at(kSquare.right - 1, kSquare.top) & 0xFFFFFF,
            background_.at(kSquare.right - 1, kSquare.top) & 0xFFFFFF);
  EXPECT_EQ(target.at(kSquare.right - 1, kSquare.bottom - 1) & 0xFFFFFF,
            background_.at(kSquare.right - 1, kSquare.bottom - 1) & 0xFFFFFF);
  EXPECT_EQ(target.at(middle - 1, kSquare.top) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(target.at(middle, kSquare.top) & 0xFFFFFF,
            background_.at(middle, kSquare.top) & 0xFFFFFF);
}

}  // namespace
