// The toolkit's operations the windows rely on: notifications and delegates, the progress
// value, the control at a point, class names, the message loop, the window's life, centring,
// pictures drawn with their dest, corners and fill, button states, and bitmaps for GDI+.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/support/WindowProbe.h"
#include "tests/support/ZipBuilder.h"
#include "tests/ui/uilib/HostWindow.h"
#include "ui/uilib/Button.h"
#include "ui/uilib/Label.h"
#include "ui/uilib/Layout.h"
#include "ui/uilib/Progress.h"
#include "ui/uilib/SkinSource.h"
#include "ui/uilib/Toolkit.h"
#include "ui/uilib/UiImage.h"

namespace {

using testfiles::Utf8;
using UiLib::CControlUI;
using UiLib::UiNotification;

// A notifier that writes down what it gets.
struct Recorder : UiLib::INotifyUI {
  // Recorders in one test share a single vector through this pointer, so the trace also shows the
  // order in which they were called.
  Recorder(std::vector<std::string>* into, std::string as) : trace(into), name(as) {}
  void Notify(UiNotification& n) override {
    // Gives lines such as "A click w1 l2": the recorder, the type, then both parameters.
    trace->push_back(name + " " + Utf8(n.sType) + " w" + std::to_string(n.wParam) + " l" +
                     std::to_string(n.lParam));
  }
  std::vector<std::string>* trace;
  std::string name;
};

// The sender's delegates run in the order they were added, and the first false ends them. The
// notifiers are called when a delegate returned false or when there is none. With {true, false,
// true} the third delegate is skipped, so "d2" is missing from the trace.
TEST(Notifications, SenderDelegatesFirstThenTheNotifiers) {
  struct Case {
    const char* name;
    std::vector<bool> delegates;
    std::vector<std::string> trace;
  };
  const Case kCases[] = {
      {"no delegate: every notifier", {}, {"A click w1 l2", "B click w1 l2"}},
      {"all true: stops", {true, true}, {"d0", "d1"}},
      {"one false: the notifiers", {false}, {"d0", "A click w1 l2", "B click w1 l2"}},
      {"stops calling delegates at the first false",
       {true, false, true},
       {"d0", "d1", "A click w1 l2", "B click w1 l2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> trace;
    Recorder a(&trace, "A"), b(&trace, "B");
    UiLib::UiManager manager;
    manager.AddNotifier(&a);
    manager.AddNotifier(&b);
    // Adding the same notifier twice is refused. If it were listed again, the trace would hold a
    // second "A" line.
    EXPECT_FALSE(manager.AddNotifier(&a));
    UiLib::CButtonUI button;
    for (size_t i = 0; i < c.delegates.size(); ++i) {
      const bool result = c.delegates[i];
      // The index and the result are captured by value because both change with each pass of the
      // loop, while the delegates run after it.
      button.OnNotify += [&trace, i, result](UiNotification& n) {
        EXPECT_EQ(n.sType, L"click");
        trace.push_back("d" + std::to_string(i));
        return result;
      };
    }
    manager.SendNotify(&button, L"click", 1, 2);
    EXPECT_EQ(trace, c.trace);
  }
}

// Removing a notifier works once, and the second attempt reports false. The delegate returns false
// here so that the notification goes on to the remaining notifier.
TEST(Notifications, RecordAndRemovedNotifier) {
  std::vector<std::string> trace;
  Recorder a(&trace, "A"), b(&trace, "B");
  UiLib::UiManager manager;
  manager.AddNotifier(&a);
  manager.AddNotifier(&b);
  EXPECT_TRUE(manager.RemoveNotifier(&a));
  EXPECT_FALSE(manager.RemoveNotifier(&a));
  UiLib::CLabelUI label;
  const UiNotification* seen = nullptr;
  UiNotification copy;
  label.OnNotify += [&](UiNotification& n) {
    // The address only proves that the delegate ran. The fields are checked on the copy, so
    // nothing relies on the notification outliving the SendNotify call.
    seen = &n;
    copy = n;
    return false;
  };
  manager.SendNotify(&label, L"windowinit", 7, 9);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(copy.sType, L"windowinit");
  EXPECT_EQ(copy.pSender, &label);
  EXPECT_EQ(copy.wParam, 7u);
  EXPECT_EQ(copy.lParam, 9);
  // The test passes no time, so SendNotify has to fill in the stamp itself.
  EXPECT_NE(copy.dwTimestamp, 0u);
  EXPECT_EQ(trace, (std::vector<std::string>{"B windowinit w7 l9"}));
}

// A window object whose method a delegate calls.
struct FinishTarget {
  bool OnFinish(UiNotification& n) {
    calls.push_back(Utf8(n.sType));
    return result;
  }
  std::vector<std::string> calls;
  // True keeps the notification from the notifiers. The test switches it to false to let one
  // through.
  bool result = true;
};

TEST(Notifications, DelegateCallsItsMethodForItsTypeOnly) {
  std::vector<std::string> trace;
  Recorder a(&trace, "A");
  UiLib::UiManager manager;
  manager.AddNotifier(&a);
  UiLib::CButtonUI button;
  FinishTarget target;
  // The last argument is the type the delegate answers to. For another type the method is not
  // called, yet the delegate still counts as true, which is why "windowinit" reaches neither the
  // target nor the notifier.
  button.OnNotify += UiLib::MakeDelegate(&target, &FinishTarget::OnFinish, L"click");
  manager.SendNotify(&button, L"click");
  manager.SendNotify(&button, L"windowinit");
  target.result = false;
  manager.SendNotify(&button, L"click");
  EXPECT_EQ(target.calls, (std::vector<std::string>{"click", "click"}));
  // The first click and the other type stopped at the delegate; the refused click went on.
  EXPECT_EQ(trace, (std::vector<std::string>{"A click w0 l0"}));
}

// The steps share one bar, so each expected value depends on those before it: 150, -1 and 101 are
// refused rather than clamped and leave the 50 in place. Both ends of the range, 0 and 100, are
// accepted.
TEST(Controls, ProgressValueIgnoredWhenEqualOrOutOfRange) {
  UiLib::CProgressUI bar;
  struct Step {
    int value;
    int expected;
  };
  const Step kSteps[] = {{50, 50},  {50, 50},   {150, 50}, {-1, 50},
                         {101, 50}, {100, 100}, {0, 0},    {9, 9}};
  for (const auto& s : kSteps) {
    bar.SetValue(s.value);
    EXPECT_EQ(bar.GetValue(), s.expected) << s.value;
  }
  // Raising the minimum above the current 9 does not move the value. The 5 is then below the new
  // minimum and is ignored, so 9 remains.
  bar.SetMinValue(10);
  bar.SetValue(5);
  EXPECT_EQ(bar.GetValue(), 9);
}

// Controls are created by the name with its leading "C", while GetClass returns the name without
// it. The lookup respects case, and a name it does not know gives null.
TEST(Controls, ClassesByNameAndTheirClassNames) {
  struct Case {
    const wchar_t* create;
    const wchar_t* className;
  };
  const Case kCases[] = {
      {L"CButtonUI", L"ButtonUI"},
      {L"CLabelUI", L"LabelUI"},
      {L"CTextUI", L"TextUI"},
      {L"CProgressUI", L"ProgressUI"},
      {L"CVerticalLayoutUI", L"VerticalLayoutUI"},
      {L"CContainerUI", L"ContainerUI"},
      {L"CControlUI", L"ControlUI"},
      {L"Button", nullptr},
      {L"CbuttonUI", nullptr},
      {L"CEditUI", nullptr},
  };
  UiLib::SetInstance(GetModuleHandleW(nullptr));
  for (const auto& c : kCases) {
    SCOPED_TRACE(Utf8(c.create));
    // The test takes ownership of the new control, so each one is deleted at the end of its pass.
    std::unique_ptr<CControlUI> control(UiLib::CreateControl(c.create));
    if (c.className == nullptr) {
      EXPECT_EQ(control, nullptr);
    } else {
      ASSERT_NE(control, nullptr);
      EXPECT_STREQ(control->GetClass(), c.className);
    }
  }
  EXPECT_EQ(UiLib::GetInstance(), GetModuleHandleW(nullptr));
  // The instance path ends with a backslash, so a file name can be appended directly.
  EXPECT_EQ(UiLib::GetInstancePath(), testfiles::BinDirectory() + L"\\");
}

TEST(Controls, ControlAtAPointIsTheTopmostVisibleOne) {
  UiLib::UiManager manager;
  auto* root = new UiLib::CContainerUI;
  root->SetName(L"root");
  // Floating children with a fixed position and size sit exactly where the test puts them, free to
  // overlap. The root starts at 0,0, so their coordinates are also those of the tested points.
  auto add = [root](const wchar_t* name, POINT xy, int w, int h, bool visible) {
    auto* c = new UiLib::CLabelUI;
    c->SetName(name);
    c->SetFloat(true);
    c->SetFixedXY(xy);
    c->SetFixedWidth(w);
    c->SetFixedHeight(h);
    c->SetVisible(visible);
    root->Add(c);
  };
  // The order matters: a control added later lies above the earlier ones. "hidden" comes last and
  // covers the whole root, so it would win at each point inside if invisible controls were not
  // skipped.
  add(L"under", {10, 10}, 50, 50, true);
  add(L"over", {30, 30}, 50, 50, true);
  add(L"hidden", {0, 0}, 100, 100, false);
  manager.AttachDialog(root);
  root->SetPos(RECT{0, 0, 100, 100});
  struct Case {
    POINT pt;
    const wchar_t* expected;
  };
  // "under" spans 10 to 60 and "over" 30 to 80 on both axes, so 40,40 lies in both and the later
  // one wins. At 5,90 no visible child is left and the root itself is hit. The right edge is
  // outside: x = 100 gives null for a root 100 wide.
  const Case kCases[] = {{{15, 15}, L"under"}, {{40, 40}, L"over"},  {{70, 70}, L"over"},
                         {{5, 90}, L"root"},   {{100, 50}, nullptr}, {{-1, 5}, nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pt.x << "," << c.pt.y);
    CControlUI* hit = manager.FindControl(c.pt);
    if (c.expected == nullptr) {
      EXPECT_EQ(hit, nullptr);
    } else {
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(hit->GetName(), c.expected);
    }
  }
  // The lookup by name ignores visibility, unlike the lookup by point.
  EXPECT_EQ(manager.FindControl(L"hidden")->GetName(), L"hidden");
  EXPECT_EQ(manager.FindControl(L"nobody"), nullptr);
}

// A window that writes down its messages and its last one.
class TraceWindow : public UiLib::CWindowWnd {
 public:
  std::vector<std::string> trace;
  // Has to be set before Create, since both the class name and the superclass name depend on it.
  const wchar_t* superclass = nullptr;
  HWND created = nullptr;

 protected:
  // Windows with a superclass need a class name of their own: a name can be registered only once
  // per module, so sharing it would tie both kinds of window to whichever class came first.
  const wchar_t* ClassName() const override {
    return superclass != nullptr ? L"UiTestStaticSuper" : L"UiTestTrace";
  }
  const wchar_t* SuperclassName() const override { return superclass; }
  LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CREATE) {
      // Kept because m_hWnd is already cleared when the last message is reported, and
      // OnLastMessage needs a handle to compare with.
      created = m_hWnd;
      trace.push_back("create handle " + Known());
    }
    if (message == WM_CHAR) trace.push_back("char " + std::to_string(wParam));
    if (message == WM_APP) trace.push_back("app");
    if (message == WM_NCDESTROY) trace.push_back("ncdestroy handle " + Known());
    // The messages are only noted down and then go on to the base class, so the window behaves as
    // it would without the trace.
    return CWindowWnd::ProcessMessage(message, wParam, lParam);
  }
  void OnLastMessage(HWND hwnd) override {
    trace.push_back("last handle " + Known() +
                    (hwnd == created ? " for the window" : " for another"));
  }

 private:
  std::string Known() const { return m_hWnd != nullptr ? "set" : "null"; }
};

TEST(Window, EveryMessageThenTheLastOneWithTheHandleCleared) {
  TraceWindow window;
  window.Close(3);  // no window yet: nothing is posted
  HWND hwnd = window.Create(nullptr, L"trace", WS_POPUP, 0, 0, 0, 50, 50);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(window.GetHWND(), hwnd);
  // The class exists now: a second window of it is created all the same.
  TraceWindow second;
  ASSERT_NE(second.Create(nullptr, L"second", WS_POPUP, 0, 0, 0, 50, 50), nullptr);
  // Destroying the second window must leave the first one and its trace untouched.
  DestroyWindow(second);

  // Close posts WM_CLOSE with its argument as wParam and does not destroy the window, so the test
  // can take the message out of the queue and look at it.
  window.Close(5);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  // A null window searches the whole thread's queue, including messages posted to no window.
  // Nothing may be left there from the early Close(3) either.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
  DestroyWindow(hwnd);
  EXPECT_EQ(window.GetHWND(), nullptr);
  // DestroyWindow sends its messages directly, so the trace is complete on return. The handle is
  // still set during WM_NCDESTROY and is cleared before the last call.
  EXPECT_EQ(window.trace, (std::vector<std::string>{"create handle set", "ncdestroy handle set",
                                                    "last handle null for the window"}));
  // Once the window is gone the object holds no handle, and Close does nothing again.
  window.Close(6);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
}

TEST(Window, SuperclassKeepsTheSystemClassBehaviour) {
  TraceWindow window;
  // Create then builds on the system's STATIC class, under the other class name.
  window.superclass = L"STATIC";
  HWND hwnd = window.Create(nullptr, L"static text", WS_POPUP, 0, 0, 0, 50, 50);
  ASSERT_NE(hwnd, nullptr);
  wchar_t text[32] = {};
  GetWindowTextW(hwnd, text, 32);
  EXPECT_STREQ(text, L"static text");
  DestroyWindow(hwnd);
  // The final notification with the cleared handle works for a superclassed window too.
  EXPECT_EQ(window.trace.back(), "last handle null for the window");
}

// The key message is translated first, which posts its WM_CHAR behind the waiting WM_APP. That
// gives "app" before "char 97", the lower-case "a" of an unshifted A key. The quit comes last,
// because WM_QUIT is delivered only when no posted messages are left.
TEST(Window, MessageLoopDispatchesTranslatesAndPassesTheQuitOn) {
  TraceWindow window;
  HWND hwnd = window.Create(nullptr, L"loop", WS_POPUP, 0, 0, 0, 50, 50);
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_KEYDOWN, 'A', 1);
  PostMessageW(hwnd, WM_APP, 0, 0);
  PostQuitMessage(3);
  UiLib::MessageLoop();
  MSG msg;
  // The loop consumed the quit and posted a new one, so a loop further out ends as well. The new
  // one carries code 0, not the 3 given above. Removing it here keeps it from ending a message
  // loop in a later test.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 0u);
  // The character that translating the key made is queued behind what was already there.
  EXPECT_EQ(window.trace, (std::vector<std::string>{"create handle set", "app", "char 97"}));
  DestroyWindow(hwnd);
}

TEST(Window, CentredOnTheWorkAreaOrTheOwner) {
  TraceWindow window, owned;
  // Starts away from the centre, so the check fails unless CenterWindow really moves the window.
  HWND hwnd = window.Create(nullptr, L"centre", WS_POPUP, 0, 3, 4, 200, 100);
  ASSERT_NE(hwnd, nullptr);
  window.CenterWindow();
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  RECT rc;
  GetWindowRect(hwnd, &rc);
  // On a work area from 0 to 1920 and 0 to 1040, for example, the window would land at 860, 470.
  EXPECT_EQ(rc.left, (work.left + work.right - 200) / 2);
  EXPECT_EQ(rc.top, (work.top + work.bottom - 100) / 2);

  // Puts the owner at a known place. The zero width and height are ignored because of SWP_NOSIZE,
  // so it stays 200 x 100.
  SetWindowPos(hwnd, nullptr, 100, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // For a WS_POPUP window the given parent becomes its owner, and its position remains in screen
  // coordinates.
  HWND child = owned.Create(hwnd, L"owned", WS_POPUP, 0, 0, 0, 60, 40);
  ASSERT_NE(child, nullptr);
  owned.CenterWindow();
  GetWindowRect(child, &rc);
  // The owned window is centred on its owner, not on the screen: 100 + 70 = 170 across and 120 +
  // 30 = 150 down.
  EXPECT_EQ(rc.left, 100 + (200 - 60) / 2);
  EXPECT_EQ(rc.top, 120 + (100 - 40) / 2);
  DestroyWindow(child);
  DestroyWindow(hwnd);
}

// An opaque 24-bit BMP file of w x h whose pixels `color` gives as 0xRRGGBB.
std::string Bmp(int w, int h, const std::function<uint32_t(int, int)>& color) {
  // BMP rows are padded to a multiple of four bytes: 10 pixels take 30 bytes and are stored in 32,
  // while 4 pixels fill their 12 exactly.
  const int stride = (w * 3 + 3) & ~3;
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  file.bfType = 0x4D42;
  // The pixels follow directly after the two headers, with no colour table at 24 bits.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + stride * h;
  info.biSize = sizeof(info);
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
  // A positive biHeight means the bottom row is stored first, so the rows are written from the
  // last to the first.
  for (int y = h - 1; y >= 0; --y) {
    // Zero-filled at full stride, so the padding bytes need no further care.
    std::string row(stride, '\0');
    for (int x = 0; x < w; ++x) {
      uint32_t c = color(x, y);
      // The bytes of a pixel are stored as blue, green, red.
      row[x * 3] = static_cast<char>(c & 0xFF);
      row[x * 3 + 1] = static_cast<char>((c >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<char>((c >> 16) & 0xFF);
    }
    bytes += row;
  }
  return bytes;
}

// Paints a control tree into a white 32-bit bitmap and reads its pixels back.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    // The bitmap's memory is reached through bits_. Its top row comes first and a 32-bit row has
    // no padding, so pixel x, y is at y * w + x.
    bitmap_ = UiLib::CreateTopDownDib(w, h, reinterpret_cast<void**>(&bits_));
    old_ = SelectObject(dc_, bitmap_);
    for (int i = 0; i < w * h; ++i) bits_[i] = 0xFFFFFF;
  }
  ~Canvas() {
    // The bitmap has to be out of the device context before it is deleted, as GDI does not delete
    // a bitmap that is still selected.
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  void Paint(CControlUI* root) {
    root->DoPaint(dc_, RECT{0, 0, w_, h_});
    // GDI may batch its calls. They must be finished before the pixels are read straight from
    // memory.
    GdiFlush();
  }
  // The top byte is masked off, since drawing may change it and the probes compare colours only.
  uint32_t At(int x, int y) const { return bits_[y * w_ + x] & 0xFFFFFF; }

 private:
  int w_, h_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
  uint32_t* bits_ = nullptr;
};

// Each test adds its controls first, then calls SetPos on the root to lay them out, and paints
// last.
class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    // corners.bmp: 10 x 10, a colour per 3-pixel corner and edge, red in the middle.
    auto regions = [](int x, int y) -> uint32_t {
      // Columns and rows 0 to 2 are the first band, 3 to 6 the middle and 7 to 9 the last, so a
      // probe's colour tells which of the nine regions it came from.
      const int col = x < 3 ? 0 : (x >= 7 ? 2 : 1), row = y < 3 ? 0 : (y >= 7 ? 2 : 1);
      static const uint32_t kColors[3][3] = {{0x000010, 0x000020, 0x000030},
                                             {0x000040, 0xFF0000, 0x000060},
                                             {0x000070, 0x000080, 0x000090}};
      return kColors[row][col];
    };
    zipfixture::ZipBuilder zip;
    // In columns.bmp the colour names the column: column x is 0x0000FF - x, so column 49 is
    // 0x0000CE.
    zip.Add("corners.bmp", Bmp(10, 10, regions))
        .Add("columns.bmp", Bmp(100, 4, [](int x, int) { return 0x0000FFu - x; }))
        .Add("normal.bmp", Bmp(4, 4, [](int, int) { return 0x00FF00u; }))
        .Add("pushed.bmp", Bmp(4, 4, [](int, int) { return 0x0000FFu; }));
    // Held by the fixture, so the bytes outlive the archive that TearDown closes.
    archive_ = zip.Bytes();
    ASSERT_TRUE(UiLib::SetResourceZip(L"drawing", archive_.data(), archive_.size()));
    root_ = new UiLib::CContainerUI;
    manager_.AttachDialog(root_);
  }
  void TearDown() override { UiLib::CloseResourceZip(); }

  template <typename T>
  T* Add(RECT pos) {
    auto* c = new T;
    c->SetFloat(true);
    c->SetFixedXY(POINT{pos.left, pos.top});
    // The rectangle's right and bottom become a width and a height, as the control takes its place
    // from a position and a size.
    c->SetFixedWidth(pos.right - pos.left);
    c->SetFixedHeight(pos.bottom - pos.top);
    root_->Add(c);
    return c;
  }

  std::string archive_;
  UiLib::UiManager manager_;
  UiLib::CContainerUI* root_ = nullptr;
};

TEST_F(Drawing, CornersStayUnscaledAndDestIsClippedToTheControl) {
  // The 3-pixel corners keep their size at 0 to 2 and 27 to 29. The 4 middle pixels stretch over
  // the 24 between them, which is why probes sit on both sides of 3 and 27.
  Add<CControlUI>(RECT{0, 0, 30, 30})->SetBkImage(L"file='corners.bmp' corner='3,3,3,3'");
  // The dest itself is cut, and the whole picture is scaled into what is left: 45 to 60, so 10
  // pixels over 15. That puts the bottom right colour at 59,19. With the picture scaled to the
  // uncut 35 pixels and merely clipped, that point would still be red.
  Add<CControlUI>(RECT{40, 0, 60, 20})->SetBkImage(L"file='corners.bmp' dest='5,5,40,40'");
  CControlUI* missing = Add<CControlUI>(RECT{0, 40, 10, 50});
  missing->SetBkImage(L"file='missing.bmp'");
  root_->SetPos(RECT{0, 0, 80, 60});
  Canvas canvas(80, 60);
  canvas.Paint(root_);
  struct Probe {
    int x, y;
    uint32_t color;
  };
  const Probe kProbes[] = {
      {0, 0, 0x000010},
      {2, 2, 0x000010},
      {3, 0, 0x000020},
      {26, 0, 0x000020},
      {27, 0, 0x000030},
      {29, 29, 0x000090},
      {27, 27, 0x000090},
      {0, 27, 0x000070},
      {15, 15, 0xFF0000},
      {26, 26, 0xFF0000},
      {15, 28, 0x000080},
      {28, 15, 0x000060},
      // dest 5,5 from the control's corner (45,5), its right and bottom cut at the control's.
      {44, 4, 0xFFFFFF},
      {45, 5, 0x000010},
      {52, 12, 0xFF0000},
      {59, 19, 0x000090},
      {60, 10, 0xFFFFFF},
      {5, 45, 0xFFFFFF},
  };
  for (const auto& p : kProbes) {
    EXPECT_EQ(canvas.At(p.x, p.y), p.color) << p.x << "," << p.y;
  }
  // The picture that could not be loaded is dropped.
  EXPECT_EQ(missing->GetBkImage(), L"");
}

// Neither the corner setting nor the width of the bar may scale the fill. It uncovers the picture
// from the left as the value grows.
TEST_F(Drawing, ProgressFillIsThePictureAtItsOwnScale) {
  auto* bar = Add<UiLib::CProgressUI>(RECT{0, 0, 200, 4});
  bar->SetForeImage(L"file='columns.bmp' corner='2,0,2,0'");
  bar->SetValue(25);
  root_->SetPos(RECT{0, 0, 200, 4});
  Canvas canvas(200, 4);
  canvas.Paint(root_);
  // 25 of 0..100 over 200 pixels: the picture's left 50 columns, unscaled.
  for (int x : {0, 1, 2, 24, 47, 48, 49}) {
    EXPECT_EQ(canvas.At(x, 2), 0x0000FFu - x) << x;
  }
  // The fill ends exactly at column 50, and the rest of the bar stays white.
  EXPECT_EQ(canvas.At(50, 2), 0xFFFFFFu);
  EXPECT_EQ(canvas.At(199, 0), 0xFFFFFFu);
}

TEST_F(Drawing, ButtonStatesAndClick) {
  std::vector<std::string> trace;
  Recorder recorder(&trace, "window");
  manager_.AddNotifier(&recorder);
  auto* button = Add<UiLib::CButtonUI>(RECT{0, 0, 4, 4});
  button->SetAttribute(L"normalimage", L"normal.bmp");
  button->SetAttribute(L"hotimage", L"missing.bmp");
  button->SetAttribute(L"pushedimage", L"pushed.bmp");
  root_->SetPos(RECT{0, 0, 4, 4});
  Canvas canvas(4, 4);
  // Sends one event straight to the button, repaints, and returns the colour at 1,1. Type 0 sends
  // nothing and shows the current state. The canvas is not cleared between calls, so the button
  // has to paint over its earlier picture.
  auto colorAfter = [&](UINT type, POINT pt) {
    UiLib::UiEvent event;
    event.nType = type;
    event.ptMouse = pt;
    if (type != 0) button->DoEvent(event);
    canvas.Paint(root_);
    return canvas.At(1, 1);
  };
  const POINT inside = {1, 1}, outside = {9, 9};
  EXPECT_EQ(colorAfter(0, inside), 0x00FF00u);
  // The hot picture cannot be loaded: the normal one stands in.
  EXPECT_EQ(colorAfter(UiLib::UIEVENT_MOUSEENTER, inside), 0x00FF00u);
  EXPECT_EQ(colorAfter(UiLib::UIEVENT_BUTTONDOWN, inside), 0x0000FFu);
  EXPECT_TRUE(button->IsPushed());
  // Held but off the button: not pushed; released off it: no click.
  EXPECT_EQ(colorAfter(UiLib::UIEVENT_MOUSELEAVE, outside), 0x00FF00u);
  EXPECT_FALSE(button->IsPushed());
  // The colour is of no interest here, only that the release adds nothing to the trace.
  colorAfter(UiLib::UIEVENT_BUTTONUP, outside);
  EXPECT_TRUE(trace.empty());
  // Pressed and released on it: one click.
  colorAfter(UiLib::UIEVENT_MOUSEENTER, inside);
  colorAfter(UiLib::UIEVENT_BUTTONDOWN, inside);
  // The mouse is still over the button after the release, so this is the hot state again, shown
  // with the normal picture.
  EXPECT_EQ(colorAfter(UiLib::UIEVENT_BUTTONUP, inside), 0x00FF00u);
  EXPECT_EQ(trace, (std::vector<std::string>{"window click w0 l0"}));
}

TEST(Pictures, BitmapToGdiplusIsPremultipliedWithRowsUpright) {
  // A bottom-up DIB: its first row in memory is the picture's bottom row.
  BITMAPINFO info = UiLib::TopDownFormat(2, 2);
  // A positive height turns the top-down format into a bottom-up one.
  info.bmiHeader.biHeight = 2;
  uint32_t* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  bits[0] = 0xFF0000FF;  // bottom left: opaque blue
  // Red 0x40 is already scaled by alpha 0x80. Premultiplying it again would give about 0x20, so
  // the unchanged value below shows that the conversion leaves it alone.
  bits[1] = 0x80400000;  // bottom right: half-transparent red, premultiplied
  bits[2] = 0xFFFF0000;  // top left: opaque red
  bits[3] = 0xFF00FF00;  // top right: opaque green
  Gdiplus::GpBitmap* image = UiLib::CreateGdiplusBitmap(bitmap);
  ASSERT_NE(image, nullptr);
  Gdiplus::PixelFormat format = 0;
  Gdiplus::DllExports::GdipGetImagePixelFormat(image, &format);
  EXPECT_EQ(format, static_cast<Gdiplus::PixelFormat>(PixelFormat32bppPARGB));
  Gdiplus::GpRect rect(0, 0, 2, 2);
  Gdiplus::BitmapData data = {};
  // Locking in the image's own format gives the stored values without a conversion.
  ASSERT_EQ(Gdiplus::DllExports::GdipBitmapLockBits(image, &rect, Gdiplus::ImageLockModeRead,
                                                    PixelFormat32bppPARGB, &data),
            Gdiplus::Ok);
  const auto* row0 = static_cast<const uint32_t*>(data.Scan0);
  // Stride counts bytes, so the step to the second row is made on a byte pointer.
  const auto* row1 =
      reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) + data.Stride);
  // The top row comes first now: it holds bits[2] and bits[3], and the row after it bits[0] and
  // bits[1].
  EXPECT_EQ(row0[0], 0xFFFF0000u);
  EXPECT_EQ(row0[1], 0xFF00FF00u);
  EXPECT_EQ(row1[0], 0xFF0000FFu);
  EXPECT_EQ(row1[1], 0x80400000u);
  // The lock ends before the image is disposed of, and the source bitmap is deleted after the
  // image made from it.
  Gdiplus::DllExports::GdipBitmapUnlockBits(image, &data);
  Gdiplus::DllExports::GdipDisposeImage(image);
  DeleteObject(bitmap);
  // No bitmap gives no image, and the call returns null.
  EXPECT_EQ(UiLib::CreateGdiplusBitmap(nullptr), nullptr);
}

// Empty input and bytes of no known format both give a null pointer, which callers have to check
// for.
TEST(Pictures, BytesThatAreNoPictureDecodeToNothing) {
  EXPECT_EQ(UiLib::DecodeImage(""), nullptr);
  EXPECT_EQ(UiLib::DecodeImage("not a picture at all"), nullptr);
}

}  // namespace
