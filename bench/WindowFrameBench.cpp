// The update window's frames, counted from inside: the real CMainWnd in a class that only
// records its picture's timer ticks, its paints and the install reports, set up and run the way
// the entry point runs it. bench/window.sh runs it beside the shipped updater.
//
//   bench_window_frames idle <seconds> [whole]
//       no update: the picture turns for <seconds>; with "whole", every tick also repaints the
//       whole client area (the form the window was first written in)
//   bench_window_frames update <launch parameter>
//       a whole update; the figures of the download and of the extraction apart
//
// Prints one line of key=value pairs. Exit code 0, or 1 when the update failed.
#include <windows.h>
// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/LaunchParameters.h"
#include "ui/MainWnd.h"
#include "ui/uilib/Toolkit.h"

namespace {

constexpr UINT_PTR kBenchTimer = 77;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// CPU seconds of this process so far, user and kernel.
double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

struct Span {
  double start = 0;
  double end = 0;
  double cpuStart = 0;
  double cpuEnd = 0;
  int ticks = 0;
  int paints = 0;
  // The longest wait between two ticks, in seconds.
  double longestGap = 0;
  double lastTick = 0;

  void Begin() {
    start = lastTick = Now();
    cpuStart = ProcessCpuSeconds();
  }
  void Finish() {
    end = Now();
    cpuEnd = ProcessCpuSeconds();
  }
  void Tick(double at) {
    ++ticks;
    if (at - lastTick > longestGap) longestGap = at - lastTick;
    lastTick = at;
  }
  std::string Describe(const char* name) const {
    const double seconds = end - start;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s_seconds=%.3f %s_ticks=%d %s_ticks_per_second=%.1f %s_paints_per_second=%.1f "
                  "%s_longest_gap_ms=%.1f %s_cpu_percent=%.2f",
                  name, seconds, name, ticks, name, seconds > 0 ? ticks / seconds : 0, name,
                  seconds > 0 ? paints / seconds : 0, name, longestGap * 1000, name,
                  seconds > 0 ? (cpuEnd - cpuStart) * 100 / seconds : 0);
    return line;
  }
};

class CountingMainWnd : public CMainWnd {
 public:
  enum class Phase { kWaiting, kDownload, kExtraction, kDone };

  CountingMainWnd(UpdateRun* run, double idleSeconds, bool wholeClient)
      : CMainWnd(run), idleSeconds_(idleSeconds), wholeClient_(wholeClient) {}

  void PaintOverlay(HDC dc) override {
    if (Span* span = Current()) ++span->paints;
    CMainWnd::PaintOverlay(dc);
  }

  bool failed = false;
  Span idle, download, extraction;

 protected:
  LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER && wParam == kSpinTimer) {
      // The idle span runs from the first tick, when the window is up and painted.
      if (idleSeconds_ > 0 && !idleStarted_) {
        idleStarted_ = true;
        idle.Begin();
        SetTimer(m_hWnd, kBenchTimer, static_cast<UINT>(idleSeconds_ * 1000), nullptr);
      } else if (Span* span = Current()) {
        span->Tick(Now());
      }
      if (wholeClient_) {
        const LRESULT result = CMainWnd::ProcessMessage(message, wParam, lParam);
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return result;
      }
    } else if (message == WM_TIMER && wParam == kBenchTimer) {
      KillTimer(m_hWnd, kBenchTimer);
      idle.Finish();
      phase_ = Phase::kDone;
      Close(1);
      return 0;
    } else if (message == kInstallReportMessage) {
      OnReport(wParam, lParam);
      if (wParam == kReportFinished && lParam == 0) {
        // The failure box would wait for a player.
        failed = true;
        KillTimer(m_hWnd, kSpinTimer);
        Close(1);
        return 0;
      }
    }
    return CMainWnd::ProcessMessage(message, wParam, lParam);
  }

 private:
  Span* Current() {
    switch (phase_) {
      case Phase::kWaiting:
        return idleSeconds_ > 0 ? &idle : nullptr;
      case Phase::kDownload:
        return &download;
      case Phase::kExtraction:
        return &extraction;
      default:
        return nullptr;
    }
  }

  void OnReport(WPARAM type, LPARAM value) {
    if (type == kReportDownload && phase_ == Phase::kWaiting) {
      download.Begin();
      phase_ = Phase::kDownload;
    } else if (type == kReportExtract && phase_ != Phase::kExtraction) {
      if (phase_ == Phase::kDownload) download.Finish();
      extraction.Begin();
      phase_ = Phase::kExtraction;
    } else if (type == kReportFinished) {
      if (phase_ == Phase::kExtraction) extraction.Finish();
      if (phase_ == Phase::kDownload) download.Finish();
      phase_ = Phase::kDone;
      // The finished state is shown; the bench does not wait for a player.
      if (value != 0) PostMessageW(m_hWnd, WM_CLOSE, 1, 0);
    }
  }

  double idleSeconds_;
  bool wholeClient_;
  bool idleStarted_ = false;
  Phase phase_ = Phase::kWaiting;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode != "idle" && mode != "update") || argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_window_frames idle <seconds> [whole] | update <parameter>\n");
    return 2;
  }
  const bool idleRun = mode == "idle";
  const double idleSeconds = idleRun ? std::atof(argv[2]) : 0;
  const std::string form = idleRun && argc > 3 ? argv[3] : "idle";
  const bool wholeClient = form == "whole";

  UiLib::SetInstance(GetModuleHandleW(nullptr));
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  OleInitialize(nullptr);
  CoInitialize(nullptr);

  // The update the launch parameter asks for, as the entry point reads it.
  std::unique_ptr<UpdateRun> run;
  LaunchParameters parameters;
  const std::string parameter = idleRun ? std::string() : argv[2];
  if (!idleRun &&
      DecodeLaunchParameter(std::wstring(parameter.begin(), parameter.end()).c_str(), parameters) &&
      IsClientDirectory(parameters.path)) {
    run = std::make_unique<UpdateRun>(UpdateRequest{parameters.url, parameters.path,
                                                    parameters.sha256, parameters.deltaUrl,
                                                    parameters.deltaSha256});
  }
  auto* window = new CountingMainWnd(run.get(), idleSeconds, wholeClient);
  HWND hwnd = window->Create(nullptr, L"更新中...", 0x10CF0000, 0, 0, 0, 0, CW_USEDEFAULT);
  if (hwnd != nullptr) {
    window->SetResizable(false);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    window->CenterWindow();
    UiLib::MessageLoop();
  }
  std::string line = idleRun ? window->idle.Describe(form.c_str())
                             : window->download.Describe("download") + " " +
                                   window->extraction.Describe("extraction");
  const bool failed = hwnd == nullptr || window->failed;
  // The run waits for its worker, which reports to the window until it ends.
  run.reset();
  delete window;
  CoUninitialize();
  OleUninitialize();
  Gdiplus::GdiplusShutdown(gdiplusToken);
  std::printf("%s failed=%d\n", line.c_str(), failed ? 1 : 0);
  return failed ? 1 : 0;
}
