// The conversions between UTF-16, the ANSI code page and UTF-8, run under the code page the
// test was started with: 936 (Chinese, the players' Windows) or 1252 (Western).
#include "base/TextEncoding.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct CodePageCase {
  UINT codePage;
  const char* name;
  std::wstring wide;
  std::string ansi;  // what WideToAnsi gives under `codePage`
  std::string utf8;  // the UTF-8 form of what `ansi` means
  bool roundTrips;   // whether `ansi` reads back as `wide`
};

const CodePageCase kCodePageCases[] = {
    {936, "Chinese path", L"C:\\游戏\\盒子", "C:\\\xD3\xCE\xCF\xB7\\\xBA\xD0\xD7\xD3",
     u8"C:\\游戏\\盒子", true},
    {936, "ASCII stays ASCII", L"Kivaro.exe", "Kivaro.exe", "Kivaro.exe", true},
    {936, "Thai letter becomes the default character", L"a\x0E01z", "a?z", "a?z", false},
    {1252, "Latin letters", L"K\xF6ln \xE9t\xE9", "K\xF6ln \xE9t\xE9", u8"K\u00F6ln \u00E9t\u00E9",
     true},
    {1252, "euro sign at 0x80", L"\x20AC", "\x80", "\xE2\x82\xAC", true},
    {1252, "Chinese becomes default characters", L"游戏", "??", "??", false},
};

// The second registration starts the program with "--expected-acp=1252" (and LANG=C.UTF-8);
// otherwise the run is the test run's default, 936 (LANG=zh_CN.UTF-8).
UINT ExpectedCodePage() {
  const std::wstring commandLine = GetCommandLineW();
  const std::wstring flag = L"--expected-acp=";
  const size_t at = commandLine.find(flag);
  if (at == std::wstring::npos) return 936;
  return static_cast<UINT>(_wtoi(commandLine.c_str() + at + flag.size()));
}

TEST(AnsiCodePage, IsTheOneTheRunAskedFor) {
  EXPECT_EQ(GetACP(), ExpectedCodePage());
  EXPECT_TRUE(GetACP() == 936 || GetACP() == 1252) << GetACP();
}

TEST(AnsiCodePage, ConvertsBothWaysAndThroughUtf8) {
  int rows = 0;
  for (const auto& c : kCodePageCases) {
    if (c.codePage != GetACP()) continue;
    ++rows;
    SCOPED_TRACE(c.name);
    std::string ansi;
    ASSERT_TRUE(WideToAnsi(c.wide, ansi));
    EXPECT_EQ(ansi, c.ansi);
    EXPECT_EQ(WideToAnsiString(c.wide), c.ansi);
    EXPECT_EQ(AnsiToUtf8String(c.ansi), c.utf8);
    EXPECT_EQ(Utf8ToAnsiString(c.utf8), c.ansi);
    if (c.roundTrips) {
      std::wstring wide;
      ASSERT_TRUE(AnsiToWide(c.ansi, wide));
      EXPECT_EQ(wide, c.wide);
      EXPECT_EQ(AnsiToWideString(c.ansi), c.wide);
    }
  }
  EXPECT_GT(rows, 0) << "no cases for code page " << GetACP();
}

// What each of the eight conversions makes of one input, by name.
struct AllConversions {
  std::string wideToAnsi, wideToUtf8, ansiToUtf8, utf8ToAnsi;
  std::wstring ansiToWide, utf8ToWide;
  std::string wideToAnsiString;
  std::wstring ansiToWideString;
};

AllConversions ConvertAll(const std::wstring& wide, const std::string& narrow) {
  // Outputs start with text in them: a successful conversion must replace it.
  AllConversions r{"x", "x", "", "", L"x", L"x", "", L""};
  EXPECT_TRUE(WideToAnsi(wide, r.wideToAnsi));
  EXPECT_TRUE(WideToUtf8(wide, r.wideToUtf8));
  EXPECT_TRUE(AnsiToWide(narrow, r.ansiToWide));
  EXPECT_TRUE(Utf8ToWide(narrow, r.utf8ToWide));
  r.ansiToUtf8 = AnsiToUtf8String(narrow);
  r.utf8ToAnsi = Utf8ToAnsiString(narrow);
  r.wideToAnsiString = WideToAnsiString(wide);
  r.ansiToWideString = AnsiToWideString(narrow);
  return r;
}

// An empty input converts to an empty output, and an input counts only up to its first NUL,
// in all eight conversions.
TEST(TextConversions, AllEightStopAtTheFirstNul) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string narrow;
    std::wstring expectedWide;
    std::string expectedNarrow;
  };
  const Case kCases[] = {
      {"empty input", L"", "", L"", ""},
      {"NUL inside", std::wstring(L"ab\0cd", 5), std::string("ab\0cd", 5), L"ab", "ab"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AllConversions r = ConvertAll(c.wide, c.narrow);
    for (const std::string* s :
         {&r.wideToAnsi, &r.wideToUtf8, &r.ansiToUtf8, &r.utf8ToAnsi, &r.wideToAnsiString}) {
      EXPECT_EQ(*s, c.expectedNarrow);
    }
    for (const std::wstring* s : {&r.ansiToWide, &r.utf8ToWide, &r.ansiToWideString}) {
      EXPECT_EQ(*s, c.expectedWide);
    }
  }
}

TEST(TextConversions, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Case kCases[] = {
      {"stray continuation byte", "a\x80z", L"a\xFFFDz"},
      {"byte that never occurs", "a\xFFz", L"a\xFFFDz"},
      {"lead byte cut short", "a\xE6\xB8z", L"a\xFFFDz"},
      {"overlong slash", "a\xC0\xAFz", L"a\xFFFD\xFFFDz"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::wstring wide;
    ASSERT_TRUE(Utf8ToWide(c.utf8, wide));
    EXPECT_EQ(wide, c.wide);
    // Neither code page has the replacement character: it arrives as the default character.
    std::string ansi = Utf8ToAnsiString(c.utf8);
    EXPECT_EQ(ansi, WideToAnsiString(c.wide));
    EXPECT_EQ(ansi.front(), 'a');
    EXPECT_EQ(ansi.back(), 'z');
    EXPECT_NE(ansi.find('?'), std::string::npos) << ansi;
  }
}

TEST(TextConversions, Utf8RoundTripKeepsEveryPlane) {
  const std::wstring wide =
      L"A\x00E9\x6E38\xD83C\xDFAE";  // A, é, 游, and U+1F3AE (a surrogate pair)
  std::string utf8;
  ASSERT_TRUE(WideToUtf8(wide, utf8));
  EXPECT_EQ(utf8, "A\xC3\xA9\xE6\xB8\xB8\xF0\x9F\x8E\xAE");
  std::wstring back;
  ASSERT_TRUE(Utf8ToWide(utf8, back));
  EXPECT_EQ(back, wide);
}

}  // namespace
