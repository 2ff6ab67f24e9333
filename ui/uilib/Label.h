// Controls that show text: the label (one line, vertically centred) and the text (wrapped at
// word boundaries from the top-left corner, 2 pixels in from the left and right edges).
#pragma once

#include "ui/uilib/Control.h"

namespace UiLib {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();

  const wchar_t* GetClass() const override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;

  // The skin's font number; -1 (or a number with no font behind it) is the default font.
  int GetFont() const { return m_iFont; }
  void SetFont(int index);
  // 0xAARRGGBB; the text is drawn in its RGB part.
  DWORD GetTextColor() const { return m_dwTextColor; }
  void SetTextColor(DWORD argb);

 protected:
  void PaintText(HDC dc) override;

  int m_iFont = -1;
  DWORD m_dwTextColor = 0xFF000000;  // opaque black, as 0xAARRGGBB
  UINT m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  RECT m_rcTextPadding = {0, 0, 0, 0};
};

class CTextUI : public CLabelUI {
 public:
  CTextUI();

  const wchar_t* GetClass() const override;
};

}  // namespace UiLib
