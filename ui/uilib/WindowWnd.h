// The toolkit's window: registers its class, creates the window with the object as creation
// parameter and routes every message to ProcessMessage. After WM_NCDESTROY the handle is
// cleared and OnLastMessage runs.
#pragma once

#include <windows.h>

namespace UiLib {

class CWindowWnd {
 public:
  CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;
  virtual ~CWindowWnd();

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // Registers the class if needed (one that already exists counts as registered) and creates
  // the window. Null on failure.
  HWND Create(HWND parent, const wchar_t* name, DWORD style, DWORD exStyle, int x, int y, int cx,
              int cy, HMENU menu = nullptr);

  // Centres the window on its owner, or else on the work area of the nearest monitor.
  void CenterWindow();

  // Whether the window may be resized by its border (true after construction).
  bool IsResizable() const { return m_bResizable; }
  void SetResizable(bool resizable) { m_bResizable = resizable; }

  // Posts WM_CLOSE with wParam = code, if the window exists.
  virtual void Close(UINT code = IDOK);
  // Draws over the controls, on the back buffer, in each paint. Nothing here.
  virtual void PaintOverlay(HDC dc);

 protected:
  virtual const wchar_t* ClassName() const = 0;
  // A system class to build on; null registers a class of the toolkit's own.
  virtual const wchar_t* SuperclassName() const;
  virtual UINT ClassStyle() const;
  // Every message of the window; here it goes to the previous window procedure.
  virtual LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs after WM_NCDESTROY, when the handle has been cleared.
  virtual void OnLastMessage(HWND hwnd);

  // Calls the window procedure that was there before the toolkit's (DefWindowProcW unless the
  // class is a superclass).
  LRESULT CallPreviousProc(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  WNDPROC m_OldWndProc = ::DefWindowProcW;
  bool m_bResizable = true;

 private:
  bool RegisterWindowClass();
  bool RegisterSuperclass();
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace UiLib
