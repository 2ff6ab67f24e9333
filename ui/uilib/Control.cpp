/*
 * Setters store a control's state and tell the manager what the change needs: a repaint of
 * m_rcItem when only the look changes, a new layout when place, size or visibility does. Skin
 * attributes arrive as text and go through the same setters. Until SetManager has supplied a
 * manager both requests do nothing, so attributes can be set on a control that is not yet joined.
 * DoPaint draws background, status picture and text in that order, each a step that derived
 * classes override.
 */
#include "ui/uilib/Control.h"

#include <algorithm>

#include "ui/uilib/SkinValues.h"
#include "ui/uilib/UiImage.h"
#include "ui/uilib/UiManager.h"

namespace UiLib {

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() = default;

const wchar_t* CControlUI::GetClass() const { return L"ControlUI"; }

void CControlUI::SetManager(UiManager* manager, CControlUI* parent) {
  m_pManager = manager;
  m_pParent = parent;
}

void CControlUI::SetText(const CDuiString& text) {
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  m_bVisible = visible;
  NeedUpdate();
}

void CControlUI::SetFloat(bool value) {
  m_bFloat = value;
  NeedUpdate();
}

void CControlUI::SetFixedXY(POINT xy) {
  m_xyFixed = xy;
  NeedUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  m_cxFixed = cx;
  NeedUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  m_cyFixed = cy;
  NeedUpdate();
}

// Only records the rectangle and requests nothing, as containers call it in the middle of a
// layout.
void CControlUI::SetPos(const RECT& rc) { m_rcItem = rc; }

void CControlUI::SetBkImage(const CDuiString& description) {
  m_sBkImage = description;
  Invalidate();
}

void CControlUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const CDuiString key = name;
  if (key == L"name") {
    SetName(value);
  } else if (key == L"float") {
    SetFloat(ParseBool(value));
  } else if (key == L"pos") {
    // pos sets the size as well as the place: width and height written before it are lost.
    RECT rc = ParseRect(value);
    // A rectangle of left 10, top 20, right 110, bottom 50 becomes position (10, 20), width 100
    // and height 30.
    SetFixedXY(POINT{rc.left, rc.top});
    SetFixedWidth(rc.right - rc.left);
    SetFixedHeight(rc.bottom - rc.top);
  } else if (key == L"width") {
    SetFixedWidth(ParseInt(value));
  } else if (key == L"height") {
    SetFixedHeight(ParseInt(value));
  } else if (key == L"visible") {
    SetVisible(ParseBool(value));
  } else if (key == L"bkimage") {
    SetBkImage(value);
  } else if (key == L"text") {
    SetText(value);
  }
}

CControlUI* CControlUI::FindControlAt(POINT pt) {
  // PtInRect leaves out the right and bottom edges, so neighbours that share an edge are never
  // both hit, and a control without size is never hit.
  return m_bVisible && PtInRect(&m_rcItem, pt) ? this : nullptr;
}

CControlUI* CControlUI::FindControlByName(const CDuiString& name) {
  return m_sName == name ? this : nullptr;
}

void CControlUI::Invalidate() {
  if (m_pManager != nullptr) m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
  if (m_pManager != nullptr) m_pManager->NeedUpdate();
}

void CControlUI::DoPaint(HDC dc, const RECT& paint) {
  RECT overlap;
  if (!m_bVisible || !IntersectRect(&overlap, &paint, &m_rcItem)) return;
  PaintBkImage(dc);
  PaintStatusImage(dc);
  PaintText(dc);
}

void CControlUI::DoEvent(UiEvent&) {}

void CControlUI::PaintBkImage(HDC dc) {
  if (!m_sBkImage.empty()) DrawImage(dc, m_sBkImage);
}

void CControlUI::PaintStatusImage(HDC) {}

void CControlUI::PaintText(HDC) {}

bool CControlUI::DrawImage(HDC dc, CDuiString& description, const RECT* area, const RECT* source) {
  if (m_pManager == nullptr || description.empty()) return false;
  const TImageInfo* image = m_pManager->GetImage(description);
  if (image == nullptr) {
    // The string belongs to the caller, so emptying it makes the test at the top stop later paints
    // from asking for this picture again, until a new description is set.
    description.clear();
    return false;
  }
  const ImageDescription parsed = ParseImageDescription(description);
  RECT dest = m_rcItem;
  if (area != nullptr) {
    dest = *area;
  } else if (parsed.hasDest) {
    // dest is relative to the control's top-left corner; its right and bottom stay inside.
    dest.left = m_rcItem.left + parsed.dest.left;
    dest.top = m_rcItem.top + parsed.dest.top;
    // With the control spanning 100 to 150 and dest 10 to 80, left becomes 110 and right is cut
    // from 180 to 150.
    dest.right = std::min<LONG>(m_rcItem.left + parsed.dest.right, m_rcItem.right);
    dest.bottom = std::min<LONG>(m_rcItem.top + parsed.dest.bottom, m_rcItem.bottom);
  }
  RECT part = {0, 0, image->nX, image->nY};
  if (source != nullptr) {
    // A source of 20 to 40 in a picture 30 wide is reduced to 20 to 30.
    part.left = std::max<LONG>(source->left, 0);
    part.top = std::max<LONG>(source->top, 0);
    part.right = std::min<LONG>(source->right, image->nX);
    part.bottom = std::min<LONG>(source->bottom, image->nY);
  }
  // The qualification is required: inside the class, the member DrawImage hides the namespace
  // function.
  UiLib::DrawImage(dc, *image, dest, part, parsed.corner);
  return true;
}

}  // namespace UiLib
