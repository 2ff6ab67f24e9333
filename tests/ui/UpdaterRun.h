// The real updater as the client starts it, for the window tests: a copy of KivaroUpdater.exe in
// a folder of the run's own (the updater downloads into its own folder's tmp\install.zip),
// started with a base64 launch parameter (tests/support/RealUpdater.h) and its window found
// among the process's windows; and the skin's own pictures, taken from the copy's skin package,
// for telling what the window shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RealUpdater.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowProbe.h"

namespace updatertest {

// One updater process, run from a copy of the exe in a folder of its own. The process is
// ended, if it still runs, before its folder goes.
class UpdaterRun {
 public:
  // `exe`: the program to copy in, from the test program's folder.
  explicit UpdaterRun(const wchar_t* exe = realupdater::kUpdaterExe);
  UpdaterRun(const UpdaterRun&) = delete;
  UpdaterRun& operator=(const UpdaterRun&) = delete;

  const std::wstring& folder() const { return folder_.path(); }
  std::wstring exePath() const { return folder() + L"\\" + exeName_; }
  // True when the copy is in place.
  bool ready() const { return ready_; }

  // Starts the copy with `argument` as the command-line tail.
  bool Start(const std::wstring& argument);
  // The process's update window, waited for up to 30 s; null when none came.
  HWND WaitForWindow();
  HWND window() const { return window_; }

  DWORD processId() const { return process_.id(); }
  bool running() const { return process_.Running(); }
  // Waits up to 30 s for the process to end.
  bool WaitForEnd() const;
  DWORD exitCode() const { return process_.ExitCode(); }

  // The window's client area as the screen shows it now (the window has no frame).
  windowprobe::Capture CaptureClient() const;
  // The screen point of a point of the window's client area.
  POINT ScreenPoint(POINT client) const;

 private:
  testfiles::TempFolder folder_;
  std::wstring exeName_;
  bool ready_ = false;
  realupdater::UpdaterProcess process_;
  HWND window_ = nullptr;
};

// Replaces the version block of the exe file at `exePath` (not running) by one holding only
// these string values under the updater's own translation (Chinese (PRC), UTF-16), in the
// block's own language. False when it cannot be rewritten.
bool RewriteVersionStrings(const std::wstring& exePath,
                           const std::vector<std::pair<std::wstring, std::wstring>>& values);

// A picture of the skin: premultiplied 0xAARRGGBB, rows top-down.
struct SkinPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// The pictures of an updater's skin package, read from the exe file's "ZIPRES" resource 102
// and decoded with GDI+ (a windowprobe::GdiplusSession must be alive).
class SkinPictures {
 public:
  bool Load(const std::wstring& exePath);
  // The picture "RES/<name>"; an empty one when the package has none.
  const SkinPicture& operator[](const std::string& name) const;

 private:
  std::map<std::string, SkinPicture> pictures_;
};

// `picture` (its columns from `sourceX` on, `width` of them; -1 = all) drawn at (x, y) over
// `target` with premultiplied alpha, the way the toolkit draws it.
void DrawOver(windowprobe::Capture& target, const SkinPicture& picture, int x, int y,
              int sourceX = 0, int width = -1);
// The pixels of `rect` in `target` replaced by those of `source` (of the same size).
void CopyRect(windowprobe::Capture& target, const windowprobe::Capture& source, const RECT& rect);
// How many pixels of two captures of the same size differ by more than `tolerance` in some
// channel (all of them when the sizes differ).
size_t CountDifferent(const windowprobe::Capture& a, const windowprobe::Capture& b, int tolerance);
// The sum of the channel differences of two captures of the same size.
uint64_t Distance(const windowprobe::Capture& a, const windowprobe::Capture& b);

}  // namespace updatertest
