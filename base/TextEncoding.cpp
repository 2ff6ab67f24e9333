/*
 * Converts text between UTF-16 and the ANSI code page or UTF-8. Two helpers do the work for a
 * given code page, and the bool functions choose that page. The String functions hand back the
 * result itself, so a failure looks the same as empty text. ANSI to UTF-8 and back goes through
 * UTF-16.
 */
#include "base/TextEncoding.h"

#include <windows.h>

#include <vector>

namespace {

// Both directions ask for the length first and convert second; a second count that differs
// from the first means the input changed meaning between the calls and is refused.
bool MultiToWide(UINT codePage, const std::string& text, std::wstring& out) {
  // Length -1 reads up to the first null and counts the terminator: empty text needs 1, so 0 can
  // only mean failure. Text behind an embedded null is dropped.
  int needed = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  if (needed == 0) return false;
  std::vector<wchar_t> buffer(needed, L'\0');
  if (MultiByteToWideChar(codePage, 0, text.c_str(), -1, buffer.data(), needed) != needed) {
    return false;
  }
  // Assigning from the pointer leaves the terminator out of the string's length.
  out.assign(buffer.data());
  return true;
}

bool WideToMulti(UINT codePage, const std::wstring& text, std::string& out) {
  // A character the ANSI code page lacks becomes a substitute, and the call still succeeds.
  int needed = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::vector<char> buffer(needed, '\0');
  if (WideCharToMultiByte(codePage, 0, text.c_str(), -1, buffer.data(), needed, nullptr, nullptr) !=
      needed) {
    return false;
  }
  out.assign(buffer.data());
  return true;
}

}  // namespace

bool WideToAnsi(const std::wstring& text, std::string& out) {
  return WideToMulti(CP_ACP, text, out);
}
bool AnsiToWide(const std::string& text, std::wstring& out) {
  return MultiToWide(CP_ACP, text, out);
}
bool WideToUtf8(const std::wstring& text, std::string& out) {
  return WideToMulti(CP_UTF8, text, out);
}
bool Utf8ToWide(const std::string& text, std::wstring& out) {
  return MultiToWide(CP_UTF8, text, out);
}

std::string WideToAnsiString(const std::wstring& text) {
  std::string out;
  return WideToAnsi(text, out) ? out : std::string();
}

std::wstring AnsiToWideString(const std::string& text) {
  std::wstring out;
  return AnsiToWide(text, out) ? out : std::wstring();
}

std::string AnsiToUtf8String(const std::string& text) {
  std::wstring wide;
  std::string out;
  if (!AnsiToWide(text, wide) || !WideToUtf8(wide, out)) return std::string();
  return out;
}

std::string Utf8ToAnsiString(const std::string& text) {
  std::wstring wide;
  std::string out;
  if (!Utf8ToWide(text, wide) || !WideToAnsi(wide, out)) return std::string();
  return out;
}
