#include "ui/uilib/WndShadow.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/UniqueHandle.h"
#include "ui/uilib/Toolkit.h"
#include "ui/uilib/UiImage.h"

namespace UiLib {

namespace {

constexpr wchar_t kShadowClass[] = L"UiLibWndShadow";
constexpr UINT_PTR kSubclassId = 0x5348;  // "SH"

bool RegisterShadowClass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetInstance();
  wc.lpszClassName = kShadowClass;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

CWndShadow::CWndShadow() = default;

CWndShadow::~CWndShadow() { Destroy(); }

bool CWndShadow::Create(HWND owner) {
  if (m_hWnd != nullptr || owner == nullptr || !RegisterShadowClass()) return false;
  // Owned by the window's own owner (if any), not by the window: owned windows always stay
  // above their owner, and the shadow must stay below it.
  m_hWnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                           kShadowClass, L"", WS_POPUP, 0, 0, 0, 0, GetWindow(owner, GW_OWNER),
                           nullptr, GetInstance(), nullptr);
  if (m_hWnd == nullptr) return false;
  m_hOwner = owner;
  SetWindowSubclass(owner, OwnerProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  return true;
}

void CWndShadow::Destroy() {
  if (m_hOwner != nullptr) RemoveWindowSubclass(m_hOwner, OwnerProc, kSubclassId);
  m_hOwner = nullptr;
  if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

void CWndShadow::SetSize(int size) { m_nSize = std::clamp(size, 0, 20); }

void CWndShadow::SetPosition(int x, int y) {
  m_nX = x;
  m_nY = y;
}

void CWndShadow::SetSharpness(int sharpness) { m_nSharpness = std::clamp(sharpness, 0, 20); }

void CWndShadow::SetDarkness(int darkness) { m_nDarkness = std::clamp(darkness, 0, 255); }

void CWndShadow::SetColor(COLORREF color) { m_color = color; }

bool CWndShadow::CanShow() const {
  return m_hOwner != nullptr && IsWindowVisible(m_hOwner) && !IsIconic(m_hOwner) &&
         !IsZoomed(m_hOwner);
}

void CWndShadow::Show(int command) {
  if (m_hWnd == nullptr) return;
  m_bShown = command != SW_HIDE;
  if (m_bShown && CanShow()) {
    Follow(false);
    Reveal();
  } else {
    ShowWindow(m_hWnd, SW_HIDE);
  }
}

void CWndShadow::Reveal() {
  if (IsWindowVisible(m_hWnd)) return;
  ShowWindow(m_hWnd, SW_SHOWNA);
  // A window that appears can be stacked on top of everything by the display (Wine's X11
  // driver does so), whatever its place in the Z order: the owner goes back on top of it. The
  // shadow appears only when its window does, or comes back from minimised or maximised, so
  // the window is the front one then anyway.
  SetWindowPos(m_hOwner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CWndShadow::Update() { Follow(true); }

void CWndShadow::Follow(bool redraw) {
  if (m_hWnd == nullptr || m_hOwner == nullptr) return;
  RECT owner;
  GetWindowRect(m_hOwner, &owner);
  const int w = owner.right - owner.left, h = owner.bottom - owner.top;
  if (w <= 0 || h <= 0) return;
  const SIZE size = {w + 2 * m_nSize, h + 2 * m_nSize};
  POINT at = {owner.left - m_nSize + m_nX, owner.top - m_nSize + m_nY};
  if (!redraw && size.cx == m_szDrawn.cx && size.cy == m_szDrawn.cy) {
    SetWindowPos(m_hWnd, m_hOwner, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    return;
  }

  void* bits = nullptr;
  const UniqueBitmap bitmap(CreateTopDownDib(size.cx, size.cy, &bits));
  if (!bitmap) return;

  // The opacity falls from `darkness` at the window's edge to 0 at `size` pixels out, along a
  // curve that is steeper the lower the sharpness; corners come out round.
  const double exponent = 1.0 + (20 - m_nSharpness) / 5.0;
  std::vector<BYTE> ramp(static_cast<size_t>(m_nSize) * 16 + 1);
  for (size_t i = 0; i < ramp.size(); ++i) {
    double t = m_nSize > 0 ? static_cast<double>(i) / (ramp.size() - 1) : 1.0;
    ramp[i] = static_cast<BYTE>(std::lround(m_nDarkness * std::pow(1.0 - t, exponent)));
  }
  auto* px = static_cast<BYTE*>(bits);
  const int left = m_nSize, top = m_nSize, right = m_nSize + w, bottom = m_nSize + h;
  for (int y = 0; y < size.cy; ++y) {
    const double dy = y + 0.5 < top ? top - (y + 0.5) : (y + 0.5 > bottom ? y + 0.5 - bottom : 0);
    for (int x = 0; x < size.cx; ++x) {
      const double dx = x + 0.5 < left ? left - (x + 0.5) : (x + 0.5 > right ? x + 0.5 - right : 0);
      const double d = std::sqrt(dx * dx + dy * dy);
      BYTE a = 0;
      if (m_nSize > 0 && d < m_nSize) a = ramp[static_cast<size_t>(d * 16)];
      if (d == 0) a = static_cast<BYTE>(m_nDarkness);
      BYTE* p = px + (static_cast<size_t>(y) * size.cx + x) * 4;
      p[0] = static_cast<BYTE>(GetBValue(m_color) * a / 255);
      p[1] = static_cast<BYTE>(GetGValue(m_color) * a / 255);
      p[2] = static_cast<BYTE>(GetRValue(m_color) * a / 255);
      p[3] = a;
    }
  }

  {
    const UniqueScreenDc screen(GetDC(nullptr));
    const UniqueMemoryDc memory(CreateCompatibleDC(screen.get()));
    HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
    POINT origin = {0, 0};
    SIZE sized = size;
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(m_hWnd, screen.get(), &at, &sized, memory.get(), &origin, 0, &blend,
                        ULW_ALPHA);
    SelectObject(memory.get(), old);
  }
  m_szDrawn = size;
  SetWindowPos(m_hWnd, m_hOwner, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT CALLBACK CWndShadow::OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<CWndShadow*>(data);
  if (message == WM_NCDESTROY) {
    // The window goes, and its shadow with it; the window's own handling may delete this
    // object, so nothing of it is touched after.
    self->Destroy();
    return DefSubclassProc(hwnd, message, wParam, lParam);
  }
  LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_WINDOWPOSCHANGED:
    case WM_SIZE:
    case WM_SHOWWINDOW:
      if (self->m_hWnd == nullptr) break;
      if (self->m_bShown && self->CanShow()) {
        self->Follow(false);
        self->Reveal();
      } else if (IsWindowVisible(self->m_hWnd)) {
        ShowWindow(self->m_hWnd, SW_HIDE);
      }
      break;
    default:
      break;
  }
  return result;
}

}  // namespace UiLib
