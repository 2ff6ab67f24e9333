// What a download reads from the raw response headers (the CR LF text WinHTTP hands over):
// the range an answer holds and the validator that says whether two answers are one file.
#pragma once

#include <cstdint>
#include <string>

// The value of the first header line named `name` (any case), blanks trimmed; empty when none.
std::wstring HeaderValue(const std::wstring& headers, const wchar_t* name);

// "Content-Range: bytes first-last/total" ("*" for an unknown total, and "bytes */total" in a
// 416 answer, which holds no range).
struct ContentRange {
  bool hasRange = false;
  uint64_t first = 0;
  uint64_t last = 0;
  int64_t total = -1;  // -1: unknown
};
// False when the header is missing or malformed.
[[nodiscard]] bool ParseContentRange(const std::wstring& headers, ContentRange& range);

// The validator an If-Range may carry: the strong ETag (a weak one never matches a range), else
// Last-Modified; empty when the answer has neither.
std::wstring RangeValidator(const std::wstring& headers);

// True when the answer says that the server takes byte ranges.
bool AcceptsByteRanges(const std::wstring& headers);
