// The real updater under Wine, run as the client runs it and looked at as a player looks at it:
// a copy of KivaroUpdater.exe started with a base64 launch parameter against the local test
// server, its window found and read from the screen, and driven with real mouse and keyboard
// input. Only one updater may run at a time, and the tests need the foreground: they run alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/FailureCause.h"
#include "install/trust/Sha256.h"
#include "tests/support/RealUpdater.h"
#include "tests/support/SampleProcesses.h"
#include "tests/support/SkinLayout.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"
#include "tests/support/WindowProbe.h"
#include "tests/support/ZipBuilder.h"
#include "tests/ui/UpdaterRun.h"

namespace {

using updatertest::UpdaterRun;
using windowprobe::Capture;

// The skin's layout in client pixels, where MainSkin.xml places the controls.
struct Layout {
  RECT closeButton;
  RECT closeImage;  // the close button's normal picture
  RECT picture;
  RECT turnArea;  // everything the turning picture can cover: its square turned about its centre
  RECT tip;
  RECT bar;
  RECT line;  // the line under the bar
  RECT doneButton;
  POINT close;        // the close button's centre
  POINT finish;       // the finishing button's centre
  POINT finishAlone;  // a point of the finishing button's place above the bar
  int barWidth;
};

const Layout& Skin() {
  static const Layout layout = [] {
    const realupdater::SkinLayout& skin = realupdater::BuiltSkin();
    Layout l = {};
    l.closeButton = skin.Rect(realupdater::kCloseButton);
    l.closeImage = skin.NormalImage(realupdater::kCloseButton);
    l.picture = skin.Rect(realupdater::kBusyPicture);
    const POINT centre = skin.Centre(realupdater::kBusyPicture);
    const int reach =
        static_cast<int>(std::ceil((l.picture.right - l.picture.left) * std::sqrt(2.0) / 2));
    l.turnArea = {centre.x - reach, centre.y - reach, centre.x + reach + 1, centre.y + reach + 1};
    l.tip = skin.Rect(realupdater::kTip);
    l.line = skin.Rect(realupdater::kProgressLine);
    l.bar = skin.Rect(realupdater::kProgressBar);
    l.doneButton = skin.Rect(realupdater::kFinishButton);
    l.close = skin.Centre(realupdater::kCloseButton);
    l.finish = skin.Centre(realupdater::kFinishButton);
    l.finishAlone = {l.finish.x, l.doneButton.top + 4};
    l.barWidth = l.bar.right - l.bar.left;
    return l;
  }();
  return layout;
}

const wchar_t kTipText[] = L"正在为您更新盒子,请稍后....";
const wchar_t kFinishedText[] = L"您的游戏盒子已经更新到最新版本!";

// A pixel may be off by this much between the toolkit's blending and ours.
constexpr int kTolerance = 3;
constexpr DWORD kPatienceMs = 30000;

bool SamePixels(const Capture& a, const Capture& b) {
  return updatertest::CountDifferent(a, b, kTolerance) == 0;
}

// What the window should show, drawn from the skin's own pictures.
class Expected {
 public:
  explicit Expected(const updatertest::SkinPictures& skin) : skin_(skin) {
    const updatertest::SkinPicture& bk = skin["bk.png"];
    background_.width = bk.width;
    background_.height = bk.height;
    background_.pixels.resize(bk.pixels.size());
    updatertest::DrawOver(background_, bk, 0, 0);
  }

  const Capture& Background() const { return background_; }

  // Background, close button, the bar's box and `fill` columns of its fill; no picture, no text.
  Capture Updating(int fill) const {
    Capture c = background_;
    updatertest::DrawOver(c, skin_["btn_close_nor.png"], Skin().closeImage.left,
                          Skin().closeImage.top);
    updatertest::DrawOver(c, skin_["progress_box.png"], Skin().bar.left, Skin().bar.top);
    if (fill > 0)
      updatertest::DrawOver(c, skin_["progress_bar.png"], Skin().bar.left, Skin().bar.top, 0, fill);
    return c;
  }

  // The finished state without its text: done mark, finishing button, no bar.
  Capture Finished() const {
    Capture c = background_;
    updatertest::DrawOver(c, skin_["btn_close_nor.png"], Skin().closeImage.left,
                          Skin().closeImage.top);
    updatertest::DrawOver(c, skin_["downloaded.png"], Skin().picture.left, Skin().picture.top);
    updatertest::DrawOver(c, skin_["btn_succ.png"], Skin().doneButton.left, Skin().doneButton.top);
    return c;
  }

  // The tip line with `text`, drawn as the skin's Text control draws it: font 1 ("微软雅黑",
  // 18 pixels), colour 0x5082BD, wrapped, 2 pixels in from the sides.
  Capture Tip(const std::wstring& text) const {
    return Text(Skin().tip, text, 18, RGB(0x50, 0x82, 0xBD));
  }

  // The line under the bar with `text`: font 0 (15 pixels), colour 0x8A9AB0.
  Capture Line(const std::wstring& text) const {
    return Text(Skin().line, text, 15, RGB(0x8A, 0x9A, 0xB0));
  }

 private:
  Capture Text(const RECT& place, const std::wstring& text, int height, COLORREF colour) const {
    const Capture background = windowprobe::Crop(background_, place);
    windowprobe::DibCanvas canvas(nullptr, background.width, background.height);
    if (!canvas.ok()) return Capture();
    const HDC dc = canvas.dc();
    std::copy(background.pixels.begin(), background.pixels.end(), canvas.bits());
    LOGFONTW lf = {};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    wcscpy(lf.lfFaceName, L"微软雅黑");
    lf.lfHeight = -height;
    lf.lfWidth = 0;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    const UniqueFont font(CreateFontIndirectW(&lf));
    const HGDIOBJ oldFont = SelectObject(dc, font.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    RECT rc = {2, 0, background.width - 2, background.height};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_WORDBREAK | DT_NOPREFIX);
    const Capture drawn = canvas.Read();
    SelectObject(dc, oldFont);
    return drawn;
  }

  const updatertest::SkinPictures& skin_;
  Capture background_;
};

// How many columns of the bar, from the left, show the fill rather than the empty box.
int FillWidth(const Capture& client, const Expected& expected) {
  const Capture empty = windowprobe::Crop(expected.Updating(0), Skin().bar);
  const Capture full = windowprobe::Crop(expected.Updating(Skin().barWidth), Skin().bar);
  const Capture shown = windowprobe::Crop(client, Skin().bar);
  int width = 0;
  for (int x = 0; x < Skin().barWidth; ++x) {
    const RECT column = {x, 0, x + 1, Skin().bar.bottom - Skin().bar.top};
    const Capture c = windowprobe::Crop(shown, column);
    if (updatertest::Distance(c, windowprobe::Crop(full, column)) <
        updatertest::Distance(c, windowprobe::Crop(empty, column))) {
      width = x + 1;
    }
  }
  return width;
}

// Which of the two texts the tip line shows ("tip", "finished"), or what it looks like.
std::string TipShown(const Capture& client, const Expected& expected) {
  const Capture shown = windowprobe::Crop(client, Skin().tip);
  const Capture tip = expected.Tip(kTipText);
  const Capture finished = expected.Tip(kFinishedText);
  if (SamePixels(shown, expected.Tip(L""))) return "nothing";
  // Glyph edges may be smoothed a little differently; the other text is far off everywhere.
  const size_t limit = shown.pixels.size() / 50;
  if (updatertest::CountDifferent(shown, tip, 40) <= limit) return "tip";
  if (updatertest::CountDifferent(shown, finished, 40) <= limit) return "finished";
  return "other text";
}

// The state of the window from one capture, as a line to compare whole.
struct View {
  bool background = false;    // the background and close button as the skin draws them
  std::string tip;            // what the tip line shows
  bool pictureDrawn = false;  // something drawn over the background where the picture turns
  bool doneMark = false;      // the finished mark in the picture's place
  int barFill = -1;           // columns of fill; -1: no bar drawn
  bool doneButton = false;    // the finishing button

  std::string Describe() const {
    return std::string("background ") + (background ? "ok" : "wrong") + ", tip " + tip +
           ", picture " + (pictureDrawn ? "drawn" : "none") + ", done mark " +
           (doneMark ? "shown" : "none") + ", bar " +
           (barFill < 0 ? std::string("hidden") : std::to_string(barFill)) + ", done button " +
           (doneButton ? "shown" : "none");
  }
};

View Read(const Capture& client, const Expected& expected) {
  View view;
  // Everything outside the picture, the tip, the bar and the button.
  Capture masked = client;
  Capture reference = expected.Updating(0);
  for (const RECT& r : {Skin().turnArea, Skin().tip, Skin().bar, Skin().line, Skin().doneButton})
    updatertest::CopyRect(masked, reference, r);
  view.background = client.width == reference.width && client.height == reference.height &&
                    SamePixels(masked, reference);
  if (!view.background) return view;
  view.tip = TipShown(client, expected);
  const Capture picture = windowprobe::Crop(client, Skin().turnArea);
  view.doneMark = SamePixels(picture, windowprobe::Crop(expected.Finished(), Skin().turnArea));
  view.pictureDrawn =
      !view.doneMark &&
      !SamePixels(picture, windowprobe::Crop(expected.Background(), Skin().turnArea));
  // The finishing button covers part of the bar's place.
  const Capture bar = windowprobe::Crop(client, Skin().bar);
  if (!SamePixels(bar, windowprobe::Crop(expected.Background(), Skin().bar)) &&
      !SamePixels(bar, windowprobe::Crop(expected.Finished(), Skin().bar))) {
    view.barFill = FillWidth(client, expected);
  }
  view.doneButton = SamePixels(windowprobe::Crop(client, Skin().doneButton),
                               windowprobe::Crop(expected.Finished(), Skin().doneButton));
  return view;
}

// Whether the line under the bar shows `text` (glyph edges may be smoothed a little
// differently, as for the tip).
bool LineShows(const Capture& client, const Expected& expected, const std::wstring& text) {
  const Capture shown = windowprobe::Crop(client, Skin().line);
  return updatertest::CountDifferent(shown, expected.Line(text), 40) <= shown.pixels.size() / 50;
}

// Where the tests leave their screenshots: beside the build's bin folder.
std::wstring ShotPath(const wchar_t* name) {
  const std::wstring folder = testfiles::BinDirectory() + L"\\..\\window-shots";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\" + name;
}

// The pointer out of the way, so that no button is hot in a capture.
void ParkPointer() { windowprobe::MoveMouse(POINT{2, 2}); }

// Whether the single-instance block of a running updater exists.
bool UpdaterBlockExists() {
  HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, L"CdyxrmKuyfkyt#!$jfbxjm_updater");
  if (block == nullptr) return false;
  CloseHandle(block);
  return true;
}

bool BringToFront(HWND window) {
  SetForegroundWindow(window);
  return windowprobe::PumpUntil([&] { return GetForegroundWindow() == window; }, 2000);
}

class MainWnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gdiplus_ = new windowprobe::GdiplusSession;
    skin_ = new updatertest::SkinPictures;
    skinLoaded_ = skin_->Load(testfiles::BinFile(realupdater::kUpdaterExe));
    expected_ = new Expected(*skin_);
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete skin_;
    delete gdiplus_;
  }

  void SetUp() override {
    ASSERT_TRUE(skinLoaded_) << "the updater's skin package could not be read";
    ASSERT_EQ(testfiles::Utf8(realupdater::BuiltSkin().problem()), "");
    ASSERT_TRUE(TestServer::Ready()) << testfiles::Utf8(TestServer::Problem());
    ASSERT_FALSE(UpdaterBlockExists()) << "another updater runs";
    ParkPointer();
  }

  // Starts `run` with `argument` and waits for its window and, with `painted`, for its first
  // paints (a failure that comes at once may cover the window with its message before).
  void Open(UpdaterRun& run, const std::wstring& argument, bool painted = true) {
    ASSERT_TRUE(run.ready());
    // A pointer left over the place of a button would show it hot.
    ParkPointer();
    ASSERT_TRUE(run.Start(argument));
    ASSERT_NE(run.WaitForWindow(), nullptr)
        << "no update window; the updater " << (run.running() ? "runs" : "ended") << ", exit code "
        << run.exitCode() << ", another updater "
        << (UpdaterBlockExists() ? "runs" : "does not run");
    if (painted && !windowprobe::PumpUntil(
                       [&] { return Read(run.CaptureClient(), expected()).background; }, 5000)) {
      // Both pictures beside the build's bin folder, to see what differs.
      windowprobe::SavePng(run.CaptureClient(), ShotPath(L"unexpected-capture.png"));
      windowprobe::SavePng(expected().Updating(0), ShotPath(L"unexpected-expected.png"));
      FAIL() << Read(run.CaptureClient(), expected()).Describe();
    }
  }

  // Polls the window's captures until `done` says yes; the last view when it never did.
  // The views passed on the way, each once in a row, go to `seen` when given.
  View WaitForView(UpdaterRun& run, const std::function<bool(const View&)>& done,
                   DWORD timeoutMs = kPatienceMs, std::string* seen = nullptr) {
    View view;
    std::string last;
    windowprobe::PumpUntil(
        [&] {
          view = Read(run.CaptureClient(), expected());
          if (seen != nullptr && view.Describe() != last) {
            last = view.Describe();
            *seen += last + "\n";
          }
          return done(view);
        },
        timeoutMs);
    return view;
  }

  // The window gone and the process ended with exit code 0.
  void ExpectEndedWithZero(UpdaterRun& run) {
    EXPECT_TRUE(windowprobe::PumpUntil([&] { return !IsWindow(run.window()); }, 10000))
        << "the window stayed";
    ASSERT_TRUE(run.WaitForEnd()) << "the updater did not end";
    EXPECT_EQ(run.exitCode(), 0u);
  }

  static const Expected& expected() { return *expected_; }

  static windowprobe::GdiplusSession* gdiplus_;
  static updatertest::SkinPictures* skin_;
  static bool skinLoaded_;
  static Expected* expected_;
};

windowprobe::GdiplusSession* MainWnd::gdiplus_ = nullptr;
updatertest::SkinPictures* MainWnd::skin_ = nullptr;
bool MainWnd::skinLoaded_ = false;
Expected* MainWnd::expected_ = nullptr;

const View kTurning = [] {
  View v;
  v.background = true;
  v.tip = "tip";
  v.pictureDrawn = true;
  v.barFill = 0;
  return v;
}();

const View kFinished = [] {
  View v;
  v.background = true;
  v.tip = "finished";
  v.doneMark = true;
  v.doneButton = true;
  return v;
}();

View Turning(int fill) {
  View v = kTurning;
  v.barFill = fill;
  return v;
}

// A package as the server delivers it: the sample client and daemon as the new version, and a
// few files of data, in folders.
struct Package {
  std::wstring path;
  std::string bytes;
  std::vector<std::pair<std::wstring, std::string>> files;  // relative path, content
};

Package MakePackage(const std::wstring& folder, size_t dataBytes) {
  Package package;
  package.files.push_back(
      {samples::kClientExe, testfiles::WholeFile(testfiles::BinFile(samples::kClientExe))});
  package.files.push_back(
      {samples::kDaemonExe, testfiles::WholeFile(testfiles::BinFile(samples::kDaemonExe))});
  package.files.push_back({L"data\\levels.dat", zipfixture::RandomData(dataBytes, 7)});
  package.files.push_back({L"data\\readme.txt", zipfixture::TextData(5000, 3)});
  zipfixture::ZipBuilder zip;
  zip.AddDirectory("data/");
  for (const auto& file : package.files) {
    std::string name = WideToAnsiString(file.first);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    zip.Add(name, file.second);
  }
  package.bytes = zip.Bytes();
  package.path = folder + L"\\Kivaro-2.0.zip";
  zip.WriteTo(package.path);
  return package;
}

// Each file of the package, as found in the install directory: "ok" or what is wrong.
std::string Unpacked(const Package& package, const std::wstring& installDir) {
  std::string text;
  for (const auto& file : package.files) {
    const std::string found = testfiles::WholeFile(installDir + L"\\" + file.first);
    text += testfiles::Utf8(file.first) + (found == file.second ? " ok; " : " differs; ");
  }
  return text;
}

std::string Unpacked(const Package& package) {
  std::string text;
  for (const auto& file : package.files) text += testfiles::Utf8(file.first) + " ok; ";
  return text;
}

// ---------------------------------------------------------------------------------------------
// Without an update: the reports, posted to the window as the worker posts them.

struct ReportCase {
  const char* name;
  WPARAM type;
  LPARAM value;
  int fill;  // columns of the bar's fill afterwards
};

// Each row follows the one before it: "ignored" means the bar keeps the previous row's fill.
const ReportCase kReports[] = {
    {"download 0 is the value already shown", 2, 0, 0},
    {"download 10 is 9", 2, 10, 50},
    {"download 11 is 9 too", 2, 11, 50},
    {"download 100 is 90", 2, 100, 504},
    {"extraction 0 is 90", 3, 0, 504},
    {"extraction 10 is 91", 3, 10, 509},
    {"extraction 9 is 90", 3, 9, 504},
    {"extraction 99 is 99", 3, 99, 554},
    {"download 150 would be 135: ignored", 2, 150, 554},
    {"download -20 would be -18: ignored", 2, -20, 554},
    {"an unknown type does nothing", 4, 50, 554},
};

TEST_F(MainWnd, ReportsMoveTheBarAsMappedAndAnyNonZeroFinishedValueIsSuccess) {
  UpdaterRun run;
  ASSERT_NO_FATAL_FAILURE(Open(run, L""));
  EXPECT_EQ(
      WaitForView(run, [](const View& v) { return v.barFill == 0 && v.pictureDrawn; }).Describe(),
      kTurning.Describe());
  for (const ReportCase& c : kReports) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PostMessageW(run.window(), realupdater::kInstallReport, c.type, c.value));
    // A report is handled before the window's next tick has painted; give it a few ticks.
    View view = WaitForView(
        run, [&](const View& v) { return v.barFill == c.fill; }, 3000);
    windowprobe::PumpFor(100);
    view = Read(run.CaptureClient(), expected());
    EXPECT_EQ(view.Describe(), Turning(c.fill).Describe());
  }
  ASSERT_TRUE(PostMessageW(run.window(), realupdater::kInstallReport, 1, 5));
  View finished = WaitForView(
      run, [](const View& v) { return v.doneButton; }, 5000);
  EXPECT_EQ(finished.Describe(), kFinished.Describe());
  // Without an update there is no client to start: the button only closes the window.
  windowprobe::ClickAt(run.ScreenPoint(Skin().finish));
  ExpectEndedWithZero(run);
}

TEST_F(MainWnd, WithoutALaunchParameterThePictureTurnsAndTheBarStaysEmpty) {
  for (const wchar_t* argument : {L"", L"\"not base64\"", L"WyJ1cmwiXQ=="}) {
    SCOPED_TRACE(testfiles::Utf8(argument));
    UpdaterRun run;
    ASSERT_NO_FATAL_FAILURE(Open(run, argument));
    const Capture first = run.CaptureClient();
    windowprobe::PumpFor(120);
    const Capture second = run.CaptureClient();
    EXPECT_EQ(Read(first, expected()).Describe(), kTurning.Describe());
    EXPECT_EQ(Read(second, expected()).Describe(), kTurning.Describe());
    // It turns: the picture differs, nothing else does.
    EXPECT_FALSE(SamePixels(windowprobe::Crop(first, Skin().turnArea),
                            windowprobe::Crop(second, Skin().turnArea)));
    Capture secondRest = second;
    updatertest::CopyRect(secondRest, first, Skin().turnArea);
    EXPECT_TRUE(SamePixels(first, secondRest));
    windowprobe::ClickAt(run.ScreenPoint(Skin().close));
    ExpectEndedWithZero(run);
  }
}

// ---------------------------------------------------------------------------------------------
// A whole update from the local server.

// An install directory as the updater accepts it: the client's, holding the client's program.
void PlaceClient(const std::wstring& installDir) {
  HANDLE file = CreateFileW((installDir + L"\\Kivaro.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

// The uninstall entry's icon, which names the install directory of a full installation.
std::wstring UninstallIcon() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kivaro", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return L"<none>";
  }
  UniqueRegKey owner(key);
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  RegQueryValueExW(key, L"DisplayIcon", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  return value;
}

TEST_F(MainWnd, UpdateRunsToTheFinishedStateAndTheFinishingButtonStartsTheNewClient) {
  testfiles::TempFolder install(L"Kivaro");
  const std::wstring dir = install.path();
  // The old client and its daemon run from the install directory, as on the player's machine.
  ASSERT_TRUE(samples::CopySamples(dir));
  samples::SampleRun oldClient, oldDaemon;
  ASSERT_TRUE(samples::StartSample(dir + L"\\" + samples::kClientExe, L"--no-child", oldClient));
  ASSERT_TRUE(samples::StartSample(dir + L"\\" + samples::kDaemonExe, L"--no-child", oldDaemon));
  const std::wstring clientTrace = samples::TracePath(dir + L"\\" + samples::kClientExe);
  DeleteFileW(clientTrace.c_str());
  const std::wstring iconBefore = UninstallIcon();

  testfiles::TempFolder served(L"server");
  const Package package = MakePackage(served.path(), 300000);
  // The body halts for a moment once half of it has come, so that the window can be watched
  // at 50 percent of the download: the bar at 45, 252 of its 560 pixels.
  const std::wstring half = std::to_wstring((package.bytes.size() + 1) / 2);
  const std::wstring url = TestServer::FileUrl(package.path, L"/stall=1500/at=" + half);
  UpdaterRun run;
  ASSERT_NO_FATAL_FAILURE(Open(run, realupdater::LaunchParameter(url, dir)));

  // Half the body, as far as the download has read it (in pieces of its own size), shows as
  // a bar at most 45 (252 pixels) that holds still while the server waits.
  std::string seen;
  View before;
  const View halfway = WaitForView(
      run,
      [&](const View& v) {
        const bool steady = v.Describe() == before.Describe();
        before = v;
        return steady && v.barFill > 0 && v.barFill <= 252;
      },
      10000, &seen);
  EXPECT_TRUE(halfway.pictureDrawn && halfway.barFill > 0 && halfway.barFill <= 252) << seen;
  EXPECT_EQ(halfway.Describe(), Turning(halfway.barFill).Describe());
  const Capture first = run.CaptureClient();
  windowprobe::PumpFor(100);
  const Capture second = run.CaptureClient();
  EXPECT_FALSE(SamePixels(windowprobe::Crop(first, Skin().turnArea),
                          windowprobe::Crop(second, Skin().turnArea)))
      << "the picture stands still";
  EXPECT_EQ(Read(second, expected()).barFill, halfway.barFill);
  windowprobe::SavePng(second, ShotPath(L"window-updating.png"));

  // The bar only grows on the way to the end.
  int fill = halfway.barFill;
  bool growing = true;
  const View finished = WaitForView(run, [&](const View& v) {
    if (v.barFill >= 0) {
      growing = growing && v.barFill >= fill;
      fill = v.barFill;
    }
    return v.doneButton;
  });
  EXPECT_TRUE(growing) << "the bar went back";
  EXPECT_EQ(finished.Describe(), kFinished.Describe());
  // Nothing moves any more.
  const Capture still = run.CaptureClient();
  windowprobe::PumpFor(100);
  EXPECT_TRUE(SamePixels(still, run.CaptureClient()));
  windowprobe::SavePng(still, ShotPath(L"window-finished.png"));

  // The old programs were ended, the new files are in place, the package is gone, and this
  // was an update: no uninstall entry for this directory, no client started by itself.
  EXPECT_FALSE(oldClient.main.running());
  EXPECT_FALSE(oldDaemon.main.running());
  EXPECT_EQ(Unpacked(package, dir), Unpacked(package));
  EXPECT_FALSE(testfiles::PathExists(run.folder() + L"\\tmp\\install.zip"));
  EXPECT_EQ(UninstallIcon(), iconBefore);
  EXPECT_FALSE(testfiles::PathExists(clientTrace))
      << "the client started before the button was pressed";

  windowprobe::ClickAt(run.ScreenPoint(Skin().finish));
  samples::SampleRun newClient;
  ASSERT_TRUE(samples::WaitForTrace(clientTrace, newClient.trace)) << "no client started";
  EXPECT_TRUE(samples::WatchTraced(newClient.trace, newClient));
  EXPECT_EQ(newClient.trace[L"role"], L"client");
  ExpectEndedWithZero(run);
}

// A server that cuts the package at half twice and takes no ranges: the second whole-file
// attempt waits 2 s, and the line under the bar says so; the third brings the package, and the
// finished state shows no line.
TEST_F(MainWnd, TheLineUnderTheBarSaysWhenTheDownloadWaitsToTryAgain) {
  testfiles::TempFolder install(L"Kivaro");
  ASSERT_TRUE(samples::CopySamples(install.path()));
  testfiles::TempFolder served(L"server");
  const Package package = MakePackage(served.path(), 300000);
  const std::wstring half = std::to_wstring(package.bytes.size() / 2);
  const std::wstring url = TestServer::FileUrl(
      package.path, L"/tag=" + TestServer::NewTag(L"line") + L"/cut=" + half + L"," + half + L",-");
  UpdaterRun run;
  ASSERT_NO_FATAL_FAILURE(Open(run, realupdater::LaunchParameter(url, install.path())));
  const std::wstring retrying = L"\u7f51\u7edc\u4e2d\u65ad, \u6b63\u5728\u91cd\u8bd5 (2/5)";
  const ULONGLONG deadline = GetTickCount64() + 15000;
  bool shown = false;
  while (!shown && GetTickCount64() < deadline) {
    shown = LineShows(run.CaptureClient(), expected(), retrying);
    windowprobe::PumpFor(100);
  }
  EXPECT_TRUE(shown) << "the line never said that the download waits for its second resume";
  const View finished = WaitForView(run, [](const View& v) { return v.doneButton; });
  EXPECT_EQ(finished.Describe(), kFinished.Describe());
  EXPECT_TRUE(SamePixels(windowprobe::Crop(run.CaptureClient(), Skin().line),
                         windowprobe::Crop(expected().Finished(), Skin().line)))
      << "a line in the finished state";
  windowprobe::ClickAt(run.ScreenPoint(Skin().close));
  ExpectEndedWithZero(run);
}

TEST_F(MainWnd, ClosingWhileTheUpdateRunsHidesTheWindowAndTheProcessEndsAfterTheWorker) {
  testfiles::TempFolder install(L"Kivaro");
  ASSERT_NO_FATAL_FAILURE(PlaceClient(install.path()));
  testfiles::TempFolder served(L"server");
  const Package package = MakePackage(served.path(), 300000);
  // About three seconds of download: 30 pieces, 100 ms apart.
  const std::wstring url = TestServer::FileUrl(package.path, L"/chunk=40000/pause=100");
  UpdaterRun run;
  ASSERT_NO_FATAL_FAILURE(Open(run, realupdater::LaunchParameter(url, install.path())));
  const View working = WaitForView(
      run, [](const View& v) { return v.barFill > 0; }, 10000);
  ASSERT_GT(working.barFill, 0) << working.Describe();

  windowprobe::ClickAt(run.ScreenPoint(Skin().close));
  ParkPointer();
  EXPECT_TRUE(windowprobe::PumpUntil([&] { return !IsWindow(run.window()); }, 5000))
      << "the window stayed";
  EXPECT_TRUE(run.running()) << "the process did not wait for the worker";
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(run.exitCode(), 0u);
  // The worker finished the update; nobody started the client.
  EXPECT_EQ(Unpacked(package, install.path()), Unpacked(package));
  EXPECT_FALSE(testfiles::PathExists(run.folder() + L"\\tmp\\install.zip"));
  EXPECT_FALSE(
      testfiles::PathExists(samples::TracePath(install.path() + L"\\" + samples::kClientExe)));
}

// ---------------------------------------------------------------------------------------------
// The failure message.

enum class Failure { kMissingPackage, kWrongDigest, kReportedWithoutUpdate };

struct FailureCase {
  const char* name;
  Failure failure;
  // The version block's ProductName: kept as built (null), rewritten, or left out ("-").
  const wchar_t* productName;
  std::wstring text;  // the first line
  // The cause the second line names; none when no update ran.
  FailureCause cause;
};

const FailureCase kFailures[] = {
    {"the package is missing (404)", Failure::kMissingPackage, nullptr,
     L"文件释放失败,请关闭Kivaro后再重新运行.", FailureCause::kDownload},
    {"the package is not the one announced", Failure::kWrongDigest, nullptr,
     L"文件释放失败,请关闭Kivaro后再重新运行.", FailureCause::kPackageDamaged},
    {"no product name in the version block", Failure::kMissingPackage, L"-",
     L"文件释放失败,请关闭后再重新运行.", FailureCause::kDownload},
    // 19 bytes of text before the name in code page 936: 236 of the 300 letters fit.
    {"a product name too long for the message", Failure::kMissingPackage,
     L"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     L"x"
     L"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     L"x"
     L"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     L"x"
     L"xxxxxxxxxxxxxxx",
     L"文件释放失败,请关闭" + std::wstring(236, L'x'), FailureCause::kDownload},
    {"no update, a failure reported all the same", Failure::kReportedWithoutUpdate, nullptr,
     L"文件释放失败,请关闭旧的程序后再重新运行.", FailureCause::kNone},
};

TEST_F(MainWnd, AFailureShowsItsMessageAndTheWindowClosesWhenItIsConfirmed) {
  testfiles::TempFolder served(L"server");
  const Package package = MakePackage(served.path(), 1000);
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    testfiles::TempFolder install(L"Kivaro");
    ASSERT_NO_FATAL_FAILURE(PlaceClient(install.path()));
    UpdaterRun run;
    ASSERT_TRUE(run.ready());
    if (c.productName != nullptr) {
      std::vector<std::pair<std::wstring, std::wstring>> values = {
          {L"CompanyName", L"Kivaro Games"}, {L"FileVersion", L"1.0.0.0"}};
      if (std::wstring(c.productName) != L"-") values.push_back({L"ProductName", c.productName});
      ASSERT_TRUE(updatertest::RewriteVersionStrings(run.exePath(), values));
    }
    std::wstring argument;
    if (c.failure == Failure::kMissingPackage) {
      argument = realupdater::LaunchParameter(TestServer::Url(L"/status/404"), install.path());
    } else if (c.failure == Failure::kWrongDigest) {
      argument = realupdater::LaunchParameter(TestServer::FileUrl(package.path), install.path(),
                                              std::wstring(64, L'0'));
    }
    ASSERT_NO_FATAL_FAILURE(Open(run, argument, c.failure == Failure::kReportedWithoutUpdate));
    if (c.failure == Failure::kReportedWithoutUpdate) {
      ASSERT_TRUE(PostMessageW(run.window(), realupdater::kInstallReport, 1, 0));
    }

    windowprobe::MessageBoxView box;
    ASSERT_TRUE(realupdater::WaitForMessageBox(run.processId(), kPatienceMs, box)) << "no message";
    EXPECT_EQ(testfiles::Utf8(box.caption), testfiles::Utf8(realupdater::kFailureCaption));
    // The first line as it always was, the cause, and where the log lies.
    std::wstring text = c.text;
    if (c.cause != FailureCause::kNone) text += L"\n" + FailureCauseLine(c.cause, L"");
    text += L"\n" + LogPathLine(run.folder() + L"\\tmp\\update.log");
    EXPECT_EQ(testfiles::Utf8(box.text), testfiles::Utf8(text));
    EXPECT_EQ(box.buttons.size(), 1u);
    ASSERT_NE(box.okButton, nullptr);
    EXPECT_EQ(GetWindow(box.box, GW_OWNER), run.window());
    // The picture has stopped: the window shows the same pixels from one moment to the next.
    const Capture before = run.CaptureClient();
    windowprobe::PumpFor(100);
    EXPECT_TRUE(SamePixels(before, run.CaptureClient()));
    if (c.failure == Failure::kMissingPackage && c.productName == nullptr) {
      RECT window = {}, message = {}, both = {};
      GetWindowRect(run.window(), &window);
      GetWindowRect(box.box, &message);
      UnionRect(&both, &window, &message);
      windowprobe::SavePng(windowprobe::CaptureScreen(both), ShotPath(L"window-failed.png"));
    }
    // Still there while the message waits.
    EXPECT_TRUE(IsWindowVisible(run.window()));

    RECT ok = {};
    GetWindowRect(box.okButton, &ok);
    windowprobe::ClickAt(POINT{(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2});
    ParkPointer();
    ExpectEndedWithZero(run);
    // Nothing was unpacked (the client's program is still the empty stand-in) and no client was
    // started.
    const std::wstring client = install.path() + L"\\" + samples::kClientExe;
    EXPECT_EQ(testfiles::WholeFile(client), "");
    EXPECT_FALSE(testfiles::PathExists(samples::TracePath(client)));
  }
}

// ---------------------------------------------------------------------------------------------
// Input.

struct CloseCase {
  const char* name;
  std::function<void(UpdaterRun&)> input;
};

TEST_F(MainWnd, TheCloseButtonAndAltF4CloseTheWindowAtOnce) {
  const CloseCase cases[] = {
      {"a click on the close button",
       [](UpdaterRun& run) { windowprobe::ClickAt(run.ScreenPoint(Skin().close)); }},
      {"Alt+F4",
       [](UpdaterRun& run) {
         ASSERT_TRUE(BringToFront(run.window()));
         windowprobe::PressKey(VK_F4, true);
       }},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterRun run;
    ASSERT_NO_FATAL_FAILURE(Open(run, L""));
    c.input(run);
    ParkPointer();
    ExpectEndedWithZero(run);
  }
}

TEST_F(MainWnd, EscapeEnterAndAClickOnTheHiddenFinishingButtonDoNothing) {
  UpdaterRun run;
  ASSERT_NO_FATAL_FAILURE(Open(run, L""));
  ASSERT_TRUE(BringToFront(run.window()));
  windowprobe::PressKey(VK_ESCAPE);
  windowprobe::PressKey(VK_RETURN);
  // Nor does a click where the finishing button waits, hidden, for the end of an update.
  windowprobe::ClickAt(run.ScreenPoint(Skin().finishAlone));
  ParkPointer();
  windowprobe::PumpFor(500);
  ASSERT_TRUE(IsWindow(run.window()));
  EXPECT_TRUE(IsWindowVisible(run.window()));
  EXPECT_EQ(GetForegroundWindow(), run.window());
  const Capture first = run.CaptureClient();
  windowprobe::PumpFor(100);
  const Capture second = run.CaptureClient();
  EXPECT_EQ(Read(second, expected()).Describe(), kTurning.Describe());
  EXPECT_FALSE(SamePixels(windowprobe::Crop(first, Skin().turnArea),
                          windowprobe::Crop(second, Skin().turnArea)));
  windowprobe::ClickAt(run.ScreenPoint(Skin().close));
  ParkPointer();
  ExpectEndedWithZero(run);
}

struct HitCase {
  const char* name;
  POINT client;
  LRESULT answer;
};

std::vector<HitCase> Hits() {
  const Layout& skin = Skin();
  return {
      {"background, top left", {20, 60}, HTCAPTION},
      {"background in the title band", {300, 20}, HTCAPTION},
      {"background, bottom right corner", {679, 409}, HTCAPTION},
      {"the left edge: no resize border", {0, 205}, HTCAPTION},
      {"the turning picture's label",
       {(skin.picture.left + skin.picture.right) / 2, (skin.picture.top + skin.picture.bottom) / 2},
       HTCAPTION},
      {"the tip text",
       {(skin.tip.left + skin.tip.right) / 2, (skin.tip.top + skin.tip.bottom) / 2},
       HTCAPTION},
      {"the hidden finishing button's place", skin.finishAlone, HTCAPTION},
      {"the close button", skin.close, HTCLIENT},
      {"the close button's top left pixel",
       {skin.closeButton.left, skin.closeButton.top},
       HTCLIENT},
      {"the progress bar",
       {(skin.bar.left + skin.bar.right) / 2, (skin.bar.top + skin.bar.bottom) / 2},
       HTCLIENT},
      {"the progress bar's last pixel", {skin.bar.right - 1, skin.bar.bottom - 1}, HTCLIENT},
  };
}

TEST_F(MainWnd, HitTestDragsFromTheBackgroundLabelsAndTextButNotFromTheButtonOrTheBar) {
  UpdaterRun run;
  ASSERT_NO_FATAL_FAILURE(Open(run, L""));
  // 680 by 410, centred on the work area, without frame or caption, and not maximisable.
  RECT window = {}, work = {};
  GetWindowRect(run.window(), &window);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(window.right - window.left, 680);
  EXPECT_EQ(window.bottom - window.top, 410);
  EXPECT_EQ(window.left, (work.left + work.right - 680) / 2);
  EXPECT_EQ(window.top, (work.top + work.bottom - 410) / 2);
  const LONG style = GetWindowLongW(run.window(), GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_MAXIMIZEBOX), 0);
  for (const HitCase& c : Hits()) {
    SCOPED_TRACE(c.name);
    const POINT p = run.ScreenPoint(c.client);
    EXPECT_EQ(SendMessageW(run.window(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), c.answer);
  }
  // A press on the background and a move drag the window along.
  RECT before = {};
  GetWindowRect(run.window(), &before);
  const POINT from = run.ScreenPoint({340, 260});
  windowprobe::MoveMouse(from);
  windowprobe::MouseButton(true);
  for (int step = 1; step <= 10; ++step) {
    windowprobe::PumpFor(20);
    windowprobe::MoveMouse(POINT{from.x + 6 * step, from.y + 4 * step});
  }
  windowprobe::PumpFor(50);
  windowprobe::MouseButton(false);
  RECT after = {};
  EXPECT_TRUE(windowprobe::PumpUntil(
      [&] {
        GetWindowRect(run.window(), &after);
        return after.left == before.left + 60 && after.top == before.top + 40;
      },
      2000))
      << "moved by " << after.left - before.left << "," << after.top - before.top;
  ParkPointer();
  windowprobe::ClickAt(run.ScreenPoint(Skin().close));
  ParkPointer();
  ExpectEndedWithZero(run);
}

TEST_F(MainWnd, ASecondStartBringsTheRunningWindowToTheFrontAndEnds) {
  UpdaterRun first;
  ASSERT_NO_FATAL_FAILURE(Open(first, L""));
  const HWND cover = windowprobe::FrontCover();
  ASSERT_EQ(GetForegroundWindow(), cover);

  testfiles::TempFolder install(L"Kivaro");
  ASSERT_NO_FATAL_FAILURE(PlaceClient(install.path()));
  // The same program file: a start hands over only to an updater of its own file.
  realupdater::UpdaterProcess second;
  ASSERT_TRUE(second.Start(first.exePath(), realupdater::LaunchParameter(
                                                TestServer::Url(L"/status/404"), install.path())));
  ASSERT_TRUE(second.WaitForEnd(kPatienceMs));
  EXPECT_EQ(second.ExitCode(), 0u);
  EXPECT_EQ(realupdater::FindProcessWindow(second.id(), realupdater::kWindowClass), nullptr);
  EXPECT_TRUE(
      windowprobe::PumpUntil([&] { return GetForegroundWindow() == first.window(); }, 5000));
  EXPECT_TRUE(windowprobe::IsAbove(first.window(), cover));
  EXPECT_TRUE(first.running());
  EXPECT_EQ(WaitForView(
                first, [](const View& v) { return v.pictureDrawn; }, 5000)
                .Describe(),
            kTurning.Describe());

  windowprobe::ClickAt(first.ScreenPoint(Skin().close));
  ParkPointer();
  ExpectEndedWithZero(first);
  ShowWindow(cover, SW_HIDE);
}

// The entry point itself, built with an update window that cannot be created: no window will
// ever post the WM_QUIT the message loop waits for, so the run skips the loop and shuts down as
// after a normal close.
TEST_F(MainWnd, AWindowThatCannotBeCreatedEndsTheRunAsAfterAClose) {
  UpdaterRun run(L"entry_without_window.exe");
  ASSERT_TRUE(run.ready());
  ASSERT_TRUE(run.Start(L""));
  ASSERT_TRUE(run.WaitForEnd()) << "the run waits for a window that never came";
  EXPECT_EQ(run.exitCode(), 0u);
  EXPECT_TRUE(testfiles::PathExists(run.exePath() + L".deleted"))
      << "the window object was not deleted";
}

}  // namespace
