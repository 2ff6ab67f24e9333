/*
 * Text is drawn with GDI from the font, colour, style and padding held in the members. CTextUI
 * only sets another style and padding in its constructor and shares the same PaintText. The
 * setters ask for a repaint, not a layout, since neither font nor colour changes the control's
 * place.
 */
#include "ui/uilib/Label.h"

#include "ui/uilib/SkinValues.h"
#include "ui/uilib/UiManager.h"

namespace UiLib {

CLabelUI::CLabelUI() = default;

const wchar_t* CLabelUI::GetClass() const { return L"LabelUI"; }

void CLabelUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const CDuiString key = name;
  if (key == L"font") {
    SetFont(ParseInt(value));
  } else if (key == L"textcolor") {
    SetTextColor(ParseColor(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::SetFont(int index) {
  m_iFont = index;
  Invalidate();
}

void CLabelUI::SetTextColor(DWORD argb) {
  m_dwTextColor = argb;
  Invalidate();
}

void CLabelUI::PaintText(HDC dc) {
  if (m_sText.empty() || m_pManager == nullptr) return;
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.top += m_rcTextPadding.top;
  rc.right -= m_rcTextPadding.right;
  rc.bottom -= m_rcTextPadding.bottom;
  // GDI draws the text: it finds the CJK faces through the system's font substitutes.
  HGDIOBJ oldFont = SelectObject(dc, m_pManager->GetFont(m_iFont));
  // Transparent mode keeps the pictures under the text visible. Font, mode and colour are all put
  // back at the end, because the same device context goes on to the controls painted next.
  int oldMode = SetBkMode(dc, TRANSPARENT);
  COLORREF oldColor = ::SetTextColor(dc, ToColorRef(m_dwTextColor));
  DrawTextW(dc, m_sText.c_str(), static_cast<int>(m_sText.size()), &rc, m_uTextStyle);
  ::SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

CTextUI::CTextUI() {
  m_uTextStyle = DT_WORDBREAK | DT_NOPREFIX;
  m_rcTextPadding = RECT{2, 0, 2, 0};
}

const wchar_t* CTextUI::GetClass() const { return L"TextUI"; }

}  // namespace UiLib
