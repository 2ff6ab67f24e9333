// The window base as a player meets it, under a real display: a window built from the real
// skin package in this program's resources, looked at on the screen (background, close button,
// progress bar, the tip in a CJK font), its hit test, real clicks and keys, and the skin's
// failure paths, the shadow, the region, the system buttons and glass.
#include "ui/WindowBase.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/ProgramPath.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/SkinLayout.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowProbe.h"
#include "ui/uilib/Progress.h"
#include "ui/uilib/SkinSource.h"
#include "ui/uilib/UiImage.h"

namespace {

using UiLib::CControlUI;
using windowprobe::Capture;

// Compared pixel for pixel with the tip on the screen, so it has to match the skin's text exactly.
constexpr wchar_t kTip[] = L"正在为您更新盒子,请稍后....";

// A window of the base with the skin source, keys and hooks a test asks for; it writes down
// every WM_CLOSE it gets and every notification.
class TestWindow : public IWindowBase {
 public:
  // The defaults load MainSkin.xml from the zip resource 102 of this program; a test changes only
  // what it is about.
  struct Config {
    int source = kSkinFromZipResource;
    LPCWSTR resourceId = MAKEINTRESOURCEW(102);
    std::wstring file = L"MainSkin.xml";
    std::wstring folder;
    // As the update window: Enter and Escape do nothing.
    bool quietKeys = false;
    bool throwingKeys = false;
  };

  TestWindow() : TestWindow(Config()) {}
  explicit TestWindow(Config config) : config_(std::move(config)) {}
  ~TestWindow() override {
    // Destroying the window here, in the body, lets its last messages still reach this class's
    // overrides and vectors, which are gone once the base destructor runs. After a normal close
    // m_hWnd is already null.
    if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
  }

  // Creates and shows the window the way the updater does: frameless 680 x 410 from the skin,
  // not resizable, no maximise box, centred, in front.
  HWND Open() {
    HWND hwnd =
        Create(nullptr, L"更新中...", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, CW_USEDEFAULT);
    // Create can hand back a handle whose window has already been destroyed; the steps below need
    // a live one.
    if (hwnd == nullptr || !IsWindow(hwnd)) return hwnd;
    SetResizable(false);
    SetWindowLongW(hwnd, GWL_STYLE, GetWindowLongW(hwnd, GWL_STYLE) & ~WS_MAXIMIZEBOX);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    CenterWindow();
    SetForegroundWindow(hwnd);
    return hwnd;
  }

  // Pumps until the first paint has sent "windowinit".
  bool WaitForFirstPaint() {
    // Returns as soon as the notification is recorded; false after 5 seconds without it.
    return windowprobe::PumpUntil([this] { return Saw("windowinit"); }, 5000);
  }
  bool WaitForClose() {
    return windowprobe::PumpUntil([this] { return lastMessage; }, 5000);
  }
  bool Saw(const std::string& type) const {
    for (const auto& n : notifications) {
      if (n == type) return true;
    }
    return false;
  }

  void Notify(UiLib::UiNotification& notification) override {
    // Recorded before the base handles it, so a click that closes the window is still in the list.
    notifications.push_back(testfiles::Utf8(notification.sType));
    trace.push_back("notify " + notifications.back() + " from " +
                    (notification.pSender != nullptr
                         ? testfiles::Utf8(notification.pSender->GetName())
                         : std::string("nobody")));
    IWindowBase::Notify(notification);
  }

  // Fills `overlay` (client coordinates) with `overlayColor` over the controls, when set.
  void PaintOverlay(HDC dc) override {
    // Counted before the colour is looked at, so paints are counted in tests that set no overlay
    // as well.
    ++overlayPaints;
    if (overlayColor == CLR_INVALID) return;
    HBRUSH brush = CreateSolidBrush(overlayColor);
    FillRect(dc, &overlay, brush);
    DeleteObject(brush);
  }

  UiLib::UiManager& Manager() { return manager; }
  CControlUI* Find(const wchar_t* name) { return manager.FindControl(name); }
  UiLib::CWndShadow* Shadow() { return shadow.get(); }
  // True only for the window that loaded the archive; one that found it already open holds no
  // copy.
  bool HoldsArchiveCopy() const { return skinZipBytes != nullptr; }
  HMODULE DwmModule() const { return dwmModule.get(); }
  const UiLib::TImageInfo* Image(const wchar_t* name) { return manager.GetImage(name); }

  // The wParam of each WM_CLOSE: 8 when it came by way of the close button, 0 when the system sent
  // it.
  std::vector<WPARAM> closes;
  std::vector<std::string> notifications;
  // Notifications and shadow requests in one list, so that a test can check their order.
  std::vector<std::string> trace;
  COLORREF overlayColor = CLR_INVALID;
  RECT overlay = {0, 0, 0, 0};
  int overlayPaints = 0;
  int skinLoaded = 0;
  bool lastMessage = false;

 protected:
  const wchar_t* ClassName() const override { return L"UiTestWindowBase"; }
  LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Noted before the base acts on the message, since handling it may destroy the window.
    if (message == WM_CLOSE) closes.push_back(wParam);
    if (message == UiLib::UiManager::kMakeShadowMessage) trace.push_back("make shadow");
    return IWindowBase::ProcessMessage(message, wParam, lParam);
  }
  void OnLastMessage(HWND hwnd) override {
    IWindowBase::OnLastMessage(hwnd);
    // Set after the base has finished its own teardown, so WaitForClose does not return with that
    // half done.
    lastMessage = true;
  }
  void OnSkinLoaded() override { ++skinLoaded; }
  UiLib::CDuiString SkinFolder() override {
    return config_.folder.empty() ? IWindowBase::SkinFolder() : config_.folder;
  }
  UiLib::CDuiString SkinFileName() override { return config_.file; }
  int SkinSource() override { return config_.source; }
  LPCWSTR SkinResourceId() override { return config_.resourceId; }
  LRESULT OnDefaultKey(WPARAM key) override {
    // Thrown from deep inside the message handling, to show how the base passes an exception on.
    // It takes precedence over quietKeys.
    if (config_.throwingKeys) throw std::runtime_error("key");
    return config_.quietKeys ? 0 : IWindowBase::OnDefaultKey(key);
  }

 private:
  Config config_;
};

// Where this program's skin (the updater's, carried in its resources) places its controls.
const realupdater::SkinLayout& Skin() {
  // Loaded once, at the first call; a layout that cannot be read is reported in the test that
  // happens to call first.
  static const realupdater::SkinLayout skin = [] {
    realupdater::SkinLayout layout;
    EXPECT_TRUE(layout.Load(OwnProgramPath())) << testfiles::Utf8(layout.problem());
    return layout;
  }();
  return skin;
}

// A point of the finishing button's place above the progress bar.
POINT DoneButtonAlone() {
  // With the button's corner at 289, 336, where its picture is drawn, this is 300, 340: ten rows
  // above the bar, which starts at 350.
  return {Skin().Rect(realupdater::kFinishButton).left + 11,
          Skin().Rect(realupdater::kFinishButton).top + 4};
}

POINT ToScreen(HWND hwnd, POINT client) {
  // The point is a copy, so the caller's client coordinates stay as they were.
  ClientToScreen(hwnd, &client);
  return client;
}

POINT ToScreen(HWND hwnd, int x, int y) { return ToScreen(hwnd, POINT{x, y}); }

// A picture's pixel: premultiplied 0xAARRGGBB.
uint32_t PixelOf(const UiLib::TImageInfo* image, int x, int y) {
  // Rows are nX pixels apart without padding: x 5, y 2 in a picture 12 wide is index 29.
  return reinterpret_cast<const uint32_t*>(image->pBits)[y * image->nX + x];
}

// A premultiplied pixel over an opaque 0x00RRGGBB one.
uint32_t Over(uint32_t source, uint32_t below) {
  const uint32_t a = source >> 24;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t s = (source >> shift) & 0xFF, d = (below >> shift) & 0xFF;
    // Alpha 0 with a zero source leaves the pixel below unchanged, and alpha 255 leaves only the
    // source. The cap keeps a channel from spilling into the next, and the top byte stays 0 as in
    // a capture.
    out |= std::min<uint32_t>(255, s + (d * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// The tip control's 300 x 20 pixels as GDI draws `text` there in `face`, 18 pixels high,
// wrapped from the top-left corner 2 pixels in, in RGB(0x50, 0x82, 0xBD), over the background.
Capture TipAsDrawnIn(const wchar_t* face, const UiLib::TImageInfo* bk, const wchar_t* text) {
  void* bits = nullptr;
  // Top-down, so index y * 300 + x counts from the top row, as captures do.
  HBITMAP bitmap = UiLib::CreateTopDownDib(300, 20, &bits);
  auto* px = static_cast<uint32_t*>(bits);
  for (int y = 0; y < 20; ++y) {
    // 271, 161 is the tip's corner in the window. The background goes in first because the edges
    // of the glyphs are blended with what lies under them.
    for (int x = 0; x < 300; ++x) px[y * 300 + x] = PixelOf(bk, 271 + x, 161 + y) & 0xFFFFFF;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // The negative height asks for the size of the characters themselves, not of the line cell with
  // its leading.
  HFONT font =
      CreateFontW(-18, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0x50, 0x82, 0xBD));
  RECT area = {2, 0, 298, 20};
  DrawTextW(dc, text, -1, &area, DT_WORDBREAK | DT_NOPREFIX);
  // GDI may hold drawing calls back in a batch; they must be carried out before the bits are read
  // directly.
  GdiFlush();
  Capture result;
  result.width = 300;
  result.height = 20;
  // The top byte means nothing after GDI has drawn, so it is masked off to compare equal with a
  // capture. The pixels are copied because they go with the bitmap.
  for (int i = 0; i < 300 * 20; ++i) result.pixels.push_back(px[i] & 0xFFFFFF);
  // The old objects go back in first: a font or bitmap still selected into a DC must not be
  // deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return result;
}

// Pixels of the tip's area that are not the background's.
int CountInk(const Capture& tipArea, const UiLib::TImageInfo* bk) {
  // tipArea has to be cut from the window at 271, 161, or each pixel is held against the wrong
  // part of the background.
  int ink = 0;
  for (int y = 0; y < tipArea.height; ++y) {
    for (int x = 0; x < tipArea.width; ++x) {
      if (tipArea.at(x, y) != (PixelOf(bk, 271 + x, 161 + y) & 0xFFFFFF)) ++ink;
    }
  }
  return ink;
}

// Screenshots go where UI_SCREENSHOT_DIR says, when it says anything.
void KeepScreenshot(const Capture& capture, const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  // A length of 0 means the variable is unset or empty, and nothing is saved.
  if (GetEnvironmentVariableW(L"UI_SCREENSHOT_DIR", folder, MAX_PATH) == 0) return;
  // Fails harmlessly when the folder is already there, so the result is not looked at.
  CreateDirectoryW(folder, nullptr);
  windowprobe::SavePng(capture, std::wstring(folder) + L"\\" + name);
}

// Each test gets a fresh window that has already painted once. The window goes with the fixture
// when the test has not closed it.
class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer stays where an earlier test left it: away from the window first.
    windowprobe::MoveMouse(POINT{0, 0});
    // Lets the pointer's move be handled before the window opens, so no control starts out hot.
    windowprobe::PumpFor(20);
    hwnd_ = window_.Open();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use hwnd_
    // unchecked.
    ASSERT_NE(hwnd_, nullptr);
    ASSERT_TRUE(window_.WaitForFirstPaint());
  }

  TestWindow window_;
  HWND hwnd_ = nullptr;
};

TEST_F(RealWindow, ScreenShowsTheSkinAtItsLayout) {
  RECT rc;
  GetWindowRect(hwnd_, &rc);
  EXPECT_EQ(rc.right - rc.left, 680);
  EXPECT_EQ(rc.bottom - rc.top, 410);
  RECT client;
  GetClientRect(hwnd_, &client);
  EXPECT_EQ(client.right, 680);
  EXPECT_EQ(client.bottom, 410);
  // Open asked for WS_OVERLAPPEDWINDOW, so the base must have taken the caption off; that is why
  // the window and client sizes above agree.
  EXPECT_EQ(GetWindowLongW(hwnd_, GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_EQ(window_.skinLoaded, 1);

  auto* bar = dynamic_cast<UiLib::CProgressUI*>(window_.Find(L"m_pPgsInstall"));
  ASSERT_NE(bar, nullptr);
  // Half of the range, so that both the filled part and the bare track can be checked.
  bar->SetValue(50);
  const Capture shot = windowprobe::CaptureWindow(hwnd_, 3000);
  KeepScreenshot(shot, L"window-skin.png");
  ASSERT_EQ(shot.width, 680);
  ASSERT_EQ(shot.height, 410);

  const UiLib::TImageInfo* bk = window_.Image(L"res\\bk.png");
  const UiLib::TImageInfo* closeNormal = window_.Image(L"RES/btn_close_nor.png");
  const UiLib::TImageInfo* box = window_.Image(L"res\\progress_box.png");
  const UiLib::TImageInfo* fill = window_.Image(L"res\\progress_bar.png");
  ASSERT_TRUE(bk && closeNormal && box && fill);
  auto background = [bk](int x, int y) { return PixelOf(bk, x, y) & 0xFFFFFF; };

  // Wherever no control draws, the background picture shows as it is.
  int compared = 0, differing = 0;
  for (int y = 0; y < 410; y += 3) {
    for (int x = 0; x < 680; x += 3) {
      // The places of the three visible controls: close button, tip and progress bar. Hidden
      // controls are not left out, so a hidden one that drew something would show up here.
      const bool underControl = (x >= 650 && y < 35) ||
                                (x >= 271 && x < 571 && y >= 161 && y < 181) ||
                                (x >= 62 && x < 622 && y >= 350 && y < 360);
      if (underControl) continue;
      ++compared;
      // Compared exactly, without a tolerance, since nothing is blended here.
      if (shot.at(x, y) != background(x, y)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "of " << compared;

  // The close button's normal picture at 657..669 x 12..24, over the background.
  for (int y = 0; y < 35; ++y) {
    for (int x = 650; x < 680; ++x) {
      const bool inPicture = x >= 657 && x < 669 && y >= 12 && y < 24;
      const uint32_t expected = inPicture
                                    ? Over(PixelOf(closeNormal, x - 657, y - 12), background(x, y))
                                    : background(x, y);
      // A tolerance of 2 per channel allows for blending that rounds differently from Over.
      ASSERT_TRUE(windowprobe::ColorsClose(shot.at(x, y), expected, 2)) << x << "," << y;
    }
  }

  // The bar at 50 of 0..100: the fill's left 280 pixels over the track, then the track alone.
  for (int y = 350; y < 360; ++y) {
    for (int x = 62; x < 622; ++x) {
      uint32_t expected = Over(PixelOf(box, x - 62, y - 350), background(x, y));
      // 50 of 100 over the bar's 560 pixels is 280; the fill goes over the track, which is already
      // blended with the background.
      if (x < 62 + 280) expected = Over(PixelOf(fill, x - 62, y - 350), expected);
      ASSERT_TRUE(windowprobe::ColorsClose(shot.at(x, y), expected, 2)) << x << "," << y;
    }
  }

  // The tip, as GDI draws it in WenQuanYi Micro Hei (what "微软雅黑" stands for here).
  const Capture tip = TipAsDrawnIn(L"WenQuanYi Micro Hei", bk, kTip);
  const Capture shown = windowprobe::Crop(shot, RECT{271, 161, 571, 181});
  // Makes sure there is text at all: the comparison below would also pass if both pictures were
  // only background.
  EXPECT_GT(CountInk(shown, bk), 300);
  EXPECT_EQ(shown.pixels, tip.pixels);

  // The font behind it is the skin's "微软雅黑", with a glyph for every character of the tip.
  HDC screen = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(screen, window_.Manager().GetFont(1));
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(screen, LF_FACESIZE, face);
  // Filled with one index per character, so a longer tip must still fit in 32.
  WORD glyphs[32] = {};
  const int n = static_cast<int>(wcslen(kTip));
  // The flag makes a missing character come back as 0xFFFF, which the loop below looks for.
  GetGlyphIndicesW(screen, kTip, n, glyphs, GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(screen, old);
  ReleaseDC(hwnd_, screen);
  // The font reports the name it was asked for, although the pixels above matched those of
  // WenQuanYi Micro Hei.
  EXPECT_STREQ(face, L"微软雅黑");
  for (int i = 0; i < n; ++i) EXPECT_NE(glyphs[i], 0xFFFF) << i;
}

TEST_F(RealWindow, HiddenControlsShowTheirPicturesWhenShown) {
  const UiLib::TImageInfo* bk = window_.Image(L"res\\bk.png");
  const UiLib::TImageInfo* done = window_.Image(L"res/downloaded.png");
  const UiLib::TImageInfo* succ = window_.Image(L"res/btn_succ.png");
  ASSERT_TRUE(bk && done && succ);
  Capture before = windowprobe::CaptureWindow(hwnd_, 3000);
  // Both points lie inside the pictures shown later, so bare background here proves that the
  // controls start hidden.
  EXPECT_EQ(before.at(215, 169), PixelOf(bk, 215, 169) & 0xFFFFFF);
  EXPECT_EQ(before.at(349, 340), PixelOf(bk, 349, 340) & 0xFFFFFF);

  window_.Find(L"LblDone")->SetVisible(true);
  // The bar crosses the button's place at rows 350 to 359, so it has to go before the button's
  // pixels can be checked.
  window_.Find(L"m_pPgsInstall")->SetVisible(false);
  window_.Find(L"m_pBtnAccomplish")->SetVisible(true);
  Capture after = windowprobe::CaptureWindow(hwnd_, 3000);
  KeepScreenshot(after, L"window-skin-done-controls.png");
  // The picture's corner is at 183, 137, so the point 215, 169 is its pixel 32, 32.
  for (POINT p : {POINT{215, 169}, POINT{190, 150}, POINT{240, 195}}) {
    EXPECT_TRUE(windowprobe::ColorsClose(
        after.at(p.x, p.y),
        Over(PixelOf(done, p.x - 183, p.y - 137), PixelOf(bk, p.x, p.y) & 0xFFFFFF), 2))
        << p.x << "," << p.y;
  }
  // The first point, in row 355, lies where the bar was, so it also shows that the hidden bar has
  // been painted over.
  for (POINT p : {POINT{349, 355}, POINT{295, 340}, POINT{400, 370}}) {
    EXPECT_TRUE(windowprobe::ColorsClose(
        after.at(p.x, p.y),
        Over(PixelOf(succ, p.x - 289, p.y - 336), PixelOf(bk, p.x, p.y) & 0xFFFFFF), 2))
        << p.x << "," << p.y;
  }
}

TEST_F(RealWindow, FirstPaintAsksForTheShadowThenSendsWindowInitOnce) {
  // The fixture has already seen the first paint; these three further ones must add nothing to the
  // trace.
  for (int i = 0; i < 3; ++i) {
    InvalidateRect(hwnd_, nullptr, FALSE);
    UpdateWindow(hwnd_);
  }
  EXPECT_EQ(window_.trace,
            (std::vector<std::string>{"make shadow", "notify windowinit from Root"}));
  // One first paint and the three forced ones make at least 4; the system may ask for more.
  EXPECT_GE(window_.overlayPaints, 4);
}

TEST_F(RealWindow, OverlayIsDrawnOverTheControlsAndNewTextIsShown) {
  const UiLib::TImageInfo* bk = window_.Image(L"res\\bk.png");
  ASSERT_NE(bk, nullptr);
  const wchar_t kDone[] = L"您的游戏盒子已经更新到最新版本!";
  window_.Find(L"TxtTip")->SetText(kDone);
  // Over the spinner's label and the start of the tip.
  window_.overlayColor = RGB(0x12, 0x34, 0x56);
  // Right and bottom are exclusive: the overlay ends at column 299 and row 200, where two of the
  // points below lie.
  window_.overlay = RECT{183, 137, 300, 201};
  InvalidateRect(hwnd_, nullptr, FALSE);
  const Capture shot = windowprobe::CaptureWindow(hwnd_, 3000);
  for (POINT p : {POINT{183, 137}, POINT{246, 200}, POINT{280, 170}, POINT{299, 165}}) {
    // RGB stores red in the lowest byte, while a capture holds 0x00RRGGBB, so the same colour
    // reads 0x123456 here.
    EXPECT_EQ(shot.at(p.x, p.y), 0x123456u) << p.x << "," << p.y;
  }
  const Capture expected = TipAsDrawnIn(L"WenQuanYi Micro Hei", bk, kDone);
  const Capture shown = windowprobe::Crop(shot, RECT{271, 161, 571, 181});
  int differing = 0, outsideOverlay = 0;
  for (int y = 0; y < 20; ++y) {
    // The overlay covers the tip up to window column 299, so the comparison starts at column 29 of
    // the tip and takes in 271 x 20 = 5420 pixels.
    for (int x = 300 - 271; x < 300; ++x) {
      ++outsideOverlay;
      if (shown.at(x, y) != expected.at(x, y)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "of " << outsideOverlay;
}

TEST_F(RealWindow, HitTestDragsFromBackgroundLabelsAndText) {
  struct Case {
    const char* where;
    int x, y;
    LRESULT expected;
  };
  // HTCAPTION makes the system drag the window from that point, and HTCLIENT leaves the mouse to
  // the controls. A hidden control must not take its place out of the draggable area.
  const Case kCases[] = {
      {"background", 20, 200, HTCAPTION},
      {"title band", 300, 10, HTCAPTION},
      {"spinner label", 200, 150, HTCAPTION},
      {"tip text", 300, 170, HTCAPTION},
      {"close button", Skin().Centre(realupdater::kCloseButton).x,
       Skin().Centre(realupdater::kCloseButton).y, HTCLIENT},
      {"close button edge", Skin().Rect(realupdater::kCloseButton).left,
       Skin().Rect(realupdater::kCloseButton).top, HTCLIENT},
      {"progress bar", 100, 355, HTCLIENT},
      {"hidden done button", DoneButtonAlone().x, DoneButtonAlone().y, HTCAPTION},
      {"bottom right corner", 679, 409, HTCAPTION},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.where);
    // WM_NCHITTEST carries screen coordinates. It is sent directly, so the pointer does not have
    // to move.
    POINT pt = ToScreen(hwnd_, c.x, c.y);
    EXPECT_EQ(SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)), c.expected);
  }
  // Shown, the done button stops dragging where it is.
  window_.Find(L"m_pBtnAccomplish")->SetVisible(true);
  // The same point gave HTCAPTION above while the button was hidden.
  POINT pt = ToScreen(hwnd_, DoneButtonAlone());
  EXPECT_EQ(SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)), HTCLIENT);
}

TEST_F(RealWindow, PressOnTheBackgroundDragsTheWindow) {
  RECT before;
  GetWindowRect(hwnd_, &before);
  windowprobe::MoveMouse(ToScreen(hwnd_, 100, 250));
  windowprobe::PumpFor(100);
  // The whole gesture is queued before any of it is handled: the press starts the system's
  // modal move loop, which then reads the moves and the release from the queue.
  windowprobe::MouseButton(true);
  for (int step = 1; step <= 4; ++step) {
    // The window has not moved yet while these are queued, so every point is reckoned from its
    // first position; the last is 40 right and 20 down from the press.
    windowprobe::MoveMouse(ToScreen(hwnd_, 100 + 10 * step, 250 + 5 * step));
  }
  windowprobe::MouseButton(false);
  RECT after = before;
  windowprobe::PumpUntil(
      [&] {
        GetWindowRect(hwnd_, &after);
        // The first change of position ends the wait; the pumping after it lets the rest of the
        // gesture and the release go through.
        return after.left != before.left;
      },
      3000);
  windowprobe::PumpFor(100);
  GetWindowRect(hwnd_, &after);
  // Only the direction is checked, not the full 40 and 20 pixels.
  EXPECT_GT(after.left, before.left);
  EXPECT_GT(after.top, before.top);
  EXPECT_EQ(after.right - after.left, 680);
  EXPECT_TRUE(window_.closes.empty());
}

TEST_F(RealWindow, HotCloseButtonShowsItsHotPicture) {
  const UiLib::TImageInfo* bk = window_.Image(L"res\\bk.png");
  const UiLib::TImageInfo* hot = window_.Image(L"RES/btn_close_hov.png");
  ASSERT_TRUE(bk && hot);
  windowprobe::MoveMouse(ToScreen(hwnd_, Skin().Centre(realupdater::kCloseButton)));
  Capture shot;
  // The hot picture is drawn once the button has seen the mouse arrive.
  windowprobe::PumpUntil(
      [&] {
        // A new capture at each turn, so the one that ends the wait is the one checked below.
        shot = windowprobe::CaptureWindow(hwnd_, 500);
        return shot.at(665, 17) != (PixelOf(bk, 665, 17) & 0xFFFFFF);
      },
      5000);
  // The hot picture is 18 x 18 at 656, 8, larger than the normal one of 12 x 12 at 657, 12.
  for (int y = 8; y < 26; ++y) {
    for (int x = 656; x < 674; ++x) {
      ASSERT_TRUE(windowprobe::ColorsClose(
          shot.at(x, y), Over(PixelOf(hot, x - 656, y - 8), PixelOf(bk, x, y) & 0xFFFFFF), 2))
          << x << "," << y;
    }
  }
  // Hovering alone must not close anything.
  EXPECT_TRUE(window_.closes.empty());
}

TEST_F(RealWindow, ClickOnTheCloseButtonClosesTheWindow) {
  windowprobe::MoveMouse(ToScreen(hwnd_, Skin().Centre(realupdater::kCloseButton)));
  // Gives the button time to see the pointer arrive before the press.
  windowprobe::PumpFor(100);
  windowprobe::ClickAt(ToScreen(hwnd_, Skin().Centre(realupdater::kCloseButton)));
  ASSERT_TRUE(window_.WaitForClose());
  // Exactly one close, with the button's own code 8, not the 0 of a close by the system.
  EXPECT_EQ(window_.closes, std::vector<WPARAM>{8});
  EXPECT_FALSE(IsWindow(hwnd_));
  // The object outlives its window and must have dropped the handle, or its destructor would
  // destroy the window again.
  EXPECT_EQ(window_.GetHWND(), nullptr);
  // The toolkit let go of the archive this window had handed it.
  EXPECT_EQ(UiLib::GetResourceZipName(), L"");
}

TEST_F(RealWindow, AltF4ClosesLikeTheCloseButton) {
  windowprobe::PressKey(VK_F4, true);
  ASSERT_TRUE(window_.WaitForClose());
  EXPECT_EQ(window_.closes, std::vector<WPARAM>{8});
  // The click shows that the key goes by way of the close button, which is also where the 8 comes
  // from.
  EXPECT_TRUE(window_.Saw("click"));
}

// Each case opens its own window, since one of them closes it. Enter closes neither kind of
// window; only Escape differs between them.
TEST(WindowKeys, EnterAndEscape) {
  struct Case {
    const char* name;
    bool quietKeys;
    WORD key;
    bool closes;
  };
  const Case kCases[] = {
      {"update window: Escape does nothing", true, VK_ESCAPE, false},
      {"update window: Enter does nothing", true, VK_RETURN, false},
      {"plain base: Enter does nothing", false, VK_RETURN, false},
      {"plain base: Escape closes", false, VK_ESCAPE, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestWindow::Config config;
    config.quietKeys = c.quietKeys;
    TestWindow window(config);
    HWND hwnd = window.Open();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(window.WaitForFirstPaint());
    // Keys go to the window with the focus, so pressing before it has arrived would send them
    // elsewhere.
    ASSERT_TRUE(windowprobe::PumpUntil([hwnd] { return GetFocus() == hwnd; }, 3000));
    windowprobe::PressKey(c.key);
    if (c.closes) {
      ASSERT_TRUE(window.WaitForClose());
      EXPECT_EQ(window.closes, std::vector<WPARAM>{8});
    } else {
      // Nothing marks a key that does nothing, so the test gives a wrong close 300 ms to turn up.
      windowprobe::PumpFor(300);
      EXPECT_TRUE(IsWindow(hwnd));
      EXPECT_TRUE(window.closes.empty());
    }
  }
}

TEST(WindowSkinFailures, UnreadableSkinShowsTheMessageAndCloses) {
  TestWindow::Config config;
  // The archive opens, but the layout file asked for is not in it; a missing archive is the next
  // test's case.
  config.file = L"Missing.xml";
  TestWindow window(config);
  std::wstring text;
  HWND owner = nullptr;
  std::atomic<bool> confirmed{false};
  // The message box is modal and holds up this thread inside Open, so another thread has to find
  // and confirm it.
  std::thread watcher([&] {
    // 250 turns of 20 ms give the box about 5 seconds to appear.
    for (int i = 0; i < 250 && !confirmed; ++i) {
      if (HWND box = windowprobe::FindDialog(L"异常信息")) {
        text = windowprobe::ReadMessageBox(box).text;
        owner = GetWindow(box, GW_OWNER);
        SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        // Set last: it ends the loop and tells the test that text and owner were filled in.
        confirmed = true;
      }
      Sleep(20);
    }
  });
  HWND hwnd = window.Open();
  // Joined before the first assertion that can leave the test, as the thread uses this function's
  // variables and a joinable thread must not be destroyed.
  watcher.join();
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(text, L"初始化界面资源失败！");
  EXPECT_EQ(owner, hwnd);
  // Confirming the message closes the window with no further action from the test.
  ASSERT_TRUE(window.WaitForClose());
  EXPECT_EQ(window.closes, std::vector<WPARAM>{8});
  EXPECT_EQ(window.skinLoaded, 0);
}

TEST(WindowSkinFailures, MissingArchiveLeavesTheWindowUpWithoutControls) {
  TestWindow::Config config;
  // No resource has this number, so the failure comes before any layout file is looked for. Unlike
  // a missing layout, it brings up no message.
  config.resourceId = MAKEINTRESOURCEW(999);
  TestWindow window(config);
  HWND hwnd = window.Open();
  ASSERT_NE(hwnd, nullptr);
  windowprobe::PumpFor(300);
  EXPECT_EQ(windowprobe::FindDialog(L"异常信息"), nullptr);
  EXPECT_TRUE(IsWindow(hwnd));
  // No root means no controls at all, so the lookup of the close button below also finds nothing.
  EXPECT_EQ(window.Manager().GetRoot(), nullptr);
  EXPECT_EQ(window.Find(L"SysCloseBtn"), nullptr);
  EXPECT_EQ(window.skinLoaded, 0);
  EXPECT_TRUE(window.closes.empty());
  // Alt+F4 without a close button: only the system's own close, wParam 0.
  ASSERT_TRUE(windowprobe::PumpUntil([hwnd] { return GetFocus() == hwnd; }, 3000));
  windowprobe::PressKey(VK_F4, true);
  ASSERT_TRUE(window.WaitForClose());
  // With no button to click, the close keeps the system's 0 in place of 8.
  EXPECT_EQ(window.closes, std::vector<WPARAM>{0});
}

// The open archive is shared by all windows of the process, so the order in which the windows
// close matters.
TEST(WindowSkinArchive, SecondWindowReusesTheOpenArchive) {
  TestWindow first, second;
  ASSERT_NE(first.Open(), nullptr);
  EXPECT_TRUE(first.HoldsArchiveCopy());
  // The name is built from the resource number; a second window asking for the same number finds
  // the archive under it.
  EXPECT_EQ(UiLib::GetResourceZipName(), L"RESID:102");
  ASSERT_NE(second.Open(), nullptr);
  // It has no copy of its own and still gets its controls from the archive the first window
  // opened.
  EXPECT_FALSE(second.HoldsArchiveCopy());
  EXPECT_NE(second.Find(L"TxtTip"), nullptr);
  EXPECT_EQ(second.skinLoaded, 1);
  ASSERT_TRUE(second.WaitForFirstPaint());
  // Only the window whose copy the toolkit reads closes the archive.
  second.Close(8);
  ASSERT_TRUE(second.WaitForClose());
  // Still open, because the first window may yet read from it.
  EXPECT_EQ(UiLib::GetResourceZipName(), L"RESID:102");
  first.Close(8);
  ASSERT_TRUE(first.WaitForClose());
  EXPECT_EQ(UiLib::GetResourceZipName(), L"");
}

TEST_F(RealWindow, ShadowFollowsAndTheRegionComesWithIt) {
  UiLib::CWndShadow* shadow = window_.Shadow();
  ASSERT_NE(shadow, nullptr);
  // Kept as a bare handle, because the shadow object is gone by the time the end of the test asks
  // about its window.
  HWND shadowWindow = shadow->GetHWND();
  ASSERT_NE(shadowWindow, nullptr);
  EXPECT_TRUE(IsWindowVisible(shadowWindow));
  EXPECT_NE(GetWindowLongW(shadowWindow, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  // Layered and transparent together let mouse input pass through the shadow to what lies behind
  // it.
  EXPECT_NE(GetWindowLongW(shadowWindow, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  // Reads both rectangles afresh at each call. Left and top are -8 + 2 = -6 from the window, right
  // and bottom 8 + 2 = 10.
  auto expectAround = [&](const char* when) {
    SCOPED_TRACE(when);
    RECT w, s;
    GetWindowRect(hwnd_, &w);
    GetWindowRect(shadowWindow, &s);
    // Size 8 beyond every edge, moved by the offset 2, 2.
    EXPECT_EQ(s.left, w.left - 6);
    EXPECT_EQ(s.top, w.top - 6);
    EXPECT_EQ(s.right, w.right + 10);
    EXPECT_EQ(s.bottom, w.bottom + 10);
  };
  expectAround("after the first paint");
  // The skin's size came before the shadow: no region yet.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn copies into a region that must already exist, and returns ERROR when the window
  // has none.
  EXPECT_EQ(GetWindowRgn(hwnd_, region), ERROR);

  // Changes both place and size: the shadow has to follow the move, and the new size is what
  // brings the region.
  SetWindowPos(hwnd_, nullptr, 40, 50, 700, 420, SWP_NOZORDER | SWP_NOACTIVATE);
  windowprobe::PumpFor(50);
  expectAround("after a move and a resize");
  RECT box;
  // A simple region is one plain rectangle, here the full 700 x 420, so nothing of the window is
  // cut off.
  EXPECT_EQ(GetWindowRgn(hwnd_, region), SIMPLEREGION);
  GetRgnBox(region, &box);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 700);
  EXPECT_EQ(box.bottom, 420);
  DeleteObject(region);

  window_.Close(8);
  ASSERT_TRUE(window_.WaitForClose());
  EXPECT_FALSE(IsWindow(shadowWindow));
  EXPECT_EQ(window_.Shadow(), nullptr);
}

// Folder skins with the attributes the program's own skin does not use.
class FolderWindow : public ::testing::Test {
 protected:
  // Writes the layout as skin.xml and returns the settings that load it. A second call in one test
  // replaces the file. The folder belongs to the fixture, so it outlasts the windows made in the
  // test body.
  TestWindow::Config Config(const std::string& xml) {
    EXPECT_TRUE(testfiles::WriteWholeFile(folder_.slashed() + L"skin.xml", xml));
    TestWindow::Config config;
    config.source = IWindowBase::kSkinFromFolder;
    config.folder = folder_.slashed();
    config.file = L"skin.xml";
    return config;
  }
  testfiles::TempFolder folder_{L"window"};
};

// A 300 x 200 window with a caption 30 high and sizing borders of 4. The maximise and restore
// buttons share one place, so only one of them may be visible at a time.
const char kSystemButtons[] =
    "<Window roundcorner=\"8,8\" size=\"300,200\" caption=\"0,0,0,30\" sizebox=\"4,4,4,4\">"
    "<VerticalLayout>"
    "<Label name=\"title\" float=\"true\" pos=\"10,5,110,25\"/>"
    "<Button name=\"SysMinBtn\" float=\"true\" pos=\"200,0,230,30\"/>"
    "<Button name=\"SysMaxBtn\" float=\"true\" pos=\"230,0,260,30\"/>"
    "<Button name=\"SysRestoreBtn\" float=\"true\" pos=\"230,0,260,30\" visible=\"false\"/>"
    "<Button name=\"SysCloseBtn\" float=\"true\" pos=\"260,0,290,30\"/>"
    "</VerticalLayout></Window>";

TEST_F(FolderWindow, SizeBoxCaptionAndResizable) {
  TestWindow window(Config(kSystemButtons));
  // Created directly, because Open would take resizing away and move the window to the centre.
  HWND hwnd = window.Create(nullptr, L"sized", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 100, 100, 0, 0);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(window.WaitForFirstPaint());
  struct Case {
    int x, y;
    LRESULT resizable;
    LRESULT fixed;
  };
  // The borders win over the caption: 1, 1 is within 4 of both edges and gives HTTOPLEFT, but
  // HTCAPTION once resizing is off, as it lies in the top 30 rows. At 298, 100 the right border
  // starts at 296; without it the point is plain client area. The button at 215, 15 stays HTCLIENT
  // inside the caption.
  const Case kCases[] = {
      {1, 1, HTTOPLEFT, HTCAPTION},    {150, 1, HTTOP, HTCAPTION},
      {298, 2, HTTOPRIGHT, HTCAPTION}, {1, 100, HTLEFT, HTCLIENT},
      {298, 100, HTRIGHT, HTCLIENT},   {2, 198, HTBOTTOMLEFT, HTCLIENT},
      {150, 198, HTBOTTOM, HTCLIENT},  {298, 198, HTBOTTOMRIGHT, HTCLIENT},
      {50, 15, HTCAPTION, HTCAPTION},  {150, 15, HTCAPTION, HTCAPTION},
      {215, 15, HTCLIENT, HTCLIENT},   {150, 100, HTCLIENT, HTCLIENT},
  };
  for (bool resizable : {true, false}) {
    // Switched on the live window, so the next hit test must already follow it.
    window.SetResizable(resizable);
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << c.x << "," << c.y << (resizable ? " resizable" : " fixed"));
      POINT pt = ToScreen(hwnd, c.x, c.y);
      EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)),
                resizable ? c.resizable : c.fixed);
    }
  }
  // Round corners: a region from the first size on.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // Rounded corners take more than one rectangle, hence COMPLEXREGION.
  EXPECT_EQ(GetWindowRgn(hwnd, region), COMPLEXREGION);
  DeleteObject(region);
  EXPECT_EQ(window.Shadow(), nullptr);
}

TEST_F(FolderWindow, SystemButtonsSwapOnMaximiseAndRestore) {
  TestWindow window(Config(kSystemButtons));
  HWND hwnd =
      window.Create(nullptr, L"buttons", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 100, 100, 0, 0);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(window.WaitForFirstPaint());
  CControlUI* maxButton = window.Find(L"SysMaxBtn");
  CControlUI* restoreButton = window.Find(L"SysRestoreBtn");
  ASSERT_TRUE(maxButton && restoreButton);

  // Sends the button's click notification straight to the manager, so no pointer is needed.
  window.Manager().SendNotify(maxButton, L"click");
  EXPECT_TRUE(IsZoomed(hwnd));
  // Maximised over the work area of its monitor.
  MONITORINFO monitor = {};
  // GetMonitorInfoW fails unless the size is filled in first.
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT zoomed;
  GetWindowRect(hwnd, &zoomed);
  // The work area leaves out the taskbar, which a frameless window would cover if it took the
  // whole monitor.
  EXPECT_TRUE(EqualRect(&zoomed, &monitor.rcWork));
  EXPECT_FALSE(maxButton->IsVisible());
  EXPECT_TRUE(restoreButton->IsVisible());

  window.Manager().SendNotify(restoreButton, L"click");
  EXPECT_FALSE(IsZoomed(hwnd));
  EXPECT_TRUE(maxButton->IsVisible());
  EXPECT_FALSE(restoreButton->IsVisible());

  // The system's own command must swap the buttons too, not only a click on them.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_FALSE(maxButton->IsVisible());
  EXPECT_TRUE(restoreButton->IsVisible());
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(maxButton->IsVisible());

  window.Manager().SendNotify(window.Find(L"SysMinBtn"), L"click");
  EXPECT_TRUE(IsIconic(hwnd));
  // Minimising is not maximising: the maximise button stays the visible one of the pair.
  EXPECT_TRUE(maxButton->IsVisible());
  // The close button works on a minimised window as well.
  window.Manager().SendNotify(window.Find(L"SysCloseBtn"), L"click");
  ASSERT_TRUE(window.WaitForClose());
  EXPECT_EQ(window.closes, std::vector<WPARAM>{8});
}

TEST_F(FolderWindow, NoShadowNoRoundCornersNoRegionAndGlassWhenAsked) {
  TestWindow window(Config("<Window size=\"200,100\" glass=\"true\"><VerticalLayout/></Window>"));
  HWND hwnd = window.Create(nullptr, L"glass", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 100, 100, 0, 0);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(window.WaitForFirstPaint());
  // The module is expected to be loaded here because the skin asks for glass.
  EXPECT_NE(window.DwmModule(), nullptr);
  EXPECT_EQ(window.Shadow(), nullptr);
  // A resize is what brought the region in the shadow test, so its absence counts only after one.
  SetWindowPos(hwnd, nullptr, 0, 0, 250, 120, SWP_NOZORDER | SWP_NOMOVE);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(hwnd, region), ERROR);
  DeleteObject(region);
  // The skin has no close button: Alt+F4 is left to the system.
  EXPECT_EQ(window.Find(L"SysCloseBtn"), nullptr);
}

TEST_F(FolderWindow, EnterGoesToOkHandlersAndMessagesToMessageHandlers) {
  TestWindow window(Config("<Window size=\"200,100\"><VerticalLayout/></Window>"));
  HWND hwnd = window.Open();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(window.WaitForFirstPaint());
  std::vector<std::string> calls;
  window.Manager().OkEvent() += [&calls](UiLib::UiEvent& e) {
    calls.push_back("ok " + std::to_string(e.wParam));
    return true;
  };
  window.Manager().MessageEvent() += [&calls](UiLib::UiEvent& e) {
    // Every other message goes on untouched: true means not taken.
    if (e.nType != WM_GETTEXTLENGTH) return true;
    calls.push_back(e.pSender == nullptr ? "message, no sender" : "message from a control");
    // lParam serves only as a mark: 1 makes the handler take the message, 0 lets it through.
    return e.lParam != 1;
  };
  ASSERT_TRUE(windowprobe::PumpUntil([hwnd] { return GetFocus() == hwnd; }, 3000));
  windowprobe::PressKey(VK_RETURN);
  // Waits for the key's call first, so that it stands before the two messages in the list.
  windowprobe::PumpUntil([&calls] { return !calls.empty(); }, 3000);
  // Taken by a handler that returns false; else on to the system, which counts the title.
  EXPECT_EQ(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 1), 0);
  // The title set by Open has three Chinese characters and three dots, 6 in all.
  EXPECT_EQ(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0), 6);
  // 13 is VK_RETURN. Both length queries reached the handler, the taken one and the one passed on.
  EXPECT_EQ(calls, (std::vector<std::string>{"ok 13", "message, no sender", "message, no sender"}));
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST(WindowTeardown, ParentIsAskedForItsShadowWhenAChildGoes) {
  TestWindow parent, child;
  // Never shown, so never painted: no shadow of its own yet.
  HWND parentWindow = parent.Create(nullptr, L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0);
  ASSERT_NE(parentWindow, nullptr);
  ASSERT_EQ(parent.Shadow(), nullptr);
  HWND childWindow = child.Create(parentWindow, L"child", WS_POPUP, 0, 0, 0, 0, 0);
  ASSERT_NE(childWindow, nullptr);
  // For a popup GetParent returns the owner, so the two windows are linked although the child is
  // no WS_CHILD window.
  EXPECT_EQ(GetParent(childWindow), parentWindow);
  DestroyWindow(childWindow);
  // The child's teardown runs inside DestroyWindow, so there is nothing to pump for.
  EXPECT_TRUE(child.lastMessage);
  // The parent now has a shadow without having painted, so the request came from the child's end.
  ASSERT_NE(parent.Shadow(), nullptr);
  // The shadow exists but stays hidden like its window.
  EXPECT_FALSE(IsWindowVisible(parent.Shadow()->GetHWND()));
  // A single request, and no "windowinit", since the parent never painted.
  EXPECT_EQ(parent.trace, std::vector<std::string>{"make shadow"});
}

TEST(WindowExceptions, CarryTheTextOfWhereTheyWereCaught) {
  TestWindow::Config config;
  config.throwingKeys = true;
  TestWindow window(config);
  HWND hwnd = window.Open();
  ASSERT_NE(hwnd, nullptr);
  bool handled = false;
  try {
    // Called directly, so the exception comes out to this test. The key handler throws a
    // runtime_error, but what arrives is the text naming the method that caught it.
    window.MessageHandler(WM_KEYDOWN, VK_ESCAPE, 0, handled);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "IWindowBase::MessageHandler");
  }
  // Through the window procedure the exception stops at the message, with a line on the
  // debugger output; the window stays.
  DebugOutputCapture output;
  // Listening starts only after the direct call above, so the lines below come from the posted
  // message alone.
  ASSERT_TRUE(output.listening());
  // Posted rather than sent, so it takes the usual way through the message loop while the test
  // pumps.
  PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  windowprobe::PumpFor(100);
  EXPECT_TRUE(IsWindow(hwnd));
  // Exactly one line: the exception is reported once.
  EXPECT_EQ(output.Lines(), std::vector<std::string>{"IWindowBase::MessageHandler"});
}

}  // namespace
