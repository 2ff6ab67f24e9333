// The progress bar: the background picture over the whole bar, and the part of the fill
// picture that the value covers, at the picture's own scale.
#pragma once

#include "ui/uilib/Label.h"

namespace UiLib {

class CProgressUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;

  // True fills from left to right; false from the bottom up.
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool horizontal);
  int GetMinValue() const { return m_nMin; }
  void SetMinValue(int value);
  int GetMaxValue() const { return m_nMax; }
  void SetMaxValue(int value);
  int GetValue() const { return m_nValue; }
  // Ignored when equal to the current value or outside min..max.
  void SetValue(int value);
  void SetForeImage(const CDuiString& description);

 protected:
  void PaintStatusImage(HDC dc) override;

  bool m_bHorizontal = true;
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nValue = 0;
  CDuiString m_sForeImage;
};

}  // namespace UiLib
