#include "ui/MainWnd.h"

#include <cstdio>
#include <string>

#include "base/ResourceText.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "ui/ProgressLine.h"
#include "ui/uilib/Toolkit.h"

namespace {

// The bar's 100 steps: the download's percent fills the first 90, the extraction's the last 10.
constexpr float kDownloadShare = 0.9f;
constexpr float kExtractShare = 0.1f;
constexpr float kExtractStart = 90.0f;

// Single precision, as the bar's mapping is defined. The volatile stores round the wider x87
// intermediate to a float before it is truncated: kept in the register, 100 * 0.9f would come
// out as 89.99999 and truncate to 89 instead of 90.
int ScaledProgress(LPARAM value, float scale, float offset) {
  volatile float scaled = static_cast<float>(value) * scale;
  volatile float shifted = scaled + offset;
  return static_cast<int>(shifted);
}

void ShowIfPresent(UiLib::CControlUI* control, bool visible) {
  if (control != nullptr) control->SetVisible(visible);
}

}  // namespace

CMainWnd::CMainWnd(UpdateRun* run) : m_pRun(run) {}

CMainWnd::~CMainWnd() = default;

void CMainWnd::OnDownloading(const DownloadReport& report) {
  {
    const SectionLock lock = m_downloadSection.Lock();
    m_download = report;
  }
  PostReport(kReportDownload, report.percent);
}

void CMainWnd::OnInstalling(const InstallReport& report) {
  PostReport(kReportExtract, report.percent);
}

void CMainWnd::OnFinished(const UpdateOutcome& outcome) {
  {
    const SectionLock lock = m_outcomeSection.Lock();
    m_outcome = outcome;
  }
  PostReport(kReportFinished, outcome.failed() ? 0 : 1);
}

void CMainWnd::PostReport(WPARAM type, LPARAM value) {
  if (m_hReportWindow == nullptr) return;
  // Windows drops posts to a thread whose queue holds 10,000 messages; the final report is the
  // one the window cannot do without.
  constexpr DWORD kQueueFullRetryMs = 10;
  while (!PostMessageW(m_hReportWindow, kInstallReportMessage, type, value) &&
         type == kReportFinished && GetLastError() == ERROR_NOT_ENOUGH_QUOTA) {
    Sleep(kQueueFullRetryMs);
  }
}

const wchar_t* CMainWnd::ClassName() const { return m_strClassName.c_str(); }

UiLib::CDuiString CMainWnd::SkinFolder() { return UiLib::GetInstancePath() + L"Skins\\"; }

UiLib::CDuiString CMainWnd::SkinFileName() { return L"MainSkin.xml"; }

int CMainWnd::SkinSource() { return kSkinFromZipResource; }

LPCWSTR CMainWnd::SkinResourceId() { return MAKEINTRESOURCEW(IDR_SKIN_ZIP); }

LRESULT CMainWnd::OnDefaultKey(WPARAM) { return 0; }

void CMainWnd::OnSkinLoaded() {
  m_hReportWindow = m_hWnd;
  m_pSpinImage = manager.GetImage(L"res\\downloading.png");
}

void CMainWnd::Notify(UiLib::UiNotification& notification) {
  if (notification.sType == L"windowinit") {
    BindControls();
    AttachFinishHandler();
    SetTimer(m_hWnd, kSpinTimer, kSpinPeriodMs, nullptr);
    if (m_pRun != nullptr) {
      // The phase at once; the first report then shows its percent without waiting.
      ShowProgressLine();
      m_lineShownAt = 0;
      SetTimer(m_hWnd, kLineTimer, kLinePeriodMs, nullptr);
    }
    if (m_pRun != nullptr && !m_pRun->Start(*this)) {
      RunLog::Line("update run: the worker thread could not be started");
    }
  }
  IWindowBase::Notify(notification);
}

void CMainWnd::BindControls() {
  m_pBtnAccomplish = manager.FindControl(L"m_pBtnAccomplish");
  m_pPgsInstall = dynamic_cast<UiLib::CProgressUI*>(manager.FindControl(L"m_pPgsInstall"));
  m_pTxtTip = manager.FindControl(L"TxtTip");
  m_pLblDone = manager.FindControl(L"LblDone");
  m_pLblDoing = manager.FindControl(L"LblDoing");
  m_pTxtProgress = manager.FindControl(L"TxtProgress");
}

void CMainWnd::AttachFinishHandler() {
  if (m_pBtnAccomplish == nullptr) return;
  m_pBtnAccomplish->OnNotify += UiLib::MakeDelegate(this, &CMainWnd::OnFinishClick, L"click");
}

bool CMainWnd::OnFinishClick(UiLib::UiNotification&) {
  if (m_pRun != nullptr) m_pRun->LaunchClient();
  Close(1);
  return true;
}

LRESULT CMainWnd::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kSpinTimer) {
    // 0 to 370 in steps of 0.5, then back to 0.
    if (m_fSpinAngle <= 369.5f) {
      m_fSpinAngle += 0.5f;
    } else {
      m_fSpinAngle = 0.0f;
    }
    DrawTurningFrame();
  } else if (message == WM_TIMER && wParam == kLineTimer) {
    ShowProgressLine();
  } else if (message == kInstallReportMessage) {
    OnInstallReport(wParam, lParam);
  }
  return IWindowBase::ProcessMessage(message, wParam, lParam);
}

float CMainWnd::SpinDegrees() const {
  return static_cast<float>(static_cast<double>(m_fSpinAngle) * 3.14);
}

bool CMainWnd::FinishedMarkShowing() const {
  return m_pLblDone != nullptr && m_pLblDone->IsVisible();
}

bool CMainWnd::PrepareTurningPicture() {
  if (m_pSpinImage == nullptr || m_pSpinImage->pBits == nullptr) return false;
  const POINT origin = {m_pLblDoing != nullptr ? m_pLblDoing->GetX() : 0,
                        m_pLblDoing != nullptr ? m_pLblDoing->GetY() : 0};
  return m_turning.IsAt(origin) ||
         m_turning.Reset(m_pSpinImage->pBits, m_pSpinImage->nX, m_pSpinImage->nY, origin);
}

void CMainWnd::DrawTurningFrame() {
  // Without a whole background, the next paint draws the picture.
  if (!m_turning.HasBackground() || FinishedMarkShowing()) return;
  m_turning.Compose(SpinDegrees());
  HDC dc = GetDC(m_hWnd);
  if (dc == nullptr) return;
  m_turning.CopyTo(dc);
  ReleaseDC(m_hWnd, dc);
}

void CMainWnd::OnInstallReport(WPARAM type, LPARAM value) {
  switch (type) {
    case kReportFinished:
      KillTimer(m_hWnd, kSpinTimer);
      KillTimer(m_hWnd, kLineTimer);
      if (value != 0) {
        ShowFinishedState();
      } else {
        ShowFailureMessage();
      }
      break;
    case kReportDownload:
      if (m_pPgsInstall != nullptr)
        m_pPgsInstall->SetValue(ScaledProgress(value, kDownloadShare, 0.0f));
      // The line follows the bar at once, and between reports on its timer.
      if (GetTickCount64() - m_lineShownAt >= kLinePeriodMs) ShowProgressLine();
      break;
    case kReportExtract:
      m_extractPercent = static_cast<int>(value);
      if (m_pPgsInstall != nullptr)
        m_pPgsInstall->SetValue(ScaledProgress(value, kExtractShare, kExtractStart));
      break;
    default:
      break;
  }
}

void CMainWnd::ShowProgressLine() {
  if (m_pTxtProgress == nullptr) return;
  DownloadReport download;
  {
    const SectionLock lock = m_downloadSection.Lock();
    download = m_download;
  }
  m_downloadRate.Record(download.bytesDone, download.bytesTotal, GetTickCount64());
  ProgressLineState line;
  // The package is judged as soon as its last byte has come, before the first entry unpacks.
  const bool downloaded = download.bytesTotal >= 0 && download.retry == 0 &&
                          download.bytesDone == static_cast<uint64_t>(download.bytesTotal);
  line.phase = m_extractPercent >= 0 ? ProgressPhase::kInstall
               : downloaded          ? ProgressPhase::kVerify
                                     : ProgressPhase::kDownload;
  line.retry = download.retry;
  line.retries = download.retries;
  if (line.phase == ProgressPhase::kDownload) {
    if (download.bytesTotal >= 0) line.percent = download.percent;
    line.bytesPerSecond = m_downloadRate.BytesPerSecond();
    line.secondsLeft = m_downloadRate.SecondsLeft();
  } else if (line.phase == ProgressPhase::kInstall) {
    line.percent = m_extractPercent;
  }
  m_lineShownAt = GetTickCount64();
  const std::wstring text = ProgressLineText(line);
  if (m_pTxtProgress->GetText() != text) m_pTxtProgress->SetText(text);
}

void CMainWnd::ShowFinishedState() {
  ShowIfPresent(m_pTxtProgress, false);
  ShowIfPresent(m_pLblDone, true);
  if (m_pTxtTip != nullptr) m_pTxtTip->SetText(ResourceText(IDS_FINISHED_TIP).c_str());
  ShowIfPresent(m_pPgsInstall, false);
  ShowIfPresent(m_pBtnAccomplish, true);
}

void CMainWnd::ShowFailureMessage() {
  std::string name = WideToAnsiString(ResourceText(IDS_FAILED_OLD_PROGRAM));
  if (m_pRun != nullptr) name = m_pRun->productName();
  const std::string format = WideToAnsiString(ResourceText(IDS_FAILED_FIRST_LINE));
  char first[256] = {};
  std::snprintf(first, sizeof(first), format.c_str(), name.c_str());
  // The first line as it always was; then why, and where the details are. UTF-16 from here
  // on: a file name in the cause line need not fit the ANSI code page.
  std::wstring text = AnsiToWideString(first);
  UpdateOutcome outcome;
  {
    const SectionLock lock = m_outcomeSection.Lock();
    outcome = m_outcome;
  }
  const std::wstring cause = FailureCauseLine(outcome.cause, outcome.file);
  if (!cause.empty()) text += L"\n" + cause;
  const std::wstring log = RunLog::Path();
  if (!log.empty()) text += L"\n" + LogPathLine(log);
  MessageBoxW(m_hWnd, text.c_str(), ResourceText(IDS_FAILED_CAPTION).c_str(), MB_OK);
  Close(1);
}

void CMainWnd::PaintOverlay(HDC dc) {
  if (FinishedMarkShowing() || !PrepareTurningPicture()) return;
  m_turning.TakeBackground(dc);
  m_turning.Compose(SpinDegrees());
  m_turning.CopyTo(dc);
}

void CMainWnd::OnLastMessage(HWND hwnd) {
  IWindowBase::OnLastMessage(hwnd);
  PostQuitMessage(0);
}
