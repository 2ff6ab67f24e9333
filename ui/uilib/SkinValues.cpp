/*
 * Converts the text of skin attributes into numbers, rectangles, colours and image descriptions.
 * None of the readers reports an error: text that does not fit gives zero, false or whatever was
 * read up to that point. ParseRect and ParseSize are built on ParseNumbers, and the image
 * description reader uses ParseRect for its values.
 */
#include "ui/uilib/SkinValues.h"

#include <cwchar>

namespace UiLib {

bool ParseBool(const wchar_t* text) { return text != nullptr && wcscmp(text, L"true") == 0; }

int ParseInt(const wchar_t* text) {
  return text == nullptr ? 0 : static_cast<int>(wcstol(text, nullptr, 10));
}

void ParseNumbers(const wchar_t* text, int* numbers, int count) {
  const wchar_t* p = text != nullptr ? text : L"";
  for (int i = 0; i < count; ++i) {
    wchar_t* end = nullptr;
    numbers[i] = static_cast<int>(wcstol(p, &end, 10));
    // With no digits at p, the number is 0 and end stays at p, so the skip below still moves on.
    // "5, 10" reads as 5 and 10, but in "5 , 10" the blank is the separator, the comma then reads
    // as 0, and 10 comes third.
    p = end;
    // The separator: one character of any kind, but never the terminator.
    if (*p != L'\0') ++p;
  }
}

RECT ParseRect(const wchar_t* text) {
  int n[4];
  ParseNumbers(text, n, 4);
  return RECT{n[0], n[1], n[2], n[3]};
}

SIZE ParseSize(const wchar_t* text) {
  int n[2];
  ParseNumbers(text, n, 2);
  return SIZE{n[0], n[1]};
}

// All eight digits count: "#FF102030" gives 0xFF102030, whereas "#102030" gives 0x00102030, with
// an alpha of 0.
DWORD ParseColor(const wchar_t* text) {
  if (text == nullptr) return 0;
  if (*text == L'#') ++text;
  return static_cast<DWORD>(wcstoul(text, nullptr, 16));
}

COLORREF ToColorRef(DWORD argb) {
  // COLORREF keeps red in the low byte, so 0xFF102030 becomes 0x00302010.
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

namespace {

bool IsBlank(wchar_t c) { return c > L'\0' && c <= L' '; }

void ApplyImagePair(ImageDescription& description, const std::wstring& key,
                    const std::wstring& value) {
  // An empty value leaves the field as it was. A key given twice keeps the later value, and an
  // unknown key is skipped without ending the parse.
  if (value.empty()) return;
  if (key == L"file") {
    description.file = value;
  } else if (key == L"dest") {
    description.hasDest = true;
    description.dest = ParseRect(value.c_str());
  } else if (key == L"corner") {
    description.corner = ParseRect(value.c_str());
  }
}

}  // namespace

ImageDescription ParseImageDescription(const std::wstring& text) {
  ImageDescription description;
  // The whole text is the file name until a file pair replaces it. "my pic.png" stays whole: "my"
  // is read as a key, no "=" follows, and the loop ends.
  description.file = text;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && IsBlank(text[i])) ++i;
    const size_t keyStart = i;
    while (i < n && text[i] != L'=' && text[i] > L' ') ++i;
    const std::wstring key = text.substr(keyStart, i - keyStart);
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n || text[i] != L'=') break;
    ++i;
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n || text[i] != L'\'') break;
    const size_t valueStart = ++i;
    while (i < n && text[i] != L'\'') ++i;
    // Without a closing quote the pair is dropped, because it is applied only after this test.
    if (i >= n) break;
    ApplyImagePair(description, key, text.substr(valueStart, i - valueStart));
    ++i;
    // Only a space directly after the quote continues the list; a tab there ends it. Further
    // blanks after that space are skipped at the top of the loop.
    if (i >= n || text[i] != L' ') break;
    ++i;
  }
  return description;
}

}  // namespace UiLib
