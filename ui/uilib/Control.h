// The base of every control: name, text, visibility, place, background picture, painting and
// the delegates that see its notifications first.
#pragma once

#include <windows.h>

#include "ui/uilib/UiTypes.h"

namespace UiLib {

class UiManager;

class CControlUI {
 public:
  CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;
  virtual ~CControlUI();

  // The class name, as in "ControlUI", "ButtonUI".
  virtual const wchar_t* GetClass() const;

  const CDuiString& GetName() const { return m_sName; }
  void SetName(const CDuiString& name) { m_sName = name; }

  CControlUI* GetParent() const { return m_pParent; }
  UiManager* GetManager() const { return m_pManager; }
  // Joins the control (and a container's children) to a manager, under `parent`.
  virtual void SetManager(UiManager* manager, CControlUI* parent);

  const CDuiString& GetText() const { return m_sText; }
  virtual void SetText(const CDuiString& text);

  bool IsVisible() const { return m_bVisible; }
  virtual void SetVisible(bool visible);

  // A floating control is placed at its fixed position instead of being stacked.
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool value);
  POINT GetFixedXY() const { return m_xyFixed; }
  void SetFixedXY(POINT xy);
  int GetFixedWidth() const { return m_cxFixed; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return m_cyFixed; }
  void SetFixedHeight(int cy);

  // The place the last layout gave the control, in client coordinates.
  const RECT& GetPos() const { return m_rcItem; }
  virtual void SetPos(const RECT& rc);
  int GetX() const { return m_rcItem.left; }
  int GetY() const { return m_rcItem.top; }
  int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
  int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }

  const CDuiString& GetBkImage() const { return m_sBkImage; }
  void SetBkImage(const CDuiString& description);

  // One skin attribute; names the control does not know are ignored.
  virtual void SetAttribute(const wchar_t* name, const wchar_t* value);

  // The topmost visible control at the client point, this one included; null when none.
  virtual CControlUI* FindControlAt(POINT pt);
  // The first control named `name` in this subtree; null when none.
  virtual CControlUI* FindControlByName(const CDuiString& name);

  // Asks the window to repaint the control's place.
  void Invalidate();

  virtual void DoPaint(HDC dc, const RECT& paint);
  // A mouse event from the manager.
  virtual void DoEvent(UiEvent& event);

  // The control's delegates; they see its notifications before the window does.
  CEventSource<UiNotification> OnNotify;

 protected:
  virtual void PaintBkImage(HDC dc);
  virtual void PaintStatusImage(HDC dc);
  virtual void PaintText(HDC dc);

  // Draws an image description over `area` (default: the control's place, or its `dest`),
  // taking the part `source` of the picture (default: all of it, clipped to the picture).
  // A picture that cannot be loaded is dropped: the description is cleared. False then.
  bool DrawImage(HDC dc, CDuiString& description, const RECT* area = nullptr,
                 const RECT* source = nullptr);

  // Place, size or visibility changed: the window lays its controls out again.
  void NeedUpdate();

  UiManager* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName;
  CDuiString m_sText;
  CDuiString m_sBkImage;
  bool m_bVisible = true;
  bool m_bFloat = false;
  POINT m_xyFixed = {0, 0};
  int m_cxFixed = 0;
  int m_cyFixed = 0;
  RECT m_rcItem = {0, 0, 0, 0};
};

}  // namespace UiLib
