// What a download reads from an answer's headers: its range and its validator.
#include "net/ResponseHeaders.h"

#include <gtest/gtest.h>

namespace {

// Feeds literal header blocks to the functions that decide whether and how a download can be
// continued. The content-range table wraps each value in a whole answer, so the parser has to find
// its header by name among other lines. The second test covers the choice of validator and the
// check for byte ranges.
TEST(ResponseHeaders, ContentRangeTable) {
  const struct {
    const char* name;
    const wchar_t* value;
    bool ok;
    // An unknown total is -1, and without a range first and last stay 0. The last position is
    // inclusive: 5-8/9 is accepted because 8 is the final byte of 9, while 0-10/10 is refused
    // because 9 would be.
    ContentRange range;
  } cases[] = {
      {"range and total", L"bytes 5-8/9", true, {true, 5, 8, 9}},
      {"unknown total", L"bytes 0-99/*", true, {true, 0, 99, -1}},
      {"unsatisfied: only the total", L"bytes */300000", true, {false, 0, 0, 300000}},
      {"beyond 4 GiB",
       L"bytes 4294967296-4294967297/5000000000",
       true,
       {true, 4294967296ull, 4294967297ull, 5000000000ll}},
      {"last before first", L"bytes 9-5/10", false, {}},
      {"last beyond the total", L"bytes 0-10/10", false, {}},
      {"other unit", L"items 0-1/2", false, {}},
      {"no total", L"bytes 0-1", false, {}},
      {"neither range nor total", L"bytes */*", false, {}},
      {"trailing text", L"bytes 0-1/2x", false, {}},
      {"overflow", L"bytes 0-1/99999999999999999999", false, {}},
      {"missing", nullptr, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring headers =
        std::wstring(L"HTTP/1.1 206 Partial Content\r\n") +
        (c.value ? std::wstring(L"content-range:  ") + c.value + L"\r\n" : std::wstring()) +
        L"Content-Length: 4\r\n\r\n";
    ContentRange range;
    EXPECT_EQ(ParseContentRange(headers, range), c.ok);
    // After a refusal the content of range is not checked, so the empty ranges in those rows are
    // mere filler.
    if (c.ok) {
      EXPECT_EQ(range.hasRange, c.range.hasRange);
      EXPECT_EQ(range.first, c.range.first);
      EXPECT_EQ(range.last, c.range.last);
      EXPECT_EQ(range.total, c.range.total);
    }
  }
}

// A weak ETag promises equivalent content, not identical bytes, so it cannot vouch for joining two
// parts; the date is used instead, or nothing. A strong ETag is returned with its quotes.
TEST(ResponseHeaders, ValidatorIsTheStrongETagElseLastModified) {
  const wchar_t kDate[] = L"Tue, 14 Nov 2023 22:13:20 GMT";
  const struct {
    const char* name;
    std::wstring headers;
    std::wstring validator;
  } cases[] = {
      {"strong ETag first", L"ETag: \"v1\"\r\nLast-Modified: " + std::wstring(kDate) + L"\r\n",
       L"\"v1\""},
      {"weak ETag: the date", L"ETag: W/\"v1\"\r\nLast-Modified: " + std::wstring(kDate) + L"\r\n",
       kDate},
      {"weak ETag alone: none", L"ETag: W/\"v1\"\r\n", L""},
      {"neither", L"Content-Length: 1\r\n", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RangeValidator(L"HTTP/1.1 200 OK\r\n" + c.headers + L"\r\n"), c.validator);
  }
  EXPECT_TRUE(AcceptsByteRanges(L"HTTP/1.1 200 OK\r\naccept-ranges: Bytes\r\n\r\n"));
  EXPECT_FALSE(AcceptsByteRanges(L"HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\n\r\n"));
}

}  // namespace
