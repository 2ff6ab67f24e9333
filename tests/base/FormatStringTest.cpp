// printf-style formatting into a narrow string, as the installer's failure texts use it.
#include "base/FormatString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatString, FillsStringsAndIntegers) {
  EXPECT_EQ(FormatString("%s (%d):[%s]", "Installer", 42, "x"), "Installer (42):[x]");
  EXPECT_EQ(FormatString("%d", -7), "-7");
}

TEST(FormatString, EmptyFormatGivesEmptyText) { EXPECT_EQ(FormatString(""), ""); }

TEST(FormatString, OutputPastTwiceTheFormatLengthComesOutWhole) {
  // "%s" is 2 bytes, so the first buffer holds 4; the path needs a second, exact pass.
  const std::string path(300, 'p');
  EXPECT_EQ(FormatString("%s", path.c_str()), path);
  // Exactly at the edge: 3 characters and the NUL fill the first buffer of 4.
  EXPECT_EQ(FormatString("%s", "abc"), "abc");
  EXPECT_EQ(FormatString("%s", "abcd"), "abcd");
}

TEST(FormatString, ChineseFailureTextWithPathAndNumber) {
  const std::string gbkPath = "C:\\\xD3\xCE\xCF\xB7";  // C:\游戏 in code page 936
  EXPECT_EQ(FormatString("\xCE\xC4\xBC\xFE %s %d", gbkPath.c_str(), 2),
            "\xCE\xC4\xBC\xFE C:\\\xD3\xCE\xCF\xB7 2");
}

}  // namespace
