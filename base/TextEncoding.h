// Conversions between UTF-16, the system's ANSI code page and UTF-8. Each input counts only up
// to its first NUL. The bool forms leave `out` untouched on failure; the string forms return an
// empty string instead.
#pragma once

#include <string>

[[nodiscard]] bool WideToAnsi(const std::wstring& text, std::string& out);
[[nodiscard]] bool AnsiToWide(const std::string& text, std::wstring& out);
[[nodiscard]] bool WideToUtf8(const std::wstring& text, std::string& out);
[[nodiscard]] bool Utf8ToWide(const std::string& text, std::wstring& out);

std::string WideToAnsiString(const std::wstring& text);
std::wstring AnsiToWideString(const std::string& text);
// ANSI to UTF-8 through UTF-16; empty when either step fails.
std::string AnsiToUtf8String(const std::string& text);
// UTF-8 to ANSI through UTF-16; empty when either step fails.
std::string Utf8ToAnsiString(const std::string& text);
