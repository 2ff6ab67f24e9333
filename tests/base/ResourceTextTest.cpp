// The program's texts read back from the string tables that carry them: this test program's own
// (which it gets by linking base alone) and the shipped exe's.
#include "base/ResourceText.h"

#include <gtest/gtest.h>

#include "base/UniqueHandle.h"
#include "tests/support/TestFiles.h"

namespace {

struct TextCase {
  UINT id;
  const wchar_t* text;
};
// Texts that show what the resource compiler must keep: CJK and full-width characters, printf
// fields, a text longer than any fixed buffer the program once read into.
const TextCase kTexts[] = {
    {IDS_FINISHED_TIP, L"您的游戏盒子已经更新到最新版本!"},
    {IDS_SKIN_FAILED, L"初始化界面资源失败！"},
    {IDS_FAILED_FIRST_LINE, L"文件释放失败,请关闭%s后再重新运行."},
    {IDS_RESOURCE_MISSING, L"安装失败,资源缺失! %d"},
    {IDS_LOCK_TAKEN, L"更新程序无法运行: 另一个程序占用了它的锁 %s。请关闭那个程序后再重新运行。"},
};

TEST(ResourceText, ReadsEachTextAsThePlayerReadsIt) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ResourceText(c.id), c.text);
  }
  EXPECT_EQ(ResourceText(199), L"") << "an id the table does not hold";
}

TEST(ResourceText, FillsTheTextsField) {
  EXPECT_EQ(ResourceText(IDS_LOG_PATH, L"C:\\游戏\\tmp\\update.log"),
            L"详细信息见日志: C:\\游戏\\tmp\\update.log");
  EXPECT_EQ(ResourceText(IDS_CAUSE_DISK_FULL, L"x"), ResourceText(IDS_CAUSE_DISK_FULL));
}

// The shipped exe, read as a data file: its configuration strings and its texts.
TEST(ResourceText, ReadsTheShippedExe) {
  const UniqueModule exe(LoadLibraryExW(testfiles::BinFile(L"KivaroUpdater.exe").c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(exe) << GetLastError();
  const TextCase kExeTexts[] = {
      {IDS_PRODUCT_KEY, L"CdyxrmKuyfkyt#!$jfbxjm"},
      {IDS_CLIENT_EXE, L"Kivaro.exe"},
      {IDS_PACKAGE_SOURCE, L""},
      {IDS_FAILED_CAPTION, L"错误"},
      {IDS_LOG_PATH, L"详细信息见日志: %s"},
  };
  for (const TextCase& c : kExeTexts) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ResourceText(c.id, exe.get()), c.text);
  }
}

}  // namespace
