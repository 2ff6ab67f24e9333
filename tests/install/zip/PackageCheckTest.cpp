#include "install/zip/PackageCheck.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/apply/SwapTransaction.h"
#include "install/zip/Unzip.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/ToolPackages.h"
#include "tests/support/ZipBuilder.h"

using namespace zipfixture;

namespace {

const std::wstring kDestination = L"C:\\Games\\Kivaro\\.kvupdate\\new\\";

ZipEntryOptions With(const std::function<void(ZipEntryOptions&)>& set) {
  ZipEntryOptions options;
  set(options);
  return options;
}

ZipBuilder Reference() {
  ZipBuilder zip;
  zip.AddDirectory("data/");
  zip.Add("version.txt", "1.1\r\n");
  zip.Add("data/news.txt", TextData(20000));
  zip.Add("data/art.bin", RandomData(5000), With([](auto& o) { o.method = kStored; }));
  return zip;
}

PackageVerdict Check(const std::string& bytes) {
  return CheckPackage(ZipSource(bytes.data(), bytes.size()), kDestination, kUpdateFolderName);
}

struct CheckCase {
  const char* name;
  std::function<std::string()> package;
  PackageFault fault;
  int32_t entry;
};

std::string WithEntry(const std::string& name, const ZipEntryOptions& options = {}) {
  return Reference().Add(name, "x", options).Bytes();
}

const CheckCase kCheckCases[] = {
    {"whole", [] { return Reference().Bytes(); }, PackageFault::kNone, -1},
    {"no entries", [] { return ZipBuilder().Bytes(); }, PackageFault::kNone, -1},
    {"a stub in front", [] { return "MZ stub " + Reference().Bytes(); }, PackageFault::kNone,
     -1},
    {"not a zip", [] { return std::string("<html>502</html>"); }, PackageFault::kNoEndRecord,
     -1},
    {"end record cut off",
     [] {
       const std::string bytes = Reference().Bytes();
       return bytes.substr(0, bytes.size() - 10);
     },
     PackageFault::kNoEndRecord, -1},
    {"end record counts fewer entries", [] { return Reference().RecordEntries(2).Bytes(); },
     PackageFault::kCountMismatch, -1},
    {"end record counts more entries", [] { return Reference().RecordEntries(9).Bytes(); },
     PackageFault::kCountMismatch, -1},
    {"damaged central record",
     [] { return WithEntry("z.txt", With([](auto& o) { o.brokenCentralRecord = true; })); },
     PackageFault::kBrokenDirectory, 4},
    {"two entries share a data range",
     [] { return WithEntry("data/copy.txt", With([](auto& o) { o.sharesDataOf = 2; })); },
     PackageFault::kOverlap, 4},
    {"Deflate64", [] { return WithEntry("z.txt", With([](auto& o) { o.method = 9; })); },
     PackageFault::kMethod, 4},
    {"BZip2", [] { return WithEntry("z.txt", With([](auto& o) { o.method = 12; })); },
     PackageFault::kMethod, 4},
    {"encrypted", [] { return WithEntry("z.txt", With([](auto& o) { o.encrypted = true; })); },
     PackageFault::kEncrypted, 4},
    {"device name", [] { return WithEntry("data/aux.txt"); }, PackageFault::kRefusedName,
     4},
    {"dots and spaces", [] { return WithEntry(".. \\x.txt"); }, PackageFault::kRefusedName,
     4},
    {"climbs to nothing", [] { return WithEntry("../../"); }, PackageFault::kRefusedName,
     4},
    {"the reserved folder", [] { return WithEntry(".kvupdate/journal"); },
     PackageFault::kRefusedName, 4},
    {"the reserved folder as Windows resolves it", [] { return WithEntry("./.KvUpdate. /x"); },
     PackageFault::kRefusedName, 4},
    {"the reserved folder behind a climb", [] { return WithEntry("../.kvupdate/new/x"); },
     PackageFault::kRefusedName, 4},
    {"a longer name that only begins like it", [] { return WithEntry(".kvupdate2/x"); },
     PackageFault::kNone, -1},
    {"too long for the staging folder",
     [] { return WithEntry(std::string(260 - kDestination.size(), 'n')); },
     PackageFault::kRefusedName, 4},
    {"just short enough", [] { return WithEntry(std::string(259 - kDestination.size(), 'n')); },
     PackageFault::kNone, -1},
};

TEST(CheckPackage, Table) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    const PackageVerdict verdict = Check(c.package());
    EXPECT_EQ(verdict.fault, c.fault);
    EXPECT_EQ(verdict.cause,
              c.fault == PackageFault::kNone ? FailureCause::kNone : FailureCause::kPackageDamaged);
    EXPECT_EQ(verdict.entry, c.entry);
  }
}

TEST(CheckPackage, CountsEntriesAndUnpackedBytes) {
  const PackageVerdict verdict = Check(Reference().Bytes());
  ASSERT_TRUE(verdict.whole());
  EXPECT_EQ(verdict.entries, 4u);
  EXPECT_EQ(verdict.unpackedBytes, 5u + 20000u + 5000u);
}

// The same verdicts from a file by name and from an open handle.
TEST(CheckPackage, FileAndHandleSources) {
  extraction_test::ScratchDirectory scratch;
  const std::wstring whole = scratch.path() + L"whole.zip";
  const std::wstring bomb = scratch.path() + L"bomb.zip";
  ASSERT_TRUE(Reference().WriteTo(whole));
  ASSERT_TRUE(ZipBuilder(Reference())
                  .Add("data/copy.txt", "x", With([](auto& o) { o.sharesDataOf = 1; }))
                  .WriteTo(bomb));
  for (const auto& [path, fault] :
       {std::pair{whole, PackageFault::kNone}, std::pair{bomb, PackageFault::kOverlap}}) {
    EXPECT_EQ(CheckPackage(ZipSource(path), kDestination, kUpdateFolderName).fault, fault);
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_EQ(CheckPackage(ZipSource(file.get()), kDestination, kUpdateFolderName).fault, fault);
  }
  EXPECT_EQ(
      CheckPackage(ZipSource(scratch.path() + L"missing.zip"), kDestination, kUpdateFolderName)
          .fault,
      PackageFault::kUnreadable);
}

// Packages made by the real tools: Info-ZIP's zip and 7-Zip with deflate pass, 7-Zip's
// Deflate64 and BZip2 entries are refused before anything is unpacked.
TEST(CheckPackage, PackagesOfTheRealTools) {
  const struct {
    const wchar_t* name;
    PackageFault fault;
  } kTools[] = {{L"infozip", PackageFault::kNone},
                {L"7z-deflate", PackageFault::kNone},
                {L"python-zipfile", PackageFault::kNone},
                {L"7z-deflate64", PackageFault::kMethod},
                {L"7z-bzip2", PackageFault::kMethod}};
  for (const auto& tool : kTools) {
    SCOPED_TRACE(WideToAnsiString(tool.name));
    const std::wstring path = toolpackages::Package(tool.name);
    ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(CheckPackage(ZipSource(path), kDestination, kUpdateFolderName).fault, tool.fault);
    if (tool.fault != PackageFault::kNone) continue;
    // What passes unpacks to the very tree the tool was given.
    extraction_test::ScratchDirectory scratch;
    ASSERT_EQ(UnzipAll(ZipSource(path), scratch.path(), nullptr), 0u);
    const std::wstring tree = toolpackages::Tree(tool.name) + L"\\";
    EXPECT_EQ(testfiles::ListTree(scratch.path()), testfiles::ListTree(tree));
    for (const std::wstring& file : testfiles::ListTree(tree)) {
      if (file.back() == L'\\') continue;
      std::string made, unpacked;
      ASSERT_TRUE(testfiles::ReadWholeFile(tree + file, made));
      ASSERT_TRUE(testfiles::ReadWholeFile(scratch.path() + file, unpacked));
      EXPECT_EQ(unpacked, made) << WideToAnsiString(file);
    }
  }
}

}  // namespace
