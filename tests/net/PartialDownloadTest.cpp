// The record beside a partial download: what it keeps of the address, and what it refuses to
// take for a record.
#include "net/PartialDownload.h"

#include <gtest/gtest.h>

#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

namespace {

// A folder of the test's own, held, with the download file's name in it.
struct HeldDownload {
  testfiles::TempFolder dir{L"partial"};
  CHeldFile folder;
  std::wstring record = dir.path() + L"\\install.zip.resume";
  bool Hold() { return HoldFolder(dir.path(), folder) == 0; }
};

TEST(PartialDownload, RecordKeepsTheAddressWithoutItsSecrets) {
  HeldDownload held;
  ASSERT_TRUE(held.Hold());
  const PartialRecord record =
      MakePartialRecord(L"https://user:pw@cdn.example/\u6e38\u620f/pkg.zip?token=s#f", L"\"v1\"");
  EXPECT_EQ(record.url, L"https://cdn.example/\u6e38\u620f/pkg.zip");
  ASSERT_TRUE(WritePartialRecord(held.folder, L"install.zip", record));
  PartialRecord read;
  ASSERT_TRUE(ReadPartialRecord(held.folder, L"install.zip", read));
  EXPECT_EQ(read.url, record.url);
  EXPECT_EQ(read.validator, record.validator);
  ASSERT_TRUE(testfiles::WriteWholeFile(held.dir.path() + L"\\install.zip", "part"));
  EXPECT_TRUE(DeleteDownloadedFile(held.folder, L"install.zip"));
  EXPECT_EQ(testfiles::ListTree(held.dir.path()), std::vector<std::wstring>{});
}

TEST(PartialDownload, AnythingButAWholeRecordIsNone) {
  HeldDownload held;
  ASSERT_TRUE(held.Hold());
  const char* cases[] = {
      "",
      "url http://a/b\n",
      "url http://a/b\nvalidator \"v\"",
      "url http://a/b\nvalidator \n",
      "validator \"v\"\nurl http://a/b\n",
      "url http://a/b\nvalidator \"v\"\nmore\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(testfiles::WriteWholeFile(held.record, text));
    PartialRecord read;
    EXPECT_FALSE(ReadPartialRecord(held.folder, L"install.zip", read));
  }
  ASSERT_TRUE(testfiles::WriteWholeFile(held.record, std::string(9000, 'u')));
  PartialRecord read;
  EXPECT_FALSE(ReadPartialRecord(held.folder, L"install.zip", read)) << "longer than any record";
}

// A record or a download file planted as a link to a file elsewhere is neither read, written
// nor deleted through.
TEST(PartialDownload, RecordThatIsALinkIsNeverFollowed) {
  HeldDownload held;
  const std::wstring elsewhere = held.dir.path() + L"\\elsewhere.txt";
  const std::string planted = "url http://a/b\nvalidator \"v\"\n";
  ASSERT_TRUE(testfiles::WriteWholeFile(elsewhere, planted));
  if (!testfiles::MakeHostLink(held.record, elsewhere) ||
      !testfiles::MakeHostLink(held.dir.path() + L"\\install.zip", elsewhere)) {
    GTEST_SKIP() << "no host link can be made here";
  }
  ASSERT_TRUE(held.Hold());
  PartialRecord read;
  EXPECT_FALSE(ReadPartialRecord(held.folder, L"install.zip", read));
  EXPECT_FALSE(
      WritePartialRecord(held.folder, L"install.zip", MakePartialRecord(L"http://c/d", L"\"w\"")));
  EXPECT_FALSE(DeleteDownloadedFile(held.folder, L"install.zip"));
  EXPECT_EQ(testfiles::WholeFile(elsewhere), planted);
  testfiles::RemoveHostLink(held.record);
  testfiles::RemoveHostLink(held.dir.path() + L"\\install.zip");
}

}  // namespace
