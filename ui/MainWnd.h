// The updater's one window, which watches the update: it turns a busy picture, starts the update
// run once the skin is up, moves its progress bar with the run's reports and ends in the finished
// state (the finishing button starts the client) or with the failure message. The reports reach
// it on the run's worker thread; it posts them to itself and shows them on its own.
#pragma once

#include <windows.h>

#include <memory>

#include "base/SectionLock.h"
#include "install/UpdateRun.h"
#include "net/DownloadRate.h"
#include "ui/TurningPicture.h"
#include "ui/WindowBase.h"
#include "ui/uilib/Progress.h"
#include "ui/uilib/UiImage.h"

class CMainWnd : public IWindowBase, public IUpdateObserver {
 public:
  // The install reports the window posts to itself: wParam = TYPE, lParam = VALUE.
  static constexpr UINT kInstallReportMessage = WM_USER + 1001;
  static constexpr WPARAM kReportFinished = 1;  // VALUE 1 success, 0 failure
  static constexpr WPARAM kReportDownload = 2;  // VALUE 0..100 percent
  static constexpr WPARAM kReportExtract = 3;   // VALUE 0..99 percent of entries handled
  // The timer that turns the picture, and its period.
  static constexpr UINT_PTR kSpinTimer = 1001;
  static constexpr UINT kSpinPeriodMs = 10;
  // The line under the bar is written anew at most twice a second.
  static constexpr UINT_PTR kLineTimer = 1002;
  static constexpr UINT kLinePeriodMs = 500;

  // `run`: the update the window starts and watches; null for none. It must outlive the window's
  // reports: whoever owns it ends it before the window.
  explicit CMainWnd(UpdateRun* run);
  ~CMainWnd() override;

  // The run's reports, on its worker thread.
  void OnDownloading(const DownloadReport& report) override;
  void OnInstalling(const InstallReport& report) override;
  void OnFinished(const UpdateOutcome& outcome) override;

  // Draws the turning picture over the controls, unless the finished mark is showing, and
  // keeps what the controls drew beneath it for the timer's frames.
  void PaintOverlay(HDC dc) override;

  // "windowinit": binds the controls, starts the picture's timer and the update run; every
  // notification then goes on to the window base.
  void Notify(UiLib::UiNotification& notification) override;

 protected:
  const wchar_t* ClassName() const override;
  // The picture's timer and the install reports, then the window base's handling.
  LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The window base's teardown, then the end of the message loop.
  void OnLastMessage(HWND hwnd) override;

  // Fixes where the reports go and finds the turning picture.
  void OnSkinLoaded() override;
  UiLib::CDuiString SkinFolder() override;
  UiLib::CDuiString SkinFileName() override;
  int SkinSource() override;
  LPCWSTR SkinResourceId() override;
  // Enter and Escape do nothing in this window: the update must not be closed by a stray key.
  LRESULT OnDefaultKey(WPARAM key) override;

 private:
  void BindControls();
  void AttachFinishHandler();
  // The finishing button: starts the client and closes the window. Always true.
  bool OnFinishClick(UiLib::UiNotification& notification);
  // Makes the turning picture's frame for where "LblDoing" lies now; false without a picture.
  bool PrepareTurningPicture();
  // One frame of the timer: the square alone, composed and copied straight to the window.
  void DrawTurningFrame();
  // 3.14 degrees per step of the counter, not 180/pi: the picture turns 1.57 degrees a tick.
  float SpinDegrees() const;
  bool FinishedMarkShowing() const;
  void OnInstallReport(WPARAM type, LPARAM value);
  // Writes the line under the bar from the last download report and the extraction's percent.
  void ShowProgressLine();
  void ShowFinishedState();
  void ShowFailureMessage();
  // Posts a report to the window; the final one is retried while the window's queue is full.
  void PostReport(WPARAM type, LPARAM value);

  UpdateRun* const m_pRun;
  // Where the reports go, set before the run starts; the worker only reads it.
  HWND m_hReportWindow = nullptr;
  CriticalSection m_outcomeSection;
  UpdateOutcome m_outcome;  // the run's, once it has finished; under m_outcomeSection
  UiLib::CDuiString m_strClassName = L"MainWnd";
  // The skin's decoded picture, owned by the manager.
  const UiLib::TImageInfo* m_pSpinImage = nullptr;
  CTurningPicture m_turning;
  float m_fSpinAngle = 0.0f;
  UiLib::CControlUI* m_pTxtTip = nullptr;
  UiLib::CControlUI* m_pLblDone = nullptr;
  UiLib::CControlUI* m_pLblDoing = nullptr;
  UiLib::CControlUI* m_pBtnAccomplish = nullptr;
  UiLib::CProgressUI* m_pPgsInstall = nullptr;
  UiLib::CControlUI* m_pTxtProgress = nullptr;
  CriticalSection m_downloadSection;
  DownloadReport m_download;  // the last one told; under m_downloadSection
  DownloadRate m_downloadRate;
  // The extraction's percent from its reports; -1 before the first.
  int m_extractPercent = -1;
  ULONGLONG m_lineShownAt = 0;
};
