/*
 * Mouse events set the hot and captured flags here, and the picture is chosen from those flags
 * later, when the control is painted. DoEvent therefore only changes state and invalidates;
 * PaintStatusImage does the drawing, beneath the label's text. A release clears the captured state
 * before the click is sent through the manager.
 */
#include "ui/uilib/Button.h"

#include "ui/uilib/UiManager.h"

namespace UiLib {

CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX; }

const wchar_t* CButtonUI::GetClass() const { return L"ButtonUI"; }

void CButtonUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const CDuiString key = name;
  if (key == L"normalimage") {
    m_sNormalImage = value;
  } else if (key == L"hotimage") {
    m_sHotImage = value;
  } else if (key == L"pushedimage") {
    m_sPushedImage = value;
  } else {
    CLabelUI::SetAttribute(name, value);
    return;
  }
  Invalidate();
}

void CButtonUI::DoEvent(UiEvent& event) {
  switch (event.nType) {
    case UIEVENT_MOUSEENTER:
      m_bHot = true;
      break;
    case UIEVENT_MOUSELEAVE:
      m_bHot = false;
      break;
    case UIEVENT_BUTTONDOWN:
      m_bCaptured = true;
      break;
    case UIEVENT_CANCEL:
      m_bCaptured = false;
      break;
    case UIEVENT_BUTTONUP: {
      // The press must have started here and the release must fall inside the button, so sliding
      // off before letting go gives no click.
      const bool click = m_bCaptured && PtInRect(&m_rcItem, event.ptMouse);
      m_bCaptured = false;
      Invalidate();
      // Last: the window may end while it handles the click.
      if (click && m_pManager != nullptr) m_pManager->SendNotify(this, L"click");
      return;
    }
    default:
      return;
  }
  Invalidate();
}

void CButtonUI::PaintStatusImage(HDC dc) {
  // An empty state picture (or one that could not be loaded) falls back to the normal one.
  CDuiString* picture = &m_sNormalImage;
  if (IsPushed() && !m_sPushedImage.empty()) {
    picture = &m_sPushedImage;
  } else if (m_bHot && !m_sHotImage.empty()) {
    picture = &m_sHotImage;
  }
  // DrawImage empties a description that fails, so later paints choose the normal picture
  // directly.
  if (!DrawImage(dc, *picture) && picture != &m_sNormalImage) DrawImage(dc, m_sNormalImage);
}

}  // namespace UiLib
