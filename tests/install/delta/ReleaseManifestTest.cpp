/*
 * Tests release manifests from three sides: parsing the JSON text, finding it in a zip package,
 * and comparing it with files on disk. Small helpers paste JSON together so that a test can spoil
 * one value at a time, and ZipBuilder packs that text into an archive in memory for the package
 * and gate tests. The disk tests write a staging and an install folder and check both against the
 * manifest parsed from kGood. The names, sizes and digests in kGood must therefore go on matching
 * the files that SetUp writes.
 */
#include "install/delta/ReleaseManifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "install/delta/ReleaseGate.h"
#include "install/delta/StagedRelease.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

using namespace zipfixture;

namespace {

// SetUp writes the single byte "x" into Kivaro.exe, and kGood lists that file with size 1 and this
// digest, so neither can change alone.
const std::string kDigestOfX = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
const std::string kDigestOfEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The size goes in without quotes and nothing is escaped, so a caller can pass -1 or a quoted
// number to get a wrong JSON value. A name holding a quote or a backslash would break the JSON
// itself.
std::string FileEntry(const std::string& name, const std::string& size,
                      const std::string& sha256 = kDigestOfX) {
  return "{\"name\":\"" + name + "\",\"size\":" + size + ",\"sha256\":\"" + sha256 + "\"}";
}

// Files and folders arrive as finished JSON items already joined by commas; an empty string leaves
// an empty array.
std::string Manifest(const std::string& version, const std::string& files,
                     const std::string& folders = "", const std::string& format = "1") {
  return "{\"format\":" + format + ",\"product\":\"Kivaro\",\"version\":\"" + version +
         "\",\"files\":[" + files + "],\"folders\":[" + folders + "]}";
}

// Globals of one source file are initialised in the order they are written, so this must stay
// below both digests, which it reads while it is built.
const std::string kGood = Manifest(
    "1.2.3", FileEntry("Kivaro.exe", "1") + "," + FileEntry("数据/空.txt", "0", kDigestOfEmpty),
    "\"数据\",\"日志\"");

TEST(ReleaseManifest, ReadsEveryFileAndFolder) {
  ReleaseManifest manifest;
  ASSERT_TRUE(ParseReleaseManifest(kGood, manifest));
  EXPECT_EQ(manifest.text, kGood);
  EXPECT_EQ(manifest.product, "Kivaro");
  EXPECT_EQ(manifest.version, "1.2.3");
  EXPECT_EQ(manifest.versionNumbers, (std::vector<uint32_t>{1, 2, 3}));
  // The lines below read files[1], so a shorter list has to stop the test here.
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[1].name, L"数据\\空.txt");
  EXPECT_EQ(manifest.files[1].size, 0u);
  EXPECT_EQ(manifest.files[1].sha256, kDigestOfEmpty);
  EXPECT_EQ(manifest.folders, (std::vector<std::wstring>{L"数据", L"日志"}));
}

// Rows built on version 1.0 and the default format can be refused only for their file or folder
// list. 1234567890 would still fit into uint32_t, whose top is 4294967295, so that row pins a
// limit on digits and not on overflow. The last two rows show that names clash without regard to
// case, also between a file and a folder.
TEST(ReleaseManifest, RefusesWhatIsNoManifestOfOurs) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"format\":1,"},
      {"a comment", "// release\n" + kGood},
      {"another format", Manifest("1.0", FileEntry("a", "1"), "", "2")},
      {"a version with a letter", Manifest("1.2b", FileEntry("a", "1"))},
      {"an empty version", Manifest("", FileEntry("a", "1"))},
      {"an empty number", Manifest("1..2", FileEntry("a", "1"))},
      {"five numbers", Manifest("1.2.3.4.5", FileEntry("a", "1"))},
      {"a number of ten digits", Manifest("1234567890", FileEntry("a", "1"))},
      {"a name that climbs out", Manifest("1.0", FileEntry("../a", "1"))},
      {"a name that climbs out midway", Manifest("1.0", FileEntry("a/../../b", "1"))},
      {"a drive", Manifest("1.0", FileEntry("C:/a", "1"))},
      {"a device", Manifest("1.0", FileEntry("data/NUL.txt", "1"))},
      {"a folder's name for a file", Manifest("1.0", FileEntry("data/", "1"))},
      {"an empty name", Manifest("1.0", FileEntry("", "1"))},
      {"a negative size", Manifest("1.0", FileEntry("a", "-1"))},
      {"a size in quotes", Manifest("1.0", FileEntry("a", "\"1\""))},
      {"a digest in upper case", Manifest("1.0", FileEntry("a", "1", std::string(64, 'A')))},
      {"a short digest", Manifest("1.0", FileEntry("a", "1", std::string(63, 'a')))},
      {"names that differ only in case",
       Manifest("1.0", FileEntry("Data/A.txt", "1") + "," + FileEntry("data/a.TXT", "1"))},
      {"a folder named as a file", Manifest("1.0", FileEntry("a", "1"), "\"A\"")},
  };
  for (const auto& c : cases) {
    ReleaseManifest manifest;
    EXPECT_FALSE(ParseReleaseManifest(c.text, manifest)) << c.what;
  }
}

// Numbers missing at the end count as zero, so 1.2 equals 1.2.0 and lies below 1.2.0.1. Positions
// are compared as numbers, which puts 1.10 above 1.9, and the first difference decides: 2 beats
// 1.99.99.
TEST(ReleaseManifest, ComparesVersionsNumberByNumber) {
  const struct {
    std::vector<uint32_t> a, b;
    int order;
  } cases[] = {
      {{1, 2}, {1, 2, 0}, 0},  {{1, 10}, {1, 9}, 1},      {{2}, {1, 99, 99}, 1},
      {{1, 0, 1}, {1, 1}, -1}, {{1, 2, 0, 1}, {1, 2}, 1}, {{0}, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    const int order = CompareReleaseVersions(c.a, c.b);
    // Only the sign counts: the expression turns 5 into 1 and -3 into -1 and leaves 0, so the
    // function may return a difference of any size.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a.size() << " against " << c.b.size();
  }
}

PackageManifest ReadFrom(const ZipBuilder& zip, ReleaseManifest& manifest) {
  // ZipSource gets a bare pointer and a length, so the archive stays in a named string that lives
  // until the call has returned.
  const std::string bytes = zip.Bytes();
  return ReadPackageManifest(ZipSource(bytes.data(), bytes.size()), manifest);
}

// A package without the name at its top level is kAbsent, even when a folder inside holds it. Once
// the name turns up there in whatever letter case, it must be spelt exactly, come first, come once
// and hold a readable manifest, or the answer is kBroken.
TEST(ReleaseManifest, IsThePackagesFirstEntryAlone) {
  const std::string manifestText = Manifest("1.1", FileEntry("a.txt", "1"));
  ZipEntryOptions wrongCrc;
  wrongCrc.wrongCrc = true;
  const struct {
    const char* what;
    ZipBuilder zip;
    PackageManifest expected;
  } cases[] = {
      {"first", ZipBuilder().Add(kManifestEntryName, manifestText).Add("a.txt", "x"),
       PackageManifest::kRead},
      {"none", ZipBuilder().Add("a.txt", "x"), PackageManifest::kAbsent},
      {"an empty package", ZipBuilder(), PackageManifest::kAbsent},
      {"in a folder, a file like any other",
       ZipBuilder().Add("data/.kvupdate-manifest.json", "x").Add("a.txt", "x"),
       PackageManifest::kAbsent},
      {"second", ZipBuilder().Add("a.txt", "x").Add(kManifestEntryName, manifestText),
       PackageManifest::kBroken},
      {"twice",
       ZipBuilder()
           .Add(kManifestEntryName, manifestText)
           .Add("a.txt", "x")
           .Add(kManifestEntryName, manifestText),
       PackageManifest::kBroken},
      {"again in another case",
       ZipBuilder().Add(kManifestEntryName, manifestText).Add(".KVUPDATE-MANIFEST.JSON", "{}"),
       PackageManifest::kBroken},
      {"first in another case",
       ZipBuilder().Add(".Kvupdate-Manifest.json", manifestText).Add("a.txt", "x"),
       PackageManifest::kBroken},
      {"not a manifest", ZipBuilder().Add(kManifestEntryName, "[]").Add("a.txt", "x"),
       PackageManifest::kBroken},
      {"stored with a wrong CRC",
       ZipBuilder().Add(kManifestEntryName, manifestText, wrongCrc).Add("a.txt", "x"),
       PackageManifest::kBroken},
  };
  for (const auto& c : cases) {
    ReleaseManifest manifest;
    EXPECT_EQ(ReadFrom(c.zip, manifest), c.expected) << c.what;
    if (c.expected == PackageManifest::kRead) {
      EXPECT_EQ(manifest.text, manifestText) << c.what;
    }
  }
}

// 1.10 over 1.2 is taken, 1.2.0 over 1.2 counts as the same and is taken, 1.9 over 1.10 is
// refused. An installed text that is empty or cannot be parsed leaves nothing to compare with, so
// 0.1 passes. A package without a manifest is taken when keyed is false and refused when it is
// true.
TEST(ReleaseGate, TakesNoOlderRelease) {
  const struct {
    const char* what;
    std::string installed;
    const char* package;  // its version, or null for a package without a manifest
    bool keyed;
    ReleaseVerdict expected;
  } cases[] = {
      {"newer", Manifest("1.2", ""), "1.10", false, ReleaseVerdict::kTake},
      {"the same again", Manifest("1.2", ""), "1.2.0", true, ReleaseVerdict::kTake},
      {"older", Manifest("1.10", ""), "1.9", false, ReleaseVerdict::kOlder},
      {"older under a key", Manifest("2.0", ""), "1.9.9", true, ReleaseVerdict::kOlder},
      {"over no installed manifest", "", "0.1", true, ReleaseVerdict::kTake},
      {"over a damaged installed manifest", "{", "0.1", false, ReleaseVerdict::kTake},
      {"without a manifest", Manifest("1.2", ""), nullptr, false, ReleaseVerdict::kTake},
      {"without a manifest under a key", "", nullptr, true, ReleaseVerdict::kNoManifest},
  };
  for (const auto& c : cases) {
    ZipBuilder zip;
    // Has to be added before a.txt, since a manifest in second place makes the package broken.
    if (c.package != nullptr) zip.Add(kManifestEntryName, Manifest(c.package, ""));
    const std::string bytes = zip.Add("a.txt", "x").Bytes();
    ReleaseManifest manifest;
    // Starts as true so that the row without a manifest passes only if JudgeRelease sets it to
    // false.
    bool hasManifest = true;
    EXPECT_EQ(JudgeRelease(ZipSource(bytes.data(), bytes.size()), c.installed, c.keyed, manifest,
                           hasManifest),
              c.expected)
        << c.what;
    if (c.expected == ReleaseVerdict::kTake) {
      EXPECT_EQ(hasManifest, c.package != nullptr) << c.what;
    }
  }
  // A damaged manifest is not treated as a missing one: with keyed false the missing one is taken,
  // the damaged one refused.
  const std::string broken = ZipBuilder().Add(kManifestEntryName, "{}").Bytes();
  ReleaseManifest manifest;
  bool hasManifest = false;
  EXPECT_EQ(JudgeRelease(ZipSource(broken.data(), broken.size()), "", false, manifest, hasManifest),
            ReleaseVerdict::kBrokenManifest);
}

// Release 1.2.3 over an installed version: Kivaro.exe was unchanged and stays installed, the
// rest was staged.
class StagedReleaseTest : public ::testing::Test {
 protected:
  // NamesWhatDisagrees calls this again for each row, so both folders are emptied first. Together
  // they then hold what kGood lists: 数据 and its empty file staged, Kivaro.exe and 日志 installed.
  void SetUp() override {
    testfiles::RemoveTree(staging.path());
    testfiles::RemoveTree(install.path());
    ASSERT_TRUE(testfiles::CreateDirectoryChain(staging.slashed() + L"数据"));
    ASSERT_TRUE(testfiles::CreateDirectoryChain(install.slashed() + L"日志"));
    ASSERT_TRUE(testfiles::WriteWholeFile(install.slashed() + L"Kivaro.exe", "x"));
    ASSERT_TRUE(testfiles::WriteWholeFile(staging.slashed() + L"数据\\空.txt", ""));
    ASSERT_TRUE(testfiles::WriteWholeFile(staging.slashed() + L".kvupdate-manifest.json", kGood));
    ASSERT_TRUE(ParseReleaseManifest(kGood, manifest));
  }
  bool Check(std::wstring& mismatch) {
    return CheckStagedRelease(staging.path(), install.path(), manifest, mismatch);
  }
  testfiles::TempFolder staging{L"new"};
  testfiles::TempFolder install{L"Kivaro"};
  ReleaseManifest manifest;
};

TEST_F(StagedReleaseTest, AgreesWithTheManifestAndLeavesItOut) {
  // Not empty at the start, so the test also shows that agreement clears the string.
  std::wstring mismatch = L"unset";
  EXPECT_TRUE(Check(mismatch));
  EXPECT_EQ(mismatch, L"");
  // SetUp put .kvupdate-manifest.json into staging, and the tree expected after the check no
  // longer has it.
  EXPECT_EQ(testfiles::ListTree(staging.path()),
            (std::vector<std::wstring>{L"数据\\", L"数据\\空.txt"}));
}

TEST_F(StagedReleaseTest, NamesWhatDisagrees) {
  const std::wstring staged = staging.slashed();
  const std::wstring installed = install.slashed();
  // Kivaro.exe rewritten as "y" keeps its size of 1, so only the digest can tell, while the empty
  // file changes its size too. A folder staged as Kivaro.exe is reported although the good file is
  // still installed.
  const struct {
    const char* what;
    std::wstring file;  // written with "y", or a folder when it ends in a backslash
    std::wstring mismatch;
  } cases[] = {
      {"a staged file of other bytes", staged + L"数据\\空.txt", staged + L"数据\\空.txt"},
      {"an unchanged file of other bytes", installed + L"Kivaro.exe", installed + L"Kivaro.exe"},
      {"a staged file the manifest does not list", staged + L"数据\\extra.dll",
       staged + L"数据\\extra.dll"},
      {"a staged folder the manifest does not list", staged + L"插件\\", staged + L"插件"},
      {"a listed file staged as a folder", staged + L"Kivaro.exe\\", staged + L"Kivaro.exe"},
  };
  for (const auto& c : cases) {
    // Returns to the agreeing state, so that damage from the row before is not what gets reported.
    SetUp();
    ASSERT_TRUE(c.file.back() == L'\\'
                    ? testfiles::CreateDirectoryChain(c.file.substr(0, c.file.size() - 1))
                    : testfiles::WriteWholeFile(c.file, "y"));
    std::wstring mismatch;
    EXPECT_FALSE(Check(mismatch)) << c.what;
    EXPECT_EQ(testfiles::Utf8(mismatch), testfiles::Utf8(c.mismatch)) << c.what;
  }
  const struct {
    const char* what;
    std::wstring gone;
  } missing[] = {
      {"a listed file neither staged nor installed", installed + L"Kivaro.exe"},
      {"a listed folder neither staged nor installed", installed + L"日志"},
  };
  for (const auto& c : missing) {
    SetUp();
    // DeleteFileW fails on a folder and RemoveDirectoryW then takes it, which works because 日志 is
    // empty.
    ASSERT_TRUE(DeleteFileW(c.gone.c_str()) || RemoveDirectoryW(c.gone.c_str())) << c.what;
    std::wstring mismatch;
    EXPECT_FALSE(Check(mismatch)) << c.what;
    // The item is in neither folder, so the test leaves open under which one it is named and looks
    // only for the part below the install folder, such as Kivaro.exe.
    EXPECT_NE(mismatch.find(c.gone.substr(installed.size())), std::wstring::npos) << c.what;
  }
}

}  // namespace
