#include "ui/MainWnd.h"

#include <process.h>

#include <cstdio>
#include <string>

#include "base/InstallPath.h"
#include "base/LaunchParameters.h"
#include "base/ResourceText.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "install/FailureCause.h"
#include "install/apply/SwapTransaction.h"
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

CMainWnd::CMainWnd() = default;

CMainWnd::~CMainWnd() {
  // The Installer's teardown waits, without a time limit, for a worker that is still running.
  m_pInstaller.reset();
}

void CMainWnd::ReadLaunchParameter(const wchar_t* commandLine) {
  LaunchParameters parameters;
  if (!DecodeLaunchParameter(commandLine, parameters)) {
    RunLog::Line("launch parameter: no valid url and path, no update runs");
    return;
  }
  RunLog::Line("launch parameter: url " + parameters.url + ", path " + parameters.path +
               ", sha256 " + (parameters.sha256.empty() ? "none" : parameters.sha256));
  if (!m_pInstaller) m_pInstaller = std::make_unique<Installer>(GetModuleHandleW(nullptr));
  // Only the client's own directory, or one an interrupted update of ours left its folder in so
  // that its recovery can run: any other path is a parameter this window cannot use.
  if (!HoldsClient(AnsiToWideString(parameters.path), AnsiToWideString(m_pInstaller->clientExeName),
                   kUpdateFolderName)) {
    RunLog::Line("launch parameter: path " + parameters.path +
                 " is not the client's directory, no update runs");
    m_pInstaller.reset();
    return;
  }
  // An update: no registry values, no shortcuts, and the client starts only from the finishing
  // button.
  m_pInstaller->packageSource = parameters.url;
  m_pInstaller->updateOnly = true;
  m_pInstaller->launchAfterInstall = false;
  m_pInstaller->installDir = parameters.path;
  m_pInstaller->packageSha256 = parameters.sha256;
  m_pInstaller->deltaSource = parameters.deltaUrl;
  m_pInstaller->deltaSha256 = parameters.deltaSha256;
}

const wchar_t* CMainWnd::ClassName() const { return m_strClassName.c_str(); }

UiLib::CDuiString CMainWnd::SkinFolder() { return UiLib::GetInstancePath() + L"Skins\\"; }

UiLib::CDuiString CMainWnd::SkinFileName() { return L"MainSkin.xml"; }

int CMainWnd::SkinSource() { return kSkinFromZipResource; }

LPCWSTR CMainWnd::SkinResourceId() { return MAKEINTRESOURCEW(IDR_SKIN_ZIP); }

LRESULT CMainWnd::OnDefaultKey(WPARAM) { return 0; }

void CMainWnd::OnSkinLoaded() {
  // Set before the worker exists, so that the worker only ever reads them.
  if (m_pInstaller) {
    m_pInstaller->notifyMessage = kInstallReportMessage;
    m_pInstaller->notifyWindow = m_hWnd;
  }
  m_pSpinImage = manager.GetImage(L"res\\downloading.png");
}

void CMainWnd::Notify(UiLib::UiNotification& notification) {
  if (notification.sType == L"windowinit") {
    BindControls();
    AttachFinishHandler();
    SetTimer(m_hWnd, kSpinTimer, kSpinPeriodMs, nullptr);
    if (m_pInstaller && !m_pInstaller->workerThread) {
      m_pInstaller->workerThread.reset(reinterpret_cast<HANDLE>(
          _beginthreadex(nullptr, 0, &InstallThreadProc, m_pInstaller.get(), 0, nullptr)));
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
}

void CMainWnd::AttachFinishHandler() {
  if (m_pBtnAccomplish == nullptr) return;
  m_pBtnAccomplish->OnNotify += UiLib::MakeDelegate(this, &CMainWnd::OnFinishClick, L"click");
}

bool CMainWnd::OnFinishClick(UiLib::UiNotification&) {
  if (m_pInstaller) m_pInstaller->LaunchClient();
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
      if (value != 0) {
        ShowFinishedState();
      } else {
        ShowFailureMessage();
      }
      break;
    case kReportDownload:
      if (m_pPgsInstall != nullptr)
        m_pPgsInstall->SetValue(ScaledProgress(value, kDownloadShare, 0.0f));
      break;
    case kReportExtract:
      if (m_pPgsInstall != nullptr)
        m_pPgsInstall->SetValue(ScaledProgress(value, kExtractShare, kExtractStart));
      break;
    default:
      break;
  }
}

void CMainWnd::ShowFinishedState() {
  ShowIfPresent(m_pLblDone, true);
  if (m_pTxtTip != nullptr) m_pTxtTip->SetText(ResourceText(IDS_FINISHED_TIP).c_str());
  ShowIfPresent(m_pPgsInstall, false);
  ShowIfPresent(m_pBtnAccomplish, true);
}

void CMainWnd::ShowFailureMessage() {
  // The worker has posted its last report: the Installer's fields are the UI thread's again.
  std::string name = WideToAnsiString(ResourceText(IDS_FAILED_OLD_PROGRAM));
  if (m_pInstaller) name = m_pInstaller->GetProductName();
  const std::string format = WideToAnsiString(ResourceText(IDS_FAILED_FIRST_LINE));
  char first[256] = {};
  std::snprintf(first, sizeof(first), format.c_str(), name.c_str());
  // The first line as it always was; then why, and where the details are. UTF-16 from here
  // on: a file name in the cause line need not fit the ANSI code page.
  std::wstring text = AnsiToWideString(first);
  const std::wstring cause =
      m_pInstaller ? FailureCauseLine(m_pInstaller->outcome.cause, m_pInstaller->outcome.file)
                   : std::wstring();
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
