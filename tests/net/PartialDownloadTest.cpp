// The record beside a partial download: what it keeps of the address, and what it refuses to
// take for a record.
#include "net/PartialDownload.h"

#include <gtest/gtest.h>

#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

namespace {

TEST(PartialDownload, RecordKeepsTheAddressWithoutItsSecrets) {
  testfiles::TempFolder dir(L"partial");
  const std::wstring file = dir.path() + L"\\install.zip";
  const PartialRecord record =
      MakePartialRecord(L"https://user:pw@cdn.example/\u6e38\u620f/pkg.zip?token=s#f", L"\"v1\"");
  EXPECT_EQ(record.url, L"https://cdn.example/\u6e38\u620f/pkg.zip");
  ASSERT_TRUE(WritePartialRecord(file, record));
  PartialRecord read;
  ASSERT_TRUE(ReadPartialRecord(file, read));
  EXPECT_EQ(read.url, record.url);
  EXPECT_EQ(read.validator, record.validator);
  EXPECT_TRUE(DeleteDownloadedFile(file));
  EXPECT_FALSE(testfiles::PathExists(PartialRecordPath(file)));
}

TEST(PartialDownload, AnythingButAWholeRecordIsNone) {
  testfiles::TempFolder dir(L"partial");
  const std::wstring file = dir.path() + L"\\install.zip";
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
    ASSERT_TRUE(testfiles::WriteWholeFile(PartialRecordPath(file), text));
    PartialRecord read;
    EXPECT_FALSE(ReadPartialRecord(file, read));
  }
  ASSERT_TRUE(testfiles::WriteWholeFile(PartialRecordPath(file), std::string(9000, 'u')));
  PartialRecord read;
  EXPECT_FALSE(ReadPartialRecord(file, read)) << "longer than any record";
}

// A record planted as a link to a file elsewhere is neither read nor written through.
TEST(PartialDownload, RecordThatIsALinkIsNeverFollowed) {
  testfiles::TempFolder dir(L"partial");
  const std::wstring file = dir.path() + L"\\install.zip";
  const std::wstring elsewhere = dir.path() + L"\\elsewhere.txt";
  ASSERT_TRUE(testfiles::WriteWholeFile(elsewhere, "url http://a/b\nvalidator \"v\"\n"));
  if (!testfiles::MakeHostLink(PartialRecordPath(file), elsewhere)) {
    GTEST_SKIP() << "no host link can be made here";
  }
  PartialRecord read;
  EXPECT_FALSE(ReadPartialRecord(file, read));
  EXPECT_FALSE(WritePartialRecord(file, MakePartialRecord(L"http://c/d", L"\"w\"")));
  EXPECT_EQ(testfiles::WholeFile(elsewhere), "url http://a/b\nvalidator \"v\"\n");
  testfiles::RemoveHostLink(PartialRecordPath(file));
}

}  // namespace
