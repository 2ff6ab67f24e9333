// The unchanged-file rule on the extraction workers: a real install directory read into its
// table, a real package unpacked beside it, and what reached staging. Only an installed regular
// file with the entry's bytes and attributes is left unwritten; everything else is written as
// before, damaged data included.
#include "install/zip/UnchangedEntries.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "install/zip/InstalledFileTable.h"
#include "install/zip/ParallelUnzip.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/ZipBuilder.h"

using namespace extraction_test;
using namespace testfiles;
using namespace zipfixture;

namespace {

using Files = std::map<std::wstring, std::string>;

const std::string kData = TextData(40000, 7);

struct Scene {
  ScratchDirectory scratch;
  std::wstring installed = scratch.path() + L"Kivaro\\";
  std::wstring staging = scratch.path() + L"staging\\";
};

struct RuleCase {
  const char* name;
  Files installed;                                 // laid out before the table is read
  std::function<void(ZipBuilder&)> package;        // the package's entries
  std::function<void(const Scene&)> afterReading;  // between the table and the unpacking
  Files staged;                                    // what staging must hold afterwards
  UnchangedCounts counts;
  uint32_t result = UnzipOk;
};

ZipEntryOptions ReadOnlyEntry() {
  ZipEntryOptions options;
  options.externalAttributes = 0x21;
  return options;
}

ZipEntryOptions StoredEntry() {
  ZipEntryOptions options;
  options.method = kStored;
  return options;
}

const RuleCase kCases[] = {
    {"the same bytes stay installed",
     {{L"data\\a.dat", kData}, {L"b.txt", "bb"}},
     [](ZipBuilder& zip) { zip.Add("data/a.dat", kData).Add("b.txt", "bb", StoredEntry()); },
     nullptr,
     {},
     {2, 0, 0, 0}},
    {"a name in another case is the same file",
     {{L"DATA\\A.DAT", kData}},
     [](ZipBuilder& zip) { zip.Add("data/a.dat", kData); },
     nullptr,
     {},
     {1, 0, 0, 0}},
    {"other bytes of the same size are written",
     {{L"a.dat", TextData(40000, 8)}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     nullptr,
     {{L"a.dat", kData}},
     {0, 1, 0, 40000}},
    {"other bytes of the same size and CRC are written",
     {{L"a.dat", CrcTwin(kData)}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     nullptr,
     {{L"a.dat", kData}},
     {0, 1, 0, 40000}},
    {"attributes the installed file lacks are written",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData, ReadOnlyEntry()); },
     nullptr,
     {{L"a.dat", kData}},
     {0, 1, 0, 40000}},
    {"a file missing is new, a folder in its place changed",
     {{L"b\\inside.txt", "x"}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData).Add("b", "file"); },
     nullptr,
     {{L"a.dat", kData}, {L"b", "file"}},
     {0, 1, 1, 40004}},
    {"a file changed since it was read is written",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     [](const Scene& s) { ASSERT_TRUE(WriteWholeFile(s.installed + L"a.dat", CrcTwin(kData))); },
     {{L"a.dat", kData}},
     {0, 1, 0, 40000}},
    {"a name given twice ends with its last entry",
     {{L"a.dat", kData}, {L"b.dat", kData}},
     [](ZipBuilder& zip) {
       zip.Add("a.dat", kData).Add("a.dat", "later").Add("b.dat", "earlier").Add("b.dat", kData);
     },
     nullptr,
     {{L"a.dat", "later"}, {L"b.dat", kData}},
     {1, 3, 0, 40012}},
    {"damaged data is never taken for the installed file",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) {
       ZipEntryOptions damaged;
       damaged.damage = Damage::BadBlock;
       zip.Add("a.dat", kData, damaged);
     },
     nullptr,
     {{L"a.dat", "<any>"}},
     {0, 0, 0, 0},
     UnzipInflateFailed},
};

Files StagedFiles(const std::wstring& staging) {
  Files files;
  for (const std::wstring& path : ListTree(staging)) {
    if (path.back() != L'\\') files[path] = WholeFile(staging + path);
  }
  return files;
}

uint32_t Crc(const std::string& bytes) {
  return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

TEST(UnchangedEntries, OnlyWhatDiffersIsUnpacked) {
  ASSERT_EQ(Crc(CrcTwin(kData)), Crc(kData));
  ASSERT_NE(CrcTwin(kData), kData);
  // With the table read whole, and with a table that stopped before its first file.
  for (const bool whole : {true, false})
    for (const RuleCase& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (whole ? "" : ", each file judged on its own"));
      Scene s;
      for (const auto& [path, bytes] : c.installed) {
        const std::wstring full = s.installed + path;
        ASSERT_TRUE(CreateDirectoryChain(full.substr(0, full.find_last_of(L'\\'))));
        ASSERT_TRUE(WriteWholeFile(full, bytes));
      }
      ZipBuilder zip;
      c.package(zip);
      const std::string archive = zip.Bytes();
      CInstalledFileTable table(s.installed, L".kvupdate");
      if (whole) table.Read();
      table.Finish();
      if (c.afterReading) c.afterReading(s);
      CUnchangedEntries rule(table);
      RecordingSink sink;
      EXPECT_EQ(
          UnzipAllInParallel(ZipSource(archive.data(), archive.size()), s.staging, &sink, 4, &rule),
          c.result);
      Files staged = StagedFiles(s.staging);
      for (auto& [path, bytes] : staged) {
        const auto expected = c.staged.find(path);
        if (expected != c.staged.end() && expected->second == "<any>") bytes = "<any>";
      }
      EXPECT_EQ(staged, c.staged);
      const UnchangedCounts counts = rule.counts();
      EXPECT_EQ(counts.unchanged, c.counts.unchanged);
      EXPECT_EQ(counts.changed, c.counts.changed);
      EXPECT_EQ(counts.added, c.counts.added);
      EXPECT_EQ(counts.bytesWritten, c.counts.bytesWritten);
    }
}

// A link is never an unchanged file, even to a file of the entry's very bytes: neither one
// the table found nor one that took a file's place after the table was read.
TEST(UnchangedEntries, ALinkIsWrittenOver) {
  for (const bool afterReading : {false, true}) {
    SCOPED_TRACE(afterReading ? "the link came after the table" : "the table found the link");
    Scene s;
    ASSERT_TRUE(CreateDirectoryChain(s.installed.substr(0, s.installed.size() - 1)));
    const std::wstring target = s.scratch.path() + L"target.dat";
    const std::wstring link = s.installed + L"a.dat";
    ASSERT_TRUE(WriteWholeFile(target, kData));
    if (!afterReading) {
      if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), 0)) {
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
      }
    } else {
      ASSERT_TRUE(WriteWholeFile(link, kData));
    }
    CInstalledFileTable table(s.installed, L".kvupdate");
    table.Read();
    if (afterReading) {
      ASSERT_TRUE(DeleteFileW(link.c_str()));
      if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), 0)) {
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
      }
    }
    ZipBuilder zip;
    zip.Add("a.dat", kData);
    const std::string archive = zip.Bytes();
    CUnchangedEntries rule(table);
    RecordingSink sink;
    EXPECT_EQ(
        UnzipAllInParallel(ZipSource(archive.data(), archive.size()), s.staging, &sink, 4, &rule),
        UnzipOk);
    EXPECT_EQ(StagedFiles(s.staging), (Files{{L"a.dat", kData}}));
    EXPECT_EQ(rule.counts().unchanged, 0u);
  }
}

// The table holds the regular files of the installed version: the reserved folder of an update
// is none of them, nor is anything a link leads to.
TEST(InstalledFileTable, ReadsTheInstalledVersionAlone) {
  Scene s;
  ASSERT_TRUE(CreateDirectoryChain(s.installed + L".kvupdate\\old"));
  ASSERT_TRUE(CreateDirectoryChain(s.installed + L"sub"));
  ASSERT_TRUE(WriteWholeFile(s.installed + L".kvupdate\\old\\a.dat", "backup"));
  ASSERT_TRUE(WriteWholeFile(s.installed + L"sub\\a.dat", kData));
  ASSERT_TRUE(WriteWholeFile(s.installed + L"empty", ""));
  CInstalledFileTable table(s.installed.substr(0, s.installed.size() - 1), L".kvupdate");
  table.Read();
  EXPECT_TRUE(table.complete());
  EXPECT_EQ(table.files(), 2u);
  EXPECT_EQ(table.bytesRead(), kData.size());
  EXPECT_EQ(table.Find(L".kvupdate\\old\\a.dat"), nullptr);
  const InstalledFileRecord* record = table.Find(L"SUB/A.dat");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, kData.size());
  EXPECT_EQ(record->crc, Crc(kData));
  ASSERT_NE(table.Find(L"empty"), nullptr);
  EXPECT_EQ(table.Find(L"empty")->size, 0u);
}

}  // namespace
