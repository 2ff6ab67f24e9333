// A drop shadow for a top-level window: a layered, click-through window kept just below its
// owner, following its moves, sizes, showing and hiding.
#pragma once

#include <windows.h>

namespace UiLib {

class CWndShadow {
 public:
  CWndShadow();
  CWndShadow(const CWndShadow&) = delete;
  CWndShadow& operator=(const CWndShadow&) = delete;
  ~CWndShadow();

  // Makes the shadow window for `owner` and starts following it. False when it cannot be made.
  bool Create(HWND owner);

  // How far the shadow reaches beyond the window's edges, in pixels (0 to 20).
  void SetSize(int size);
  // Where the shadow sits relative to the window.
  void SetPosition(int x, int y);
  // 0 to 20: how crisp the shadow's fading edge is (20 fades evenly, 0 fades at once).
  void SetSharpness(int sharpness);
  // 0 to 255: the shadow's opacity at the window's edge.
  void SetDarkness(int darkness);
  void SetColor(COLORREF color);

  // SW_SHOWNA shows the shadow (while the window itself shows) without activating anything;
  // SW_HIDE hides it.
  void Show(int command);
  // Draws the shadow again and places it from the window's current rectangle.
  void Update();

  HWND GetHWND() const { return m_hWnd; }
  bool IsShown() const { return m_bShown; }

 private:
  static LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR id, DWORD_PTR data);
  void Follow(bool redraw);
  // Shows the shadow window if it is hidden, below its owner.
  void Reveal();
  bool CanShow() const;
  void Destroy();

  HWND m_hWnd = nullptr;
  HWND m_hOwner = nullptr;
  int m_nSize = 0;
  int m_nX = 0;
  int m_nY = 0;
  int m_nSharpness = 10;
  int m_nDarkness = 128;
  COLORREF m_color = RGB(0, 0, 0);
  bool m_bShown = false;
  SIZE m_szDrawn = {0, 0};
};

}  // namespace UiLib
