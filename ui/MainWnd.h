// The updater's one window and the driver of the update: it turns a busy picture, starts the
// install worker once the skin is up, moves its progress bar with the worker's reports and ends
// in the finished state (the finishing button starts the client) or with the failure message.
#pragma once

#include <windows.h>

#include <memory>

#include "install/Installer.h"
#include "net/DownloadRate.h"
#include "ui/TurningPicture.h"
#include "ui/WindowBase.h"
#include "ui/uilib/Progress.h"
#include "ui/uilib/UiImage.h"

class CMainWnd : public IWindowBase {
 public:
  // The install reports: posted by the worker, wParam = TYPE, lParam = VALUE.
  static constexpr UINT kInstallReportMessage = WM_USER + 1001;
  // The timer that turns the picture, and its period.
  static constexpr UINT_PTR kSpinTimer = 1001;
  static constexpr UINT kSpinPeriodMs = 10;
  // The line under the bar is written anew at most twice a second.
  static constexpr UINT_PTR kLineTimer = 1002;
  static constexpr UINT kLinePeriodMs = 500;

  CMainWnd();
  ~CMainWnd() override;

  // Decodes the command-line tail; a valid launch parameter makes the Installer that the worker
  // will run as an update. An invalid one leaves the window without an update to run.
  void ReadLaunchParameter(const wchar_t* commandLine);

  // Draws the turning picture over the controls, unless the finished mark is showing, and
  // keeps what the controls drew beneath it for the timer's frames.
  void PaintOverlay(HDC dc) override;

  // "windowinit": binds the controls, starts the picture's timer and the install worker; every
  // notification then goes on to the window base.
  void Notify(UiLib::UiNotification& notification) override;

 protected:
  const wchar_t* ClassName() const override;
  // The picture's timer and the install reports, then the window base's handling.
  LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The window base's teardown, then the end of the message loop.
  void OnLastMessage(HWND hwnd) override;

  // Connects the Installer to this window and finds the turning picture.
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
  // Writes the line under the bar from where the run stands now.
  void ShowProgressLine();
  void ShowFinishedState();
  void ShowFailureMessage();

  std::unique_ptr<Installer> m_pInstaller;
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
  DownloadRate m_downloadRate;
  // The extraction's percent from its reports; -1 before the first.
  int m_extractPercent = -1;
  ULONGLONG m_lineShownAt = 0;
};
