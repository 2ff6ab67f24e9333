#include "base/WindowsName.h"

namespace {

// Device names are ASCII: compared without the locale, a letter's case folded by hand.
bool EqualsAsciiIgnoreCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const wchar_t c = a[i] >= L'a' && a[i] <= L'z' ? a[i] - (L'a' - L'A') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

bool IsDeviceDigit(wchar_t c) {
  // Windows also takes the superscript digits one, two and three after COM and LPT.
  return (c >= L'0' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

}  // namespace

bool IsDeviceName(std::wstring_view component) {
  // "NUL.txt" is the device as much as "NUL": only the part before the first dot counts.
  std::wstring_view base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  if (base.size() < 3 || base.size() > 7) return false;
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (EqualsAsciiIgnoreCase(base, device)) return true;
  }
  return base.size() == 4 && IsDeviceDigit(base[3]) &&
         (EqualsAsciiIgnoreCase(base.substr(0, 3), L"COM") ||
          EqualsAsciiIgnoreCase(base.substr(0, 3), L"LPT"));
}
