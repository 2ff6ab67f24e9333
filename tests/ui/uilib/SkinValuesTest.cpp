// The skin's value syntax: booleans, integers, number lists, colours and image descriptions.
#include "ui/uilib/SkinValues.h"

#include <gtest/gtest.h>

namespace {

using UiLib::ImageDescription;

// The match is exact: a capital letter or one blank on either side makes the value false, and so
// does "1".
TEST(SkinValues, BooleanIsExactlyTrue) {
  struct Case {
    const wchar_t* text;
    bool expected;
  };
  const Case kCases[] = {
      {L"true", true},   {L"True", false},  {L"TRUE", false}, {L"1", false},
      {L" true", false}, {L"true ", false}, {L"", false},     {L"false", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
    EXPECT_EQ(UiLib::ParseBool(c.text), c.expected);
  }
  // A null pointer is accepted as well and reads as false, like the empty text.
  EXPECT_FALSE(UiLib::ParseBool(nullptr));
}

// Reading skips leading blanks, takes one optional sign and stops at the first character that is
// no decimal digit. "3.9" gives 3, "0x10" stops at the "x" and gives 0, and "007" is 7 because a
// leading zero does not mean octal. Text without a leading number gives 0.
TEST(SkinValues, IntegerReadsLeadingDecimal) {
  struct Case {
    const wchar_t* text;
    int expected;
  };
  const Case kCases[] = {
      {L"35", 35}, {L"  42", 42}, {L"-7", -7},  {L"+9", 9},  {L"12px", 12}, {L"3.9", 3},
      {L"x5", 0},  {L"", 0},      {L"0x10", 0}, {L" -0", 0}, {L"007", 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
    EXPECT_EQ(UiLib::ParseInt(c.text), c.expected);
  }
}

// After each number one character is skipped, whatever it is. In "1,,2,3" the 1 is read and the
// first comma skipped. The next number then starts at the second comma, so it is 0 and that comma
// is skipped in turn, which leaves 2 and 3 for the right and bottom.
TEST(SkinValues, FourNumbersSkipOneCharacterAfterEach) {
  struct Case {
    const wchar_t* text;
    RECT expected;
  };
  const Case kCases[] = {
      {L"650,0,0,0", {650, 0, 0, 0}},
      {L"-1,-1,-1,-1", {-1, -1, -1, -1}},
      {L"7,12,19,24", {7, 12, 19, 24}},
      {L"1;2x3 4", {1, 2, 3, 4}},     // any separator, one character
      {L"1, 2, 3, 4", {1, 2, 3, 4}},  // blanks before a number are the number's own
      {L"1,,2,3", {1, 0, 2, 3}},      // the second comma is read as the second number
      {L"5,0,5", {5, 0, 5, 0}},       // missing numbers are 0
      {L"", {0, 0, 0, 0}},
      {L"10", {10, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
    RECT rc = UiLib::ParseRect(c.text);
    EXPECT_EQ(rc.left, c.expected.left);
    EXPECT_EQ(rc.top, c.expected.top);
    EXPECT_EQ(rc.right, c.expected.right);
    EXPECT_EQ(rc.bottom, c.expected.bottom);
  }
  // A size follows the same pattern with two numbers, width first.
  SIZE size = UiLib::ParseSize(L"680,410");
  EXPECT_EQ(size.cx, 680);
  EXPECT_EQ(size.cy, 410);
}

// Both prefixes may stand together, as in "#0xff5082bd". Digits are taken up to the first that is
// not hexadecimal and are not padded: "#ffffffzz" holds six digits and gives 0x00ffffff, with
// alpha 0.
TEST(SkinValues, ColourIsHexadecimalArgb) {
  struct Case {
    const wchar_t* text;
    DWORD argb;
    COLORREF gdi;
  };
  const Case kCases[] = {
      {L"0xff5082bd", 0xff5082bd, RGB(0x50, 0x82, 0xbd)},
      {L"#ff5082bd", 0xff5082bd, RGB(0x50, 0x82, 0xbd)},
      {L"#0xff5082bd", 0xff5082bd, RGB(0x50, 0x82, 0xbd)},
      {L"FF000000", 0xff000000, RGB(0, 0, 0)},
      {L"0x005082bd", 0x005082bd, RGB(0x50, 0x82, 0xbd)},  // alpha 00: the plain colour too
      {L"#ffffffzz", 0xffffff, RGB(0xff, 0xff, 0xff)},
      {L"", 0, RGB(0, 0, 0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
    EXPECT_EQ(UiLib::ParseColor(c.text), c.argb);
    // A COLORREF keeps red in its low byte, so the conversion swaps red and blue and drops the
    // alpha: 0xff5082bd becomes 0x00bd8250.
    EXPECT_EQ(UiLib::ToColorRef(UiLib::ParseColor(c.text)), c.gdi);
  }
}

// Pairs are read from left to right, and a malformed one ends the reading without undoing the
// earlier ones. When no file value was read, the whole text becomes the file name, even if a dest
// was found in it.
TEST(SkinValues, ImageDescriptions) {
  struct Case {
    const char* name;
    const wchar_t* text;
    const wchar_t* file;
    // Tells a dest that was read from one that is absent or broken off, as the rectangle stays all
    // zero in the latter cases.
    bool hasDest;
    RECT dest;
    RECT corner;
  };
  // clang-format off
  const Case kCases[] = {
      {"plain name", L"res\\bk.png", L"res\\bk.png", false, {}, {}},
      {"plain name with a blank", L"my bk.png", L"my bk.png", false, {}, {}},
      {"file and dest", L"file='RES/btn_close_nor.png' dest='7,12,19,24'",
       L"RES/btn_close_nor.png", true, {7, 12, 19, 24}, {}},
      {"trailing blank parses fully", L"file='RES/btn_close_hov.png' dest='6,8,24,26' ",
       L"RES/btn_close_hov.png", true, {6, 8, 24, 26}, {}},
      {"corner", L"file='res\\progress_bar.png' corner='5,0,5,0' ",
       L"res\\progress_bar.png", false, {}, {5, 0, 5, 0}},
      {"blanks around key and after =", L"  file = 'a.png' dest= '1,2,3,4'",
       L"a.png", true, {1, 2, 3, 4}, {}},
      {"stops at a pair without quotes, keeps what was read", L"file='a.png' dest=1,2,3,4",
       L"a.png", false, {}, {}},
      {"two blanks between pairs", L"file='a.png'  dest='1,2,3,4'",
       L"a.png", true, {1, 2, 3, 4}, {}},
      {"no blank between pairs stops", L"file='a.png'dest='1,2,3,4'",
       L"a.png", false, {}, {}},
      {"unterminated value stops", L"file='a.png' dest='1,2",
       L"a.png", false, {}, {}},
      {"unknown keys are skipped", L"file='a.png' fade='100' dest='0,0,9,9'",
       L"a.png", true, {0, 0, 9, 9}, {}},
      {"no file pair: the whole text", L"dest='1,2,3,4'",
       L"dest='1,2,3,4'", true, {1, 2, 3, 4}, {}},
      {"empty value leaves the key unset", L"file='' dest='1,1,2,2'",
       L"file='' dest='1,1,2,2'", true, {1, 1, 2, 2}, {}},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ImageDescription d = UiLib::ParseImageDescription(c.text);
    EXPECT_EQ(d.file, c.file);
    EXPECT_EQ(d.hasDest, c.hasDest);
    EXPECT_TRUE(EqualRect(&d.dest, &c.dest));
    EXPECT_TRUE(EqualRect(&d.corner, &c.corner));
  }
}

}  // namespace
