// The per-window manager: it owns the control tree, paints it through a back buffer, tracks
// the mouse for the controls, sends notifications, and keeps the window's skin values, fonts
// and decoded pictures.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <vector>

#include "base/UniqueHandle.h"
#include "ui/uilib/UiTypes.h"

namespace UiLib {

class CControlUI;
class CWindowWnd;
struct TImageInfo;

class UiManager {
 public:
  // Sent to the owner at the first paint when the skin asks for a shadow.
  static constexpr UINT kMakeShadowMessage = WM_APP + 2;

  UiManager();
  UiManager(const UiManager&) = delete;
  UiManager& operator=(const UiManager&) = delete;
  ~UiManager();

  // Binds the manager to its window. The owner's PaintOverlay runs in each paint, after the
  // controls; it also gets kMakeShadowMessage.
  void Init(HWND window, CWindowWnd* owner);
  HWND GetPaintWindow() const { return m_hWndPaint; }

  // Makes `root` the window's control tree; the manager owns it from now on. The first paint
  // after this sends "windowinit" from the root.
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return m_pRoot.get(); }
  // Forgets every reference into the subtree of `control` (hover, the pressed control); the
  // tree itself is still deleted with the manager.
  void ReapObjects(CControlUI* control);

  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);

  // One message step: the filters first, then painting, layout and the mouse. True, with
  // `result`, when the message has been handled.
  bool MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  CControlUI* FindControl(const CDuiString& name) const;
  // The topmost visible control at the client point; null when none.
  CControlUI* FindControl(POINT pt) const;

  // Sends a notification at once: the sender's delegates first; if they all return true the
  // notification stops there, otherwise (or when the sender has none) each notifier gets it.
  void SendNotify(CControlUI* control, const wchar_t* type, WPARAM wParam = 0, LPARAM lParam = 0);

  // The picture an image description names, decoded once and kept; null when it cannot be
  // read or decoded.
  const TImageInfo* GetImage(const CDuiString& description);

  // Fonts are numbered in the order they are added; a number with none behind it gives the
  // default font.
  int AddFont(const CDuiString& face, int size, bool bold);
  HFONT GetFont(int index);
  HFONT GetDefaultFont();
  int GetFontCount() const { return static_cast<int>(m_fonts.size()); }

  // The skin's window values. SetInitSize resizes the window at once.
  void SetInitSize(int cx, int cy);
  SIZE GetInitSize() const { return m_szInitSize; }
  void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
  const RECT& GetCaptionRect() const { return m_rcCaption; }
  void SetSizeBox(const RECT& rc) { m_rcSizeBox = rc; }
  const RECT& GetSizeBox() const { return m_rcSizeBox; }
  void SetRoundCorner(int cx, int cy) { m_szRoundCorner = SIZE{cx, cy}; }
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetTransparentBackground(bool value) { m_bTransparent = value; }
  bool IsTransparentBackground() const { return m_bTransparent; }
  void SetShowShadow(bool value) { m_bShowShadow = value; }
  bool IsShowShadow() const { return m_bShowShadow; }
  void SetGlass(bool value) { m_bGlass = value; }
  bool IsGlass() const { return m_bGlass; }

  // Handlers of Enter ("IDOK") and of any window message; none unless a window adds them.
  CEventSource<UiEvent>& OkEvent() { return m_okEvent; }
  CEventSource<UiEvent>& MessageEvent() { return m_messageEvent; }

  // Repaints a part of the window.
  void Invalidate(const RECT& rc);
  // Lays the controls out again before the next paint.
  void NeedUpdate();

 private:
  void Paint();
  void LayoutIfNeeded();
  void SetHover(CControlUI* control, POINT pt);
  void SendEvent(CControlUI* control, UINT type, POINT pt);

  HWND m_hWndPaint = nullptr;
  CWindowWnd* m_pOwner = nullptr;
  std::unique_ptr<CControlUI> m_pRoot;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  bool m_bMouseTracking = false;
  bool m_bFirstPaint = false;
  bool m_bLayoutNeeded = false;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<IMessageFilterUI*> m_filters;

  // The back buffer: a 32-bit DIB of the client size.
  UniqueMemoryDc m_hDcBuffer;
  UniqueBitmap m_hBitmapBuffer;
  HGDIOBJ m_hOldBitmap = nullptr;
  SIZE m_szBuffer = {0, 0};

  std::vector<UniqueFont> m_fonts;
  UniqueFont m_hDefaultFont;
  std::map<CDuiString, std::unique_ptr<TImageInfo>> m_images;

  SIZE m_szInitSize = {0, 0};
  RECT m_rcCaption = {0, 0, 0, 0};
  RECT m_rcSizeBox = {0, 0, 0, 0};
  SIZE m_szRoundCorner = {0, 0};
  bool m_bTransparent = false;
  bool m_bShowShadow = false;
  bool m_bGlass = false;

  CEventSource<UiEvent> m_okEvent;
  CEventSource<UiEvent> m_messageEvent;
};

}  // namespace UiLib
