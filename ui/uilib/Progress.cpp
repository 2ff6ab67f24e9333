/*
 * Draws a bar whose fill is a slice of a picture, sized by where the value stands between minimum
 * and maximum. Skin attributes are parsed in SetAttribute and passed to the setters, which store
 * the value and ask for a repaint; PaintStatusImage later works out the slice from the stored
 * numbers.
 */
#include "ui/uilib/Progress.h"

#include "ui/uilib/SkinValues.h"
#include "ui/uilib/UiImage.h"
#include "ui/uilib/UiManager.h"

namespace UiLib {

const wchar_t* CProgressUI::GetClass() const { return L"ProgressUI"; }

void CProgressUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const CDuiString key = name;
  if (key == L"hor") {
    SetHorizontal(ParseBool(value));
  } else if (key == L"min") {
    SetMinValue(ParseInt(value));
  } else if (key == L"max") {
    SetMaxValue(ParseInt(value));
  } else if (key == L"value") {
    SetValue(ParseInt(value));
  } else if (key == L"foreimage") {
    SetForeImage(value);
  } else {
    // Names not handled here go on to the label, so its attributes work on a progress bar too.
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::SetHorizontal(bool horizontal) {
  m_bHorizontal = horizontal;
  Invalidate();
}

void CProgressUI::SetMinValue(int value) {
  m_nMin = value;
  Invalidate();
}

void CProgressUI::SetMaxValue(int value) {
  m_nMax = value;
  Invalidate();
}

// The check uses the range as it stands at the call: with the default 0..100, a value of 150 is
// dropped unless the maximum was raised first. In a skin, min and max therefore belong before
// value.
void CProgressUI::SetValue(int value) {
  if (value == m_nValue || value < m_nMin || value > m_nMax) return;
  m_nValue = value;
  Invalidate();
}

void CProgressUI::SetForeImage(const CDuiString& description) {
  m_sForeImage = description;
  Invalidate();
}

void CProgressUI::PaintStatusImage(HDC dc) {
  if (m_sForeImage.empty() || m_pManager == nullptr || m_nMax <= m_nMin) return;
  const TImageInfo* image = m_pManager->GetImage(m_sForeImage);
  // Forgetting the name of a picture that cannot be had keeps later paints from asking for it
  // again.
  if (image == nullptr) {
    m_sForeImage.clear();
    return;
  }
  // The differences and the product are taken in 64 bits, so wide ranges do not overflow. The span
  // is above zero because of the test at the top.
  const long long covered = static_cast<long long>(m_nValue) - m_nMin;
  const long long span = static_cast<long long>(m_nMax) - m_nMin;
  RECT area = m_rcItem;
  RECT source = {0, 0, image->nX, image->nY};
  if (m_bHorizontal) {
    // Range 0..200, value 50 and a width of 300 give 50 * 300 / 200 = 75 pixels. The same width is
    // taken from the picture, so the fill is uncovered rather than stretched.
    const int w = static_cast<int>(covered * GetWidth() / span);
    area.right = area.left + w;
    source.right = w;
  } else {
    const int h = static_cast<int>(covered * GetHeight() / span);
    // The fill grows upwards, so both rectangles keep their bottom edge: with h = 20 and a picture
    // 80 high, picture rows 60 to 79 are drawn.
    area.top = area.bottom - h;
    source.top = image->nY - h;
  }
  if (area.right > area.left && area.bottom > area.top) DrawImage(dc, m_sForeImage, &area, &source);
}

}  // namespace UiLib
