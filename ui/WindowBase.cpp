/*
 * Runs a captionless window whose whole surface the UI toolkit draws from a skin. ProcessMessage
 * offers a message to the window's own handler, then to OnOtherMessage, then to the toolkit's
 * manager and last to the previous window procedure, and stops at the first that takes it.
 * WM_CREATE loads the skin, registers the window with the manager and looks up the system buttons,
 * whose clicks come back through Notify. OnLastMessage undoes those registrations and closes the
 * skin archive, whose bytes this object owns for as long as the toolkit may read them.
 */
#include "ui/WindowBase.h"

#include <windowsx.h>
#include <dwmapi.h>

#include <cstring>
#include <cwctype>

#include "base/ProgramPath.h"
#include "base/ResourceText.h"
#include "base/SystemLibrary.h"
#include "ui/uilib/SkinBuilder.h"
#include "ui/uilib/SkinSource.h"
#include "ui/uilib/Toolkit.h"

using UiLib::CControlUI;
using UiLib::CDuiString;

namespace {

// The code every close from the window base carries in WM_CLOSE's wParam.
constexpr UINT kCloseCode = 8;

// The name under which the toolkit keeps a skin archive taken from the program's resources.
CDuiString ArchiveName(LPCWSTR resourceId) {
  // A numeric id is a pointer whose high bits are zero, so it must not be read as a string: id 101
  // gives "RESID:101".
  if (IS_INTRESOURCE(resourceId)) {
    return L"RESID:" + std::to_wstring(static_cast<int>(reinterpret_cast<ULONG_PTR>(resourceId)));
  }
  return CDuiString(L"RESID:") + resourceId;
}

CDuiString Lowercase(const wchar_t* text) {
  CDuiString out = text != nullptr ? text : L"";
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// Controls a press on which never drags the window, even inside the caption.
bool IsInteractiveClass(const wchar_t* className) {
  static const wchar_t* const kInteractive[] = {L"buttonui", L"optionui", L"fadebuttonui",
                                                L"editui", L"richeditui"};
  // The table is in lower case and so is the name after this, which makes the match independent of
  // case; new entries must be lower case too.
  const CDuiString name = Lowercase(className);
  for (const wchar_t* c : kInteractive) {
    if (name == c) return true;
  }
  return false;
}

bool IsDragThroughClass(const wchar_t* className) {
  static const wchar_t* const kDragThrough[] = {
      L"controlui",          L"textui",           L"labelui",     L"containerui",
      L"horizontallayoutui", L"verticallayoutui", L"tablayoutui", L"childlayoutui",
      L"dialoglayoutui"};
  const CDuiString name = Lowercase(className);
  for (const wchar_t* c : kDragThrough) {
    if (name == c) return true;
  }
  return false;
}

void SetVisibleIfPresent(CControlUI* control, bool visible) {
  if (control != nullptr) control->SetVisible(visible);
}

}  // namespace

IWindowBase::IWindowBase() = default;

IWindowBase::~IWindowBase() {
  // The toolkit must not go on reading an archive whose bytes go now; normally the last
  // message has closed it already.
  if (skinZipBytes && UiLib::GetResourceZipName() == skinArchiveName) UiLib::CloseResourceZip();
  skinZipBytes.reset();
}

const wchar_t* IWindowBase::ClassName() const { return L"WindowClassName"; }

UINT IWindowBase::ClassStyle() const { return CS_DBLCLKS; }

LRESULT IWindowBase::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCDESTROY) lastParent = GetParent(m_hWnd);
  // Handlers are entered with true and clear it to let the message travel on, in which case their
  // result is dropped. That is how OnWmSize and OnWmClose do their own work and still leave the
  // message to the toolkit and the previous procedure.
  bool handled = true;
  LRESULT result = 0;
  switch (message) {
    case WM_CREATE:
      result = OnWmCreate(message, wParam, lParam, handled);
      break;
    case WM_DESTROY:
      result = OnWmDestroy(message, wParam, lParam, handled);
      break;
    case WM_SIZE:
      result = OnWmSize(message, wParam, lParam, handled);
      break;
    case WM_SETFOCUS:
      result = OnWmSetFocus(message, wParam, lParam, handled);
      break;
    case WM_KILLFOCUS:
      result = OnWmKillFocus(message, wParam, lParam, handled);
      break;
    case WM_CLOSE:
      result = OnWmClose(message, wParam, lParam, handled);
      break;
    case WM_GETMINMAXINFO:
      result = OnWmGetMinMaxInfo(message, wParam, lParam, handled);
      break;
    case WM_NCCALCSIZE:
      result = OnWmNcCalcSize(message, wParam, lParam, handled);
      break;
    case WM_NCHITTEST:
      result = OnWmNcHitTest(message, wParam, lParam, handled);
      break;
    case WM_NCPAINT:
      result = OnWmNcPaint(message, wParam, lParam, handled);
      break;
    case WM_NCACTIVATE:
      result = OnWmNcActivate(message, wParam, lParam, handled);
      break;
    case WM_KEYDOWN:
      result = OnWmKeyDown(message, wParam, lParam, handled);
      break;
    case WM_SYSCOMMAND:
      result = OnWmSysCommand(message, wParam, lParam, handled);
      break;
    case WM_LBUTTONDOWN:
      result = OnWmLButtonDown(message, wParam, lParam, handled);
      break;
    case WM_LBUTTONUP:
      result = OnWmLButtonUp(message, wParam, lParam, handled);
      break;
    case UiLib::UiManager::kMakeShadowMessage:
      MakeShadow();
      break;
    default:
      handled = false;
      break;
  }
  if (handled) return result;
  handled = true;
  result = OnOtherMessage(message, wParam, lParam, handled);
  if (handled) return result;
  if (manager.MessageHandler(message, wParam, lParam, result)) return result;
  return CallPreviousProc(message, wParam, lParam);
}

LRESULT IWindowBase::OnWmCreate(UINT, WPARAM, LPARAM, bool& handled) {
  // Each path below returns 0, failures included: -1 would make Windows destroy the window while
  // it is being created.
  handled = true;
  // No caption: the toolkit draws the whole window. The frame change takes effect only with
  // SWP_FRAMECHANGED.
  LONG style = GetWindowLongW(m_hWnd, GWL_STYLE);
  SetWindowLongW(m_hWnd, GWL_STYLE, (style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  RECT client;
  GetClientRect(m_hWnd, &client);
  // SWP_NOMOVE and SWP_NOSIZE make the coordinates irrelevant. The call is there to have Windows
  // send WM_NCCALCSIZE again, which OnWmNcCalcSize answers.
  SetWindowPos(m_hWnd, nullptr, client.left, client.top, client.right - client.left,
               client.bottom - client.top,
               SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);

  manager.Init(m_hWnd, this);
  manager.AddPreMessageFilter(this);
  UiLib::SetResourceFolder(SkinFolder());
  if (SkinSource() == kSkinFromZipResource) {
    // Without the archive the window stays up without controls and says nothing.
    if (!LoadSkinArchive()) return 0;
  } else if (!UiLib::GetResourceZipName().empty()) {
    // Plain files: the folder must be the source.
    UiLib::CloseResourceZip();
  }

  UiLib::SkinBuilder builder;
  CControlUI* root = builder.Create(SkinFileName(), this, &manager);
  if (root == nullptr) {
    MessageBoxW(m_hWnd, ResourceText(IDS_SKIN_FAILED).c_str(),
                ResourceText(IDS_SKIN_FAILED_CAPTION).c_str(), MB_ICONERROR);
    Close(kCloseCode);
    return 0;
  }
  root->SetName(L"Root");
  // The lookups below search the attached tree, so the root must be attached first. Code that uses
  // the four buttons copes with a null one, so a skin may leave some out.
  manager.AttachDialog(root);
  manager.AddNotifier(this);
  closeButton = manager.FindControl(L"SysCloseBtn");
  maxButton = manager.FindControl(L"SysMaxBtn");
  restoreButton = manager.FindControl(L"SysRestoreBtn");
  minButton = manager.FindControl(L"SysMinBtn");
  // Called once the controls can be found and before glass is applied; a failed archive or skin
  // returns earlier and does not reach it.
  OnSkinLoaded();
  if (manager.IsGlass()) EnableGlass();
  return 0;
}

bool IWindowBase::LoadSkinArchive() {
  const LPCWSTR id = SkinResourceId();
  // skinZipBytes stays empty on the reuse path, so this window will not close an archive that
  // another one supplied.
  const CDuiString name = ArchiveName(id);
  // A window with the same resource already open in the toolkit reuses it.
  if (UiLib::GetResourceZipName() == name) return true;
  HINSTANCE module = UiLib::GetInstance();
  HRSRC info = FindResourceW(module, id, L"ZIPRES");
  HGLOBAL loaded = info != nullptr ? LoadResource(module, info) : nullptr;
  const DWORD size = info != nullptr ? SizeofResource(module, info) : 0;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return false;
  // The toolkit is given a pointer into this copy, so the buffer must stay in place until
  // CloseResourceZip has run.
  skinZipBytes.reset(new BYTE[size]);
  memcpy(skinZipBytes.get(), data, size);
  skinArchiveName = name;
  UiLib::SetResourceZip(name, skinZipBytes.get(), size);
  return true;
}

LRESULT IWindowBase::OnWmClose(UINT, WPARAM, LPARAM, bool& handled) {
  // The shadow is a window of its own and would otherwise stay visible while the close goes on.
  if (shadow) shadow->Show(SW_HIDE);
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmDestroy(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmNcActivate(UINT, WPARAM wParam, LPARAM, bool& handled) {
  if (IsIconic(m_hWnd)) {
    handled = false;
    return 1;
  }
  handled = true;
  // For a deactivation, 1 lets it proceed; for an activation Windows ignores the value. Keeping
  // the message from the default procedure also keeps that from drawing a standard title bar.
  return wParam == 0 ? 1 : 0;
}

LRESULT IWindowBase::OnWmNcCalcSize(UINT, WPARAM, LPARAM, bool& handled) {
  // The whole window is client area.
  handled = true;
  // The proposed window rectangle is left as it came, and Windows takes it for the client area, so
  // no room remains for a frame.
  return 0;
}

LRESULT IWindowBase::OnWmNcPaint(UINT, WPARAM, LPARAM, bool& handled) {
  // Taken here so that the default procedure does not paint a standard frame over the skin.
  handled = true;
  return 0;
}

LRESULT IWindowBase::OnWmNcHitTest(UINT, WPARAM, LPARAM lParam, bool& handled) {
  handled = true;
  // Screen coordinates are signed: left of the primary monitor x may be -10, which LOWORD would
  // turn into 65526.
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(m_hWnd, &pt);
  RECT client;
  GetClientRect(m_hWnd, &client);

  // The sizing border is tested before the caption, so the top edge resizes even where the caption
  // begins. With a box of 4 on a client area 400 wide, x from 0 to 3 is the left edge and 397 to
  // 399 the right.
  if (!IsZoomed(m_hWnd) && m_bResizable) {
    const RECT& box = manager.GetSizeBox();
    const bool left = pt.x < client.left + box.left;
    const bool right = pt.x > client.right - box.right;
    if (pt.y < client.top + box.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (pt.y > client.bottom - box.bottom) {
      return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    }
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }

  const RECT& caption = manager.GetCaptionRect();
  // caption.right is an inset from the client area's right edge, not a coordinate. A caption of
  // left 0, top 0, right 100, bottom 30 on a width of 400 covers x 0 to 299 and y 0 to 29.
  const bool inCaptionColumns =
      pt.x >= client.left + caption.left && pt.x < client.right - caption.right;
  if (inCaptionColumns && pt.y >= caption.top && pt.y < caption.bottom) {
    CControlUI* control = manager.FindControl(pt);
    // Here only the control under the cursor counts, not its parents.
    if (control != nullptr && !IsInteractiveClass(control->GetClass())) return HTCAPTION;
  }
  // Again with a caption bottom of -1 read as the client area's bottom edge.
  const LONG bottom = caption.bottom == -1 ? client.bottom : caption.bottom;
  // This changes the outcome only for a bottom of -1, since any other drag-through control in the
  // caption has already matched above. The test is stricter because the area may be the whole
  // window.
  if (inCaptionColumns && pt.y >= caption.top && pt.y < bottom &&
      IsDragThroughControl(manager.FindControl(pt))) {
    return HTCAPTION;
  }
  return HTCLIENT;
}

bool IWindowBase::IsDragThroughControl(CControlUI* control) {
  if (control == nullptr) return false;
  // The whole chain up to the root must be drag-through; a single ancestor of another class leaves
  // the press to the controls.
  for (CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (!IsDragThroughClass(c->GetClass())) return false;
  }
  return true;
}

LRESULT IWindowBase::OnWmGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool& handled) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT work = monitor.rcWork;
  // ptMaxPosition counts from the monitor's own corner, while rcWork is in desktop coordinates.
  // For a monitor starting at x = 1920 with a work area from 1920 to 3840, the left edge becomes 0
  // and the width stays 1920.
  OffsetRect(&work, -monitor.rcMonitor.left, -monitor.rcMonitor.top);
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  // Limiting the maximized window to the work area keeps it off the taskbar. The values are
  // changed in place and the message goes on, so later handlers see them.
  info->ptMaxPosition = POINT{work.left, work.top};
  info->ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmSize(UINT, WPARAM wParam, LPARAM, bool& handled) {
  if (wParam != SIZE_MINIMIZED) {
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    // A window region is measured from the window's own top-left corner, so the screen rectangle
    // is moved to 0, 0.
    OffsetRect(&rc, -rc.left, -rc.top);
    const SIZE corner = manager.GetRoundCorner();
    HRGN region = nullptr;
    // Rounded corners win over the plain rectangle used with a shadow. With neither, the region
    // set before stays in force.
    if (corner.cx != 0 || corner.cy != 0) {
      region =
          CreateRoundRectRgn(rc.left, rc.top, rc.right + 1, rc.bottom + 1, corner.cx, corner.cy);
    } else if (shadow) {
      region = CreateRectRgnIndirect(&rc);
    }
    // The window owns the region from here on.
    if (region != nullptr) SetWindowRgn(m_hWnd, region, TRUE);
  }
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmSysCommand(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  // The low four bits of the command are the system's own.
  const WPARAM command = wParam & 0xFFF0;
  const bool wasZoomed = IsZoomed(m_hWnd) != FALSE;
  if (command == SC_RESTORE && !IsWindowEnabled(m_hWnd)) ShowWindow(m_hWnd, SW_SHOWNORMAL);
  // The previous procedure is called here, not left to ProcessMessage, because the zoom state has
  // to be compared before and after the command has taken effect.
  LRESULT result = CallPreviousProc(message, wParam, lParam);
  // After a close the window and its controls may be gone, so the buttons must not be touched.
  if (command != SC_CLOSE && m_hWnd != nullptr) {
    const bool zoomed = IsZoomed(m_hWnd) != FALSE;
    if (zoomed != wasZoomed) {
      SetVisibleIfPresent(maxButton, !zoomed);
      SetVisibleIfPresent(restoreButton, zoomed);
    }
  }
  return result;
}

LRESULT IWindowBase::OnWmKeyDown(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // With an OkEvent handler attached, Enter counts as taken whatever the handler returns; without
  // one it goes on like other keys.
  if (wParam == VK_RETURN && !manager.OkEvent().empty()) {
    UiLib::UiEvent event;
    event.nType = message;
    event.dwTimestamp = GetTickCount();
    event.wParam = wParam;
    event.lParam = lParam;
    manager.OkEvent()(event);
    handled = true;
    return 0;
  }
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmKillFocus(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmSetFocus(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmLButtonDown(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnWmLButtonUp(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT IWindowBase::OnOtherMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // Messages whose own handler cleared `handled` arrive here as well, so a subscriber can see
  // WM_SIZE or WM_CLOSE after the window base has acted on it.
  if (!manager.MessageEvent().empty()) {
    UiLib::UiEvent event;
    event.nType = message;
    event.dwTimestamp = GetTickCount();
    event.wParam = wParam;
    event.lParam = lParam;
    // A handler that returns false has taken the message.
    if (!manager.MessageEvent()(event)) {
      handled = true;
      return 0;
    }
  }
  handled = false;
  return 0;
}

void IWindowBase::Notify(UiLib::UiNotification& notification) {
  try {
    // The null check matters for the comparisons below: a button the skin lacks is null too and
    // would match a null sender.
    if (notification.sType != L"click" || notification.pSender == nullptr) return;
    CControlUI* sender = notification.pSender;
    if (sender == closeButton) {
      Close(kCloseCode);
    } else if (sender == minButton) {
      // Sent as a system command, not done with ShowWindow, so that it passes through
      // OnWmSysCommand, which swaps the maximize and restore buttons.
      SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (sender == maxButton) {
      SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (sender == restoreButton) {
      SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
  } catch (...) {
    // Replaces whatever was thrown with a string literal, so a caller has to catch const char*.
    throw "IWindowBase::Notify";
  }
}

LRESULT IWindowBase::MessageHandler(UINT message, WPARAM wParam, LPARAM, bool&) {
  try {
    // `handled` stays as it is: the key goes on to the controls.
    if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
      return OnDefaultKey(wParam);
    }
    // Alt+F4 behaves like the close button.
    if (message == WM_SYSKEYDOWN && wParam == VK_F4 && closeButton != nullptr) {
      // Sent as a click so that the key takes the button's route through Notify, including a
      // derived window's override.
      manager.SendNotify(closeButton, L"click");
    }
    return 0;
  } catch (...) {
    throw "IWindowBase::MessageHandler";
  }
}

CControlUI* IWindowBase::CreateCustomControl(const wchar_t*) { return nullptr; }

void IWindowBase::OnSkinLoaded() {}

CDuiString IWindowBase::SkinFolder() { return FolderOf(OwnProgramPath()) + L"Skins\\Default\\"; }

// A window that answers kSkinFromZipResource instead has to name its archive through
// SkinResourceId as well.
int IWindowBase::SkinSource() { return kSkinFromFolder; }

LPCWSTR IWindowBase::SkinResourceId() { return L""; }

// Escape closes the window and Enter does nothing here; a derived window overrides this to change
// either.
LRESULT IWindowBase::OnDefaultKey(WPARAM key) {
  if (key == VK_ESCAPE) {
    Close(kCloseCode);
    return 1;
  }
  return 0;
}

void IWindowBase::MakeShadow() {
  if (shadow) return;
  auto made = std::make_unique<UiLib::CWndShadow>();
  // The member is set only after success, so a failed attempt can be repeated by the next
  // kMakeShadowMessage.
  if (!made->Create(m_hWnd)) return;
  shadow = std::move(made);
  shadow->Show(SW_HIDE);
  shadow->SetSize(8);
  shadow->SetPosition(2, 2);
  shadow->SetSharpness(13);
  shadow->SetDarkness(100);
  shadow->SetColor(RGB(0x50, 0x50, 0x50));
  // The shadow was hidden while it was set up. SW_SHOWNA shows it without taking the activation
  // from the window.
  if (IsWindowVisible(m_hWnd) && !IsIconic(m_hWnd) && !IsZoomed(m_hWnd)) shadow->Show(SW_SHOWNA);
  shadow->Update();
}

void IWindowBase::EnableGlass() {
  if (!dwmModule) {
    // Held by a reference of ours, which the owner gives back.
    HMODULE module = LoadSystemLibrary(L"dwmapi.dll");
    dwmModule.reset(module);
    if (!dwmModule) return;
    dwmIsCompositionEnabled = reinterpret_cast<DwmIsCompositionEnabledFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DwmIsCompositionEnabled")));
    dwmExtendFrameIntoClientArea = reinterpret_cast<DwmExtendFrameIntoClientAreaFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DwmExtendFrameIntoClientArea")));
    dwmEnableBlurBehindWindow = reinterpret_cast<DwmEnableBlurBehindWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DwmEnableBlurBehindWindow")));
  }
  // Glass is optional: if a function is absent or composition is off, the window simply goes
  // without it.
  if (dwmIsCompositionEnabled == nullptr || dwmExtendFrameIntoClientArea == nullptr ||
      dwmEnableBlurBehindWindow == nullptr) {
    return;
  }
  BOOL enabled = FALSE;
  if (FAILED(dwmIsCompositionEnabled(&enabled)) || !enabled) return;
  // A negative margin extends the frame over the whole client area.
  MARGINS margins = {-1, 0, 0, 0};
  if (FAILED(dwmExtendFrameIntoClientArea(m_hWnd, &margins))) return;
  DWM_BLURBEHIND blur = {};
  blur.dwFlags = DWM_BB_ENABLE | DWM_BB_TRANSITIONONMAXIMIZED;
  blur.fEnable = TRUE;
  // Not read, because dwFlags does not include DWM_BB_BLURREGION.
  blur.hRgnBlur = nullptr;
  blur.fTransitionOnMaximized = TRUE;
  dwmEnableBlurBehindWindow(m_hWnd, &blur);
}

void IWindowBase::OnLastMessage(HWND) {
  // The manager holds plain pointers to this object, so both registrations must end before the
  // object does.
  manager.RemovePreMessageFilter(this);
  manager.ReapObjects(manager.GetRoot());
  manager.RemoveNotifier(this);
  // A window base parent makes its shadow again if it has none. The parent was taken at
  // WM_NCDESTROY: by now `hwnd` no longer names a window and has no parent to ask for.
  if (lastParent != nullptr) SendMessageW(lastParent, UiLib::UiManager::kMakeShadowMessage, 0, 0);
  lastParent = nullptr;
  // The name is compared because another window may have put its own archive in place since; that
  // one must stay open. Closing here comes before the destructor frees the bytes.
  if (skinZipBytes && UiLib::GetResourceZipName() == skinArchiveName) UiLib::CloseResourceZip();
  shadow.reset();
}
