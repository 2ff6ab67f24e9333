// The button: a picture for each state (pushed while the left mouse button is held on it, hot
// while the mouse is over it, normal otherwise) and a "click" notification when the button is
// released over it.
#pragma once

#include "ui/uilib/Label.h"

namespace UiLib {

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();

  const wchar_t* GetClass() const override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void DoEvent(UiEvent& event) override;

  bool IsHot() const { return m_bHot; }
  bool IsPushed() const { return m_bHot && m_bCaptured; }

 protected:
  void PaintStatusImage(HDC dc) override;

  CDuiString m_sNormalImage;
  CDuiString m_sHotImage;
  CDuiString m_sPushedImage;
  bool m_bHot = false;
  bool m_bCaptured = false;
};

}  // namespace UiLib
