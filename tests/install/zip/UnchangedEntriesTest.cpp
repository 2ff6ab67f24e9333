// The unchanged-file rule on the extraction workers: a real install directory read into its
// table, a real package unpacked beside it, and what reached staging. Only an installed regular
// file with the entry's bytes and attributes is left unwritten; everything else is written as
// before, damaged data included. With the package's manifest the installed file's SHA-256 must
// be the listed one, proved by the table while the file is still the one it read and hashed
// again otherwise; the check of staging against the manifest then takes those files as proved.
#include "install/zip/UnchangedEntries.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "install/delta/StagedRelease.h"
#include "install/trust/Sha256.h"
#include "install/zip/InstalledFileTable.h"
#include "install/zip/ParallelUnzip.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/HostLink.h"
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

ZipEntryOptions DamagedEntry() {
  ZipEntryOptions options;
  options.damage = Damage::BadBlock;
  return options;
}

std::string Sha256Of(const std::string& bytes) {
  CSha256 sha;
  EXPECT_TRUE(sha.Begin() && sha.Add(bytes.data(), bytes.size()));
  return sha.Finish();
}

// The manifest of a release of `files`.
ReleaseManifest ManifestOf(const Files& files) {
  ReleaseManifest manifest;
  for (const auto& [path, bytes] : files)
    manifest.files.push_back({path, bytes.size(), Sha256Of(bytes)});
  return manifest;
}

// Each file of `files` below the scene's install directory, last written a year ago (an
// installed version as players have it) unless `fresh`.
void LayOut(const Scene& s, const Files& files, bool fresh) {
  for (const auto& [path, bytes] : files) {
    const std::wstring full = s.installed + path;
    ASSERT_TRUE(CreateDirectoryChain(full.substr(0, full.find_last_of(L'\\'))));
    ASSERT_TRUE(WriteWholeFile(full, bytes));
    if (fresh) continue;
    UniqueFile file(
        CreateFileW(full.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks = {{now.dwLowDateTime, now.dwHighDateTime}};
    ticks.QuadPart -= 365ull * 24 * 3600 * 10000000;
    const FILETIME old = {ticks.LowPart, ticks.HighPart};
    ASSERT_TRUE(file && SetFileTime(file.get(), nullptr, nullptr, &old));
  }
}

void ExpectCounts(const UnchangedCounts& counts, const UnchangedCounts& expected) {
  EXPECT_EQ(counts.unchanged, expected.unchanged);
  EXPECT_EQ(counts.changed, expected.changed);
  EXPECT_EQ(counts.added, expected.added);
  EXPECT_EQ(counts.bytesWritten, expected.bytesWritten);
  EXPECT_EQ(counts.hashed, expected.hashed);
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
      LayOut(s, c.installed, true);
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
      ExpectCounts(rule.counts(), c.counts);
    }
}

struct DigestCase {
  const char* name;
  Files installed;                                 // laid out before the table is read
  std::function<void(ZipBuilder&)> package;        // the package's entries
  Files listed;                                    // what its manifest lists
  std::function<void(const Scene&)> afterReading;  // between the table and the unpacking
  Files staged;                                    // what staging must hold afterwards
  UnchangedCounts counts;                          // with the table read whole
  uint64_t hashedUnread;  // installed files hashed when the table read none
  bool fresh = false;     // the installed files written right before the table is read
};

const DigestCase kDigestCases[] = {
    {"the listed SHA-256 keeps the files, their entries never inflated",
     {{L"data\\a.dat", kData}, {L"b.txt", "bb"}},
     [](ZipBuilder& zip) {
       zip.Add("data/a.dat", kData, DamagedEntry()).Add("b.txt", "bb", StoredEntry());
     },
     {{L"data\\a.dat", kData}, {L"b.txt", "bb"}},
     nullptr,
     {},
     {2, 0, 0, 0, 0},
     2},
    {"other bytes of the same size and CRC are written",
     {{L"a.dat", CrcTwin(kData)}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     {{L"a.dat", kData}},
     nullptr,
     {{L"a.dat", kData}},
     {0, 1, 0, 40000, 0},
     1},
    {"a file written again after the table read it is hashed again",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     {{L"a.dat", kData}},
     [](const Scene& s) { ASSERT_TRUE(WriteWholeFile(s.installed + L"a.dat", CrcTwin(kData))); },
     {{L"a.dat", kData}},
     {0, 1, 0, 40000, 1},
     1},
    {"a file written again with the same bytes stays, hashed again",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     {{L"a.dat", kData}},
     [](const Scene& s) { ASSERT_TRUE(WriteWholeFile(s.installed + L"a.dat", kData)); },
     {},
     {1, 0, 0, 0, 1},
     1},
    {"a file written just before the table read it is hashed again",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     {{L"a.dat", kData}},
     nullptr,
     {},
     {1, 0, 0, 0, 1},
     1,
     true},
    {"an entry the manifest lists with other bytes is written",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     {{L"a.dat", CrcTwin(kData)}},
     nullptr,
     {{L"a.dat", kData}},
     {0, 1, 0, 40000, 0},
     1},
    {"an entry the manifest does not list is written",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData); },
     {},
     nullptr,
     {{L"a.dat", kData}},
     {0, 1, 0, 40000, 0},
     1},
    {"attributes the installed file lacks are written",
     {{L"a.dat", kData}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData, ReadOnlyEntry()); },
     {{L"a.dat", kData}},
     nullptr,
     {{L"a.dat", kData}},
     {0, 1, 0, 40000, 0},
     1},
    {"a file missing is new, a folder in its place changed",
     {{L"b\\inside.txt", "x"}},
     [](ZipBuilder& zip) { zip.Add("a.dat", kData).Add("b", "file"); },
     {{L"a.dat", kData}, {L"b", "file"}},
     nullptr,
     {{L"a.dat", kData}, {L"b", "file"}},
     {0, 1, 1, 40004, 0},
     0},
};

TEST(UnchangedEntries, TheManifestsDigestJudges) {
  for (const bool whole : {true, false})
    for (const DigestCase& c : kDigestCases) {
      SCOPED_TRACE(std::string(c.name) + (whole ? "" : ", each file judged on its own"));
      Scene s;
      LayOut(s, c.installed, c.fresh);
      ZipBuilder zip;
      c.package(zip);
      const std::string archive = zip.Bytes();
      const ReleaseManifest manifest = ManifestOf(c.listed);
      CInstalledFileTable table(s.installed, L".kvupdate");
      if (whole) table.Read();
      table.Finish();
      if (c.afterReading) c.afterReading(s);
      CUnchangedEntries rule(table, &manifest);
      RecordingSink sink;
      EXPECT_EQ(
          UnzipAllInParallel(ZipSource(archive.data(), archive.size()), s.staging, &sink, 4, &rule),
          UnzipOk);
      EXPECT_EQ(StagedFiles(s.staging), c.staged);
      UnchangedCounts expected = c.counts;
      if (!whole) expected.hashed = c.hashedUnread;
      ExpectCounts(rule.counts(), expected);
    }
}

// A link is never an unchanged file, even to a file of the entry's very bytes and the listed
// SHA-256: neither one the table found nor one that took a file's place after the table was
// read, by either rule. Under Wine a link is a host symbolic link, which lists as a file.
TEST(UnchangedEntries, ALinkIsWrittenOver) {
  const ReleaseManifest manifest = ManifestOf({{L"a.dat", kData}});
  for (const bool byDigest : {false, true})
    for (const bool afterReading : {false, true}) {
      SCOPED_TRACE(std::string(byDigest ? "by the manifest's digest" : "by the bytes") +
                   (afterReading ? ", the link came after the table" : ", the table found it"));
      Scene s;
      LayOut(s, {{L"a.dat", kData}}, false);
      const std::wstring target = s.scratch.path() + L"target.dat";
      const std::wstring link = s.installed + L"a.dat";
      ASSERT_TRUE(WriteWholeFile(target, kData));
      const auto plant = [&] {
        ASSERT_TRUE(DeleteFileW(link.c_str()));
        ASSERT_TRUE(MakeHostLink(link, target));
      };
      if (!afterReading) plant();
      CInstalledFileTable table(s.installed, L".kvupdate");
      table.Read();
      table.Finish();
      if (afterReading) plant();
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      EXPECT_EQ(table.Find(L"a.dat") != nullptr, afterReading);
      ZipBuilder zip;
      zip.Add("a.dat", kData);
      const std::string archive = zip.Bytes();
      CUnchangedEntries rule(table, byDigest ? &manifest : nullptr);
      RecordingSink sink;
      EXPECT_EQ(
          UnzipAllInParallel(ZipSource(archive.data(), archive.size()), s.staging, &sink, 4, &rule),
          UnzipOk);
      EXPECT_EQ(StagedFiles(s.staging), (Files{{L"a.dat", kData}}));
      EXPECT_EQ(rule.counts().unchanged, 0u);
    }
}

// After the judging, the check of staging against the manifest takes a file kept by its digest
// as proved (it is not opened again: here it is held open by another, which would refuse a
// reading), and checks every listed file the judging never saw: by the table while it is still
// the file read, by its bytes once it changed, and never through a link.
TEST(UnchangedEntries, TheStagedCheckTakesTheJudgingsProof) {
  const std::string other = TextData(3000, 9);
  const Files release = {{L"kept.dat", kData}, {L"other.dat", other}, {L"changed.dat", "new"}};
  const ReleaseManifest manifest = ManifestOf(release);
  const struct {
    const char* name;
    std::function<void(const Scene&)> afterJudging;
    bool agrees;
    std::wstring mismatch;  // below the install directory, or below staging when `staged`
    bool staged = false;
  } cases[] = {
      {"as judged", nullptr, true, L""},
      {"a file the package does not carry holds other bytes",
       [&](const Scene& s) {
         ASSERT_TRUE(WriteWholeFile(s.installed + L"other.dat", CrcTwin(other)));
       },
       false, L"other.dat"},
      {"a file the package does not carry is a link to its bytes",
       [&](const Scene& s) {
         const std::wstring target = s.scratch.path() + L"other.dat";
         ASSERT_TRUE(WriteWholeFile(target, other));
         ASSERT_TRUE(DeleteFileW((s.installed + L"other.dat").c_str()));
         ASSERT_TRUE(MakeHostLink(s.installed + L"other.dat", target));
       },
       false, L"other.dat"},
      {"of two files that disagree the first listed is named",
       [&](const Scene& s) {
         ASSERT_TRUE(WriteWholeFile(s.staging + L"changed.dat", "NEW"));
         ASSERT_TRUE(WriteWholeFile(s.installed + L"other.dat", CrcTwin(other)));
       },
       false, L"changed.dat", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    LayOut(s, {{L"kept.dat", kData}, {L"other.dat", other}, {L"changed.dat", "old"}}, false);
    ZipBuilder zip;
    zip.Add("kept.dat", kData).Add("changed.dat", "new");
    const std::string archive = zip.Bytes();
    CInstalledFileTable table(s.installed, L".kvupdate");
    table.Read();
    table.Finish();
    CUnchangedEntries rule(table, &manifest);
    RecordingSink sink;
    ASSERT_EQ(
        UnzipAllInParallel(ZipSource(archive.data(), archive.size()), s.staging, &sink, 4, &rule),
        UnzipOk);
    ASSERT_EQ(StagedFiles(s.staging), (Files{{L"changed.dat", "new"}}));
    EXPECT_TRUE(rule.KeptByDigest(L"KEPT.dat"));
    EXPECT_FALSE(rule.KeptByDigest(L"other.dat"));
    if (c.afterJudging) c.afterJudging(s);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    UniqueFile holder(CreateFileW((s.installed + L"kept.dat").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    std::wstring mismatch;
    EXPECT_EQ(CheckStagedRelease(s.staging, s.installed, manifest, mismatch, &rule), c.agrees);
    EXPECT_EQ(mismatch,
              c.mismatch.empty() ? L"" : (c.staged ? s.staging : s.installed) + c.mismatch);
    // Without the judging every unchanged file is read again, and the held one cannot be.
    EXPECT_FALSE(CheckStagedRelease(s.staging, s.installed, manifest, mismatch));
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
  EXPECT_EQ(record->sha256, Sha256Of(kData));
  // Written a moment ago: its times cannot vouch for it.
  EXPECT_FALSE(record->stampHolds);
  ASSERT_NE(table.Find(L"empty"), nullptr);
  EXPECT_EQ(table.Find(L"empty")->size, 0u);
}

}  // namespace
