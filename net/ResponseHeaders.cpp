/*
 * Picks single fields out of a block of response headers, for fetching a body in byte ranges.
 * HeaderValue does the searching and the other public functions interpret the text it returns; a
 * missing header reaches them as an empty string.
 */
#include "net/ResponseHeaders.h"

#include <cwchar>
#include <cwctype>

namespace {

std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

bool SameLetters(const std::wstring& a, const wchar_t* b) {
  return a.size() == wcslen(b) && _wcsicmp(a.c_str(), b) == 0;
}

// Reads the decimal number at `at`, moving past it; false when there is none or it overflows.
bool ReadNumber(const std::wstring& text, size_t& at, uint64_t& value) {
  const size_t start = at;
  value = 0;
  while (at < text.size() && iswdigit(text[at])) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - L'0');
    // Tested before multiplying: 1844674407370955161 followed by 5 gives exactly UINT64_MAX and
    // passes, while a following 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++at;
  }
  return at > start;
}

}  // namespace

std::wstring HeaderValue(const std::wstring& headers, const wchar_t* name) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find(L"\r\n", start);
    if (end == std::wstring::npos) end = headers.size();
    const std::wstring line = headers.substr(start, end - start);
    // The first colon splits the line, so the colons of a date stay in the value. A line without
    // one is skipped.
    const size_t colon = line.find(L':');
    if (colon != std::wstring::npos && SameLetters(Trimmed(line.substr(0, colon)), name)) {
      return Trimmed(line.substr(colon + 1));
    }
    start = end + 2;
  }
  return std::wstring();
}

bool ParseContentRange(const std::wstring& headers, ContentRange& range) {
  range = ContentRange();
  const std::wstring value = HeaderValue(headers, L"Content-Range");
  if (value.compare(0, 6, L"bytes ") != 0) return false;
  size_t at = 6;
  if (at < value.size() && value[at] == L'*') {
    ++at;
  } else {
    if (!ReadNumber(value, at, range.first) || at >= value.size() || value[at++] != L'-' ||
        !ReadNumber(value, at, range.last) || range.last < range.first) {
      return false;
    }
    range.hasRange = true;
  }
  if (at >= value.size() || value[at++] != L'/') return false;
  if (at < value.size() && value[at] == L'*' && at + 1 == value.size()) {
    return range.hasRange;
  }
  uint64_t total = 0;
  if (!ReadNumber(value, at, total) || at != value.size() || total > INT64_MAX) return false;
  // `last` is inclusive: the final one of 200 bytes is 199, so "bytes 0-200/200" is refused.
  if (range.hasRange && range.last >= total) return false;
  range.total = static_cast<int64_t>(total);
  return true;
}

std::wstring RangeValidator(const std::wstring& headers) {
  const std::wstring etag = HeaderValue(headers, L"ETag");
  // A weak ETag (W/) does not promise identical bytes, so ranges joined under it could mix two
  // versions; the date is used instead.
  if (!etag.empty() && etag.compare(0, 2, L"W/") != 0) return etag;
  return HeaderValue(headers, L"Last-Modified");
}

bool AcceptsByteRanges(const std::wstring& headers) {
  return SameLetters(HeaderValue(headers, L"Accept-Ranges"), L"bytes");
}
