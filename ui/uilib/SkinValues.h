// Readers of the skin's attribute values: booleans, integers, number lists, colours and image
// descriptions.
#pragma once

#include <windows.h>

#include <string>

namespace UiLib {

// True only for exactly "true".
bool ParseBool(const wchar_t* text);

// A decimal integer: blanks and a sign may lead, reading stops at the first non-digit; no
// digits gives 0.
int ParseInt(const wchar_t* text);

// `count` decimal numbers (up to 4) into `numbers`; exactly one character, whatever it is, is
// skipped after each number. Numbers missing at the end of the text are 0.
void ParseNumbers(const wchar_t* text, int* numbers, int count);
RECT ParseRect(const wchar_t* text);
SIZE ParseSize(const wchar_t* text);

// A colour 0xAARRGGBB written in hexadecimal; a leading "#" is skipped, "0x" is accepted.
DWORD ParseColor(const wchar_t* text);

// The GDI colour of an 0xAARRGGBB value (its RGB part).
COLORREF ToColorRef(DWORD argb);

// An image description: a plain file name, or key='value' pairs separated by single spaces.
struct ImageDescription {
  std::wstring file;
  bool hasDest = false;
  RECT dest = {0, 0, 0, 0};
  RECT corner = {0, 0, 0, 0};
};

// Reads the pairs; stops at the first one that does not fit, keeping what was read. Without a
// `file` pair the whole text is the file name.
ImageDescription ParseImageDescription(const std::wstring& text);

}  // namespace UiLib
