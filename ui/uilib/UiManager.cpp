/*
 * Runs one window's control tree: it turns window messages into layout, painting and mouse events
 * for the controls, and passes the controls' notifications on to listeners. MessageHandler is the
 * entry point; filters see a message first, then hover and press tracking find the control under
 * the mouse and call its DoEvent. Layout is lazy: NeedUpdate sets a flag and invalidates the
 * window, and the next Paint positions the tree before drawing it into a back buffer. Init has to
 * come first, because without a window MessageHandler refuses every message. Fonts and pictures
 * are created on request and kept until the manager goes.
 */
#include "ui/uilib/UiManager.h"

#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "ui/uilib/Control.h"
#include "ui/uilib/SkinSource.h"
#include "ui/uilib/SkinValues.h"
#include "ui/uilib/UiImage.h"
#include "ui/uilib/WindowWnd.h"

namespace UiLib {

namespace {

// Refuses null and duplicates, so a listener is called once per message or notification, in the
// order of adding.
template <typename T>
bool AddOnce(std::vector<T*>& list, T* item) {
  if (item == nullptr || std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

template <typename T>
bool RemoveItem(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Walks up the parent chain; the root counts as part of its own subtree, and a null control gives
// false.
bool IsInSubtree(const CControlUI* control, const CControlUI* root) {
  for (; control != nullptr; control = control->GetParent()) {
    if (control == root) return true;
  }
  return false;
}

// The cache key of a picture name: the same file whatever the slashes and ASCII case.
CDuiString ImageKey(const CDuiString& file) {
  CDuiString key = file;
  // Both "Res\Btn.PNG" and "res/btn.png" become "res/btn.png". Letters outside A-Z keep their
  // case.
  for (wchar_t& c : key) {
    if (c == L'\\') c = L'/';
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return key;
}

// The macros keep the sign: with the mouse captured, a point left of the client area has a
// negative x, and LOWORD would turn -5 into 65531.
POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

UiManager::UiManager() = default;

UiManager::~UiManager() {
  // The tree goes first, while the manager's other members still exist for the controls being
  // deleted.
  m_pRoot.reset();
  // The buffer's bitmap is selected out before the bitmap and the DC go.
  if (m_hDcBuffer) SelectObject(m_hDcBuffer.get(), m_hOldBitmap);
}

void UiManager::Init(HWND window, CWindowWnd* owner) {
  m_hWndPaint = window;
  m_pOwner = owner;
}

bool UiManager::AttachDialog(CControlUI* root) {
  if (root == nullptr) return false;
  // Attaching the current root again must not delete it; it is only bound again, laid out and
  // given another "windowinit".
  if (m_pRoot.get() != root) {
    // Must run before the reset: it follows parent pointers through the old tree.
    ReapObjects(m_pRoot.get());
    m_pRoot.reset(root);
  }
  m_pRoot->SetManager(this, nullptr);
  m_bFirstPaint = true;
  NeedUpdate();
  return true;
}

// The pointers are dropped silently: the controls get no leave or cancel event.
void UiManager::ReapObjects(CControlUI* control) {
  if (control == nullptr) return;
  if (IsInSubtree(m_pEventHover, control)) m_pEventHover = nullptr;
  if (IsInSubtree(m_pEventClick, control)) m_pEventClick = nullptr;
}

bool UiManager::AddNotifier(INotifyUI* notifier) { return AddOnce(m_notifiers, notifier); }

bool UiManager::RemoveNotifier(INotifyUI* notifier) { return RemoveItem(m_notifiers, notifier); }

bool UiManager::AddPreMessageFilter(IMessageFilterUI* filter) { return AddOnce(m_filters, filter); }

bool UiManager::RemovePreMessageFilter(IMessageFilterUI* filter) {
  return RemoveItem(m_filters, filter);
}

bool UiManager::MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (m_hWndPaint == nullptr) return false;
  // Walks a copy, so a filter may add or remove filters while it runs; the change counts from the
  // next message.
  const std::vector<IMessageFilterUI*> filters = m_filters;
  for (IMessageFilterUI* filter : filters) {
    bool handled = false;
    LRESULT r = filter->MessageHandler(message, wParam, lParam, handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  switch (message) {
    case WM_PAINT:
      Paint();
      result = 0;
      return true;
    case WM_ERASEBKGND:
      // The paint covers everything: erasing first would only flicker.
      result = 1;
      return true;
    case WM_SIZE:
      NeedUpdate();
      return false;
    case WM_MOUSEMOVE: {
      // A tracking request ends with its WM_MOUSELEAVE, so the flag is cleared there and the next
      // move asks again. A failed request leaves it false and is retried on the next move.
      if (!m_bMouseTracking) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, m_hWndPaint, 0};
        m_bMouseTracking = TrackMouseEvent(&track) != FALSE;
      }
      SetHover(FindControl(PointOf(lParam)), PointOf(lParam));
      return false;
    }
    case WM_MOUSELEAVE:
      m_bMouseTracking = false;
      SetHover(nullptr, POINT{-1, -1});
      return false;
    case WM_LBUTTONDOWN:
    // In a class with CS_DBLCLKS the second press of a double click arrives as this message
    // instead of WM_LBUTTONDOWN, so both count as a press.
    case WM_LBUTTONDBLCLK: {
      const POINT pt = PointOf(lParam);
      CControlUI* control = FindControl(pt);
      SetHover(control, pt);
      if (control == nullptr) return false;
      m_pEventClick = control;
      // With the capture, the release reaches this window even when the button comes up outside
      // it.
      SetCapture(m_hWndPaint);
      SendEvent(control, UIEVENT_BUTTONDOWN, pt);
      return false;
    }
    case WM_LBUTTONUP: {
      // The release goes to the control that was pressed, not the one under the mouse; the event's
      // point tells it where the button came up.
      CControlUI* control = m_pEventClick;
      if (control == nullptr) return false;
      // Cleared before the capture goes, so that WM_CAPTURECHANGED does not cancel the press.
      m_pEventClick = nullptr;
      ReleaseCapture();
      SendEvent(control, UIEVENT_BUTTONUP, PointOf(lParam));
      return false;
    }
    case WM_CAPTURECHANGED:
      // Another window has taken the capture, so no release will follow: the press ends with a
      // cancel.
      if (m_pEventClick != nullptr && reinterpret_cast<HWND>(lParam) != m_hWndPaint) {
        CControlUI* control = m_pEventClick;
        m_pEventClick = nullptr;
        SendEvent(control, UIEVENT_CANCEL, POINT{-1, -1});
      }
      return false;
    default:
      return false;
  }
}

void UiManager::SetHover(CControlUI* control, POINT pt) {
  if (control == m_pEventHover) return;
  CControlUI* old = m_pEventHover;
  // Stored before the events go out, so a handler that leads back here compares against the new
  // control.
  m_pEventHover = control;
  if (old != nullptr) SendEvent(old, UIEVENT_MOUSELEAVE, pt);
  if (control != nullptr) SendEvent(control, UIEVENT_MOUSEENTER, pt);
}

// Calls the control directly, so its handler has finished on return. The control must not be null;
// the callers test it.
void UiManager::SendEvent(CControlUI* control, UINT type, POINT pt) {
  UiEvent event;
  event.nType = type;
  event.pSender = control;
  event.dwTimestamp = GetTickCount();
  event.ptMouse = pt;
  control->DoEvent(event);
}

void UiManager::LayoutIfNeeded() {
  if (!m_bLayoutNeeded || m_pRoot == nullptr) return;
  // Cleared before SetPos, so a NeedUpdate made during the layout is kept for the next one.
  m_bLayoutNeeded = false;
  RECT client;
  GetClientRect(m_hWndPaint, &client);
  m_pRoot->SetPos(client);
}

void UiManager::Paint() {
  LayoutIfNeeded();
  if (m_bFirstPaint && m_pRoot != nullptr) {
    // Cleared before anything is sent, so a paint caused by a handler does not start this again.
    m_bFirstPaint = false;
    if (m_bShowShadow) {
      SendMessageW(m_pOwner != nullptr ? m_pOwner->GetHWND() : m_hWndPaint, kMakeShadowMessage, 0,
                   0);
    }
    SendNotify(m_pRoot.get(), L"windowinit");
    // The window may have gone while it handled the notification.
    if (!IsWindow(m_hWndPaint)) return;
    // Picks up changes the "windowinit" handlers made to the tree, so the first picture already
    // shows them.
    LayoutIfNeeded();
  }

  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWndPaint, &ps);
  RECT client;
  GetClientRect(m_hWndPaint, &client);
  const SIZE size = {client.right - client.left, client.bottom - client.top};
  // A minimised window can have an empty client area; BeginPaint and EndPaint still run to
  // validate it.
  if (size.cx > 0 && size.cy > 0) {
    if (!m_hDcBuffer) m_hDcBuffer.reset(CreateCompatibleDC(dc));
    const HDC buffer = m_hDcBuffer.get();
    // The bitmap is reused until the client size changes.
    if (!m_hBitmapBuffer || size.cx != m_szBuffer.cx || size.cy != m_szBuffer.cy) {
      void* bits = nullptr;
      UniqueBitmap bitmap(CreateTopDownDib(size.cx, size.cy, &bits));
      HGDIOBJ previous = SelectObject(buffer, bitmap.get());
      // The DC's own first bitmap goes back in before the DC is deleted; a replaced buffer,
      // selected out by now, is deleted here.
      if (!m_hBitmapBuffer) m_hOldBitmap = previous;
      m_hBitmapBuffer = std::move(bitmap);
      m_szBuffer = size;
    }
    const RECT& paint = ps.rcPaint;
    // The saved state takes the clip away again after drawing; otherwise the next paint would be
    // limited to this one's rectangle as well.
    int saved = SaveDC(buffer);
    IntersectClipRect(buffer, paint.left, paint.top, paint.right, paint.bottom);
    FillRect(buffer, &paint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (m_pRoot != nullptr) m_pRoot->DoPaint(buffer, paint);
    if (m_pOwner != nullptr) m_pOwner->PaintOverlay(buffer);
    RestoreDC(buffer, saved);
    BitBlt(dc, paint.left, paint.top, paint.right - paint.left, paint.bottom - paint.top, buffer,
           paint.left, paint.top, SRCCOPY);
  }
  EndPaint(m_hWndPaint, &ps);
}

CControlUI* UiManager::FindControl(const CDuiString& name) const {
  return m_pRoot != nullptr ? m_pRoot->FindControlByName(name) : nullptr;
}

CControlUI* UiManager::FindControl(POINT pt) const {
  return m_pRoot != nullptr ? m_pRoot->FindControlAt(pt) : nullptr;
}

void UiManager::SendNotify(CControlUI* control, const wchar_t* type, WPARAM wParam, LPARAM lParam) {
  UiNotification notification;
  notification.sType = type;
  notification.pSender = control;
  notification.dwTimestamp = GetTickCount();
  GetCursorPos(&notification.ptMouse);
  // The cursor position comes in screen coordinates; the notification carries client ones when
  // there is a window.
  if (m_hWndPaint != nullptr) ScreenToClient(m_hWndPaint, &notification.ptMouse);
  notification.wParam = wParam;
  notification.lParam = lParam;
  if (control != nullptr && !control->OnNotify.empty() && control->OnNotify(notification)) return;
  // A copy again, as in MessageHandler: a notifier may add or remove notifiers while it runs.
  const std::vector<INotifyUI*> notifiers = m_notifiers;
  for (INotifyUI* notifier : notifiers) notifier->Notify(notification);
}

const TImageInfo* UiManager::GetImage(const CDuiString& description) {
  const CDuiString file = ParseImageDescription(description).file;
  if (file.empty()) return nullptr;
  const CDuiString key = ImageKey(file);
  auto it = m_images.find(key);
  // Descriptions that name the same file share one picture. The map owns it, and no entry is
  // removed while the manager lives.
  if (it != m_images.end()) return it->second.get();
  std::string bytes;
  // A failure is not remembered, so the next request tries the file again.
  if (!ReadResourceFile(file, bytes)) return nullptr;
  TImageInfo* image = DecodeImage(bytes);
  if (image == nullptr) return nullptr;
  m_images[key].reset(image);
  return image;
}

int UiManager::AddFont(const CDuiString& face, int size, bool bold) {
  LOGFONTW lf = {};
  // Starts from the default font, so an empty face name keeps the default's face.
  GetObjectW(GetDefaultFont(), sizeof(lf), &lf);
  if (!face.empty()) {
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    lf.lfFaceName[LF_FACESIZE - 1] = L'\0';
  }
  // The skin's size is the character height in pixels.
  lf.lfHeight = -size;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  // The slot is added even if creation failed, which keeps the numbering in step; GetFont then
  // falls back to the default font.
  m_fonts.emplace_back(CreateFontIndirectW(&lf));
  return static_cast<int>(m_fonts.size()) - 1;
}

HFONT UiManager::GetFont(int index) {
  if (index >= 0 && index < GetFontCount() && m_fonts[index]) return m_fonts[index].get();
  return GetDefaultFont();
}

HFONT UiManager::GetDefaultFont() {
  if (!m_hDefaultFont) {
    // The system's GUI face at 12 pixels.
    LOGFONTW lf = {};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    lf.lfHeight = -12;
    lf.lfWidth = 0;
    lf.lfWeight = FW_NORMAL;
    m_hDefaultFont.reset(CreateFontIndirectW(&lf));
  }
  return m_hDefaultFont.get();
}

void UiManager::SetInitSize(int cx, int cy) {
  m_szInitSize = SIZE{cx, cy};
  if (m_hWndPaint != nullptr) {
    // The size is that of the whole window, frame included.
    SetWindowPos(m_hWndPaint, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
}

void UiManager::Invalidate(const RECT& rc) {
  if (m_hWndPaint != nullptr) InvalidateRect(m_hWndPaint, &rc, FALSE);
}

void UiManager::NeedUpdate() {
  // Several calls before a paint cost one layout.
  m_bLayoutNeeded = true;
  if (m_hWndPaint != nullptr) InvalidateRect(m_hWndPaint, nullptr, FALSE);
}

}  // namespace UiLib
