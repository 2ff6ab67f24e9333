/*
 * A container owns its children and passes the manager, layout, searches and painting down to
 * them. SetPos stores its own rectangle first, because FloatPos computes from it, then places the
 * floating children and leaves the others to LayoutStacked, the step that CVerticalLayoutUI
 * replaces. List order is also stacking order: painting runs forwards and hit testing backwards,
 * so the child drawn last is found first.
 */
#include "ui/uilib/Layout.h"

#include <algorithm>

namespace UiLib {

CContainerUI::~CContainerUI() = default;

const wchar_t* CContainerUI::GetClass() const { return L"ContainerUI"; }

void CContainerUI::SetManager(UiManager* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (const auto& item : m_items) item->SetManager(manager, this);
}

void CContainerUI::Add(CControlUI* control) {
  if (control == nullptr) return;
  m_items.emplace_back(control);
  // The manager may still be null here; a later SetManager on this container hands it to the whole
  // subtree.
  control->SetManager(m_pManager, this);
  NeedUpdate();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? m_items[index].get() : nullptr;
}

RECT CContainerUI::FloatPos(const CControlUI& child) const {
  const POINT xy = child.GetFixedXY();
  RECT rc;
  rc.left = m_rcItem.left + xy.x;
  rc.top = m_rcItem.top + xy.y;
  // A negative size counts as zero, so the rectangle is never inverted.
  rc.right = rc.left + std::max(child.GetFixedWidth(), 0);
  rc.bottom = rc.top + std::max(child.GetFixedHeight(), 0);
  return rc;
}

void CContainerUI::SetPos(const RECT& rc) {
  CControlUI::SetPos(rc);
  // Hidden floating children are placed too, so that their place is known before they show.
  for (const auto& item : m_items) {
    if (item->IsFloat()) item->SetPos(FloatPos(*item));
  }
  LayoutStacked(rc);
}

void CContainerUI::LayoutStacked(const RECT& rc) {
  for (const auto& item : m_items) {
    if (!item->IsFloat()) item->SetPos(rc);
  }
}

CControlUI* CContainerUI::FindControlAt(POINT pt) {
  // A point outside the container ends the search, so a child reaching beyond its parent cannot be
  // hit there.
  if (!m_bVisible || !PtInRect(&m_rcItem, pt)) return nullptr;
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    if (CControlUI* hit = (*it)->FindControlAt(pt)) return hit;
  }
  return this;
}

CControlUI* CContainerUI::FindControlByName(const CDuiString& name) {
  if (m_sName == name) return this;
  for (const auto& item : m_items) {
    if (CControlUI* found = item->FindControlByName(name)) return found;
  }
  return nullptr;
}

void CContainerUI::DoPaint(HDC dc, const RECT& paint) {
  RECT overlap;
  if (!m_bVisible || !IntersectRect(&overlap, &paint, &m_rcItem)) return;
  // The container's own layers go first, otherwise they would cover the children.
  CControlUI::DoPaint(dc, paint);
  for (const auto& item : m_items) item->DoPaint(dc, paint);
}

const wchar_t* CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

void CVerticalLayoutUI::LayoutStacked(const RECT& rc) {
  // Children with a fixed height keep it; the others share what is left equally.
  int fixedTotal = 0, flexible = 0;
  for (const auto& item : m_items) {
    // Hidden children take no space and keep their previous rectangle; showing one calls
    // NeedUpdate, which asks for the layout that places it.
    if (item->IsFloat() || !item->IsVisible()) continue;
    if (item->GetFixedHeight() > 0) {
      fixedTotal += item->GetFixedHeight();
    } else {
      ++flexible;
    }
  }
  // In a height of 100 with one child fixed at 30, two flexible children get 35 each; three get
  // 23, leaving one pixel empty at the bottom. If the fixed heights exceed the space the share is
  // 0, and the stack runs past the bottom edge.
  const int share = flexible > 0 ? std::max(0, int(rc.bottom - rc.top) - fixedTotal) / flexible : 0;
  int y = rc.top;
  for (const auto& item : m_items) {
    if (item->IsFloat() || !item->IsVisible()) continue;
    const int h = item->GetFixedHeight() > 0 ? item->GetFixedHeight() : share;
    const int w = item->GetFixedWidth() > 0 ? item->GetFixedWidth() : int(rc.right - rc.left);
    item->SetPos(RECT{rc.left, y, rc.left + w, y + h});
    y += h;
  }
}

}  // namespace UiLib
