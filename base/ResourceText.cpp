#include "base/ResourceText.h"

std::wstring ResourceText(UINT id, HMODULE module) {
  // With a buffer length of 0, LoadStringW hands out the string in the loaded image itself, so
  // no text is cut at a buffer's end.
  const wchar_t* text = nullptr;
  const int length = LoadStringW(module != nullptr ? module : GetModuleHandleW(nullptr), id,
                                 reinterpret_cast<wchar_t*>(&text), 0);
  return length > 0 && text != nullptr ? std::wstring(text, static_cast<size_t>(length))
                                       : std::wstring();
}

std::wstring ResourceText(UINT id, const std::wstring& filling) {
  std::wstring text = ResourceText(id);
  const size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, filling);
  return text;
}
