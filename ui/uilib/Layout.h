// Controls that hold controls: the plain container, which gives each child its whole place,
// and the vertical layout, which stacks them top to bottom. Floating children are placed at
// their fixed position from the container's top-left corner in both.
#pragma once

#include <memory>
#include <vector>

#include "ui/uilib/Control.h"

namespace UiLib {

class CContainerUI : public CControlUI {
 public:
  ~CContainerUI() override;

  const wchar_t* GetClass() const override;
  void SetManager(UiManager* manager, CControlUI* parent) override;

  // Adds a child at the end (drawn last, so on top); the container owns it from now on.
  void Add(CControlUI* control);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  CControlUI* GetItemAt(int index) const;

  void SetPos(const RECT& rc) override;
  CControlUI* FindControlAt(POINT pt) override;
  CControlUI* FindControlByName(const CDuiString& name) override;
  void DoPaint(HDC dc, const RECT& paint) override;

 protected:
  // The place of a floating child: its fixed position and size inside this container.
  RECT FloatPos(const CControlUI& child) const;
  // Lays out the children that do not float inside `rc`.
  virtual void LayoutStacked(const RECT& rc);

  std::vector<std::unique_ptr<CControlUI>> m_items;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override;

 protected:
  void LayoutStacked(const RECT& rc) override;
};

}  // namespace UiLib
