/*
 * Takes a zip entry's name from stored bytes to a relative path in three separate steps that share
 * no state: decoding, stripping whatever leads out of the destination, and judging what is left.
 * The judge passes over empty components, so a leading separator is dealt with by the stripping,
 * not by the judge.
 */
#include "install/ZipEntryName.h"

#include <windows.h>

#include <algorithm>

#include "app/TextEncoding.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True for an empty component too, so the caller tests for that first.
bool IsDotsAndSpaces(const std::wstring& component) {
  return component.find_first_not_of(L". ") == std::wstring::npos;
}

bool EqualsIgnoreCase(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

bool IsDeviceDigit(wchar_t c) {
  // Windows also takes the superscript digits one, two and three after COM and LPT.
  return (c >= L'0' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

// Windows opens a name whose part before the first dot, less trailing spaces, is a device name
// as that device, in whichever directory it is given.
bool IsDeviceName(const std::wstring& component) {
  std::wstring base = component.substr(0, component.find(L'.'));
  // A base of spaces alone finds npos, and npos + 1 is 0, so the whole of it is erased.
  base.erase(base.find_last_not_of(L' ') + 1);
  // The shortest name compared below has 3 characters (CON), the longest 7 (CONOUT$).
  if (base.size() < 3 || base.size() > 7) return false;
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (EqualsIgnoreCase(base, device)) return true;
  }
  if (base.size() == 4 && IsDeviceDigit(base[3])) {
    const std::wstring stem = base.substr(0, 3);
    return EqualsIgnoreCase(stem, L"COM") || EqualsIgnoreCase(stem, L"LPT");
  }
  return false;
}

}  // namespace

std::wstring DecodeEntryName(const char* bytes, size_t length, bool utf8) {
  // A longer name is cut to the limit, not refused.
  const std::string stored(bytes, std::min(length, kMaxEntryNameBytes));
  std::wstring name;
  const bool decoded = utf8 ? Utf8ToWide(stored, name) : AnsiToWide(stored, name);
  return decoded ? name : std::wstring();
}

std::wstring StripEntryName(std::wstring name) {
  static const wchar_t* const kClimbs[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
  // Each removal can bare another prefix, so the tests start over: "C:\..\a" becomes "\..\a", then
  // "..\a", then "a". Every further round has shortened the name, which ends the loop.
  for (;;) {
    if (name.size() >= 2 && name[1] == L':') {
      name.erase(0, 2);
      continue;
    }
    if (!name.empty() && IsSeparator(name[0])) {
      name.erase(0, 1);
      continue;
    }
    if (name.size() >= 3 && name[0] == L'.' && name[1] == L'.' && IsSeparator(name[2])) {
      name.erase(0, 3);
      continue;
    }
    bool cut = false;
    for (const wchar_t* climb : kClimbs) {
      const size_t at = name.find(climb);
      if (at != std::wstring::npos) {
        // The folders before the climb go with it: "a\b\..\c" becomes "c". The 4 is the length of
        // every entry in kClimbs.
        name.erase(0, at + 4);
        cut = true;
        break;
      }
    }
    if (!cut) return name;
  }
}

bool IsSafeEntryName(const std::wstring& name) {
  if (name.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  // The <= admits the empty component after a closing separator; an empty name passes as well.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::wstring component = name.substr(start, end - start);
    // Refuses "..", also at the end of a name, where StripEntryName leaves it for want of a
    // closing separator.
    if (!component.empty() && component != L"." && IsDotsAndSpaces(component)) return false;
    if (!component.empty() && IsDeviceName(component)) return false;
    start = end + 1;
  }
  return true;
}
