/*
 * Builds zip packages in memory or in a scratch folder, or takes ones made by real tools, and
 * compares what CheckPackage says of them with expected faults, causes, entry indexes and wording.
 * Reference gives the sound package that many cases start from; WithEntry appends one odd entry to
 * it, and Check judges the bytes against a fixed destination. Two of the tests also run UnzipAll
 * on the same package, so the verdict is held against what the extractor really leaves on disk.
 */
#include "install/zip/PackageCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/apply/SwapTransaction.h"
#include "install/zip/Unzip.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/ToolPackages.h"
#include "tests/support/ZipBuilder.h"

using namespace zipfixture;

namespace {

// Its length matters, not whether it exists: the name length cases subtract it from the path
// limit. These are 30 characters, so a name of 230 makes a path of 260 and is refused, while one
// of 229 makes 259 and passes.
const std::wstring kDestination = L"C:\\Games\\Kivaro\\.kvupdate\\new\\";

// Lets a case set just the fields it is about inside an Add call; the rest keep their defaults.
// The function is called before With returns, so lambdas that capture locals by reference are fine
// here.
ZipEntryOptions With(const std::function<void(ZipEntryOptions&)>& set) {
  ZipEntryOptions options;
  set(options);
  return options;
}

// The order of the entries is part of the contract: the folder is 0, version.txt 1, news.txt 2 and
// art.bin 3, so whatever a case appends is entry 4. Adding or moving an entry here shifts the
// indexes, the counts and the byte total expected further down.
ZipBuilder Reference() {
  ZipBuilder zip;
  zip.AddDirectory("data/");
  zip.Add("version.txt", "1.1\r\n");
  zip.Add("data/news.txt", TextData(20000));
  zip.Add("data/art.bin", RandomData(5000), With([](auto& o) { o.method = kStored; }));
  return zip;
}

// The source is given a pointer into the caller's string, which must live until the verdict is
// back. A temporary passed straight in does, as it lasts to the end of the full expression.
PackageVerdict Check(const std::string& bytes) {
  return CheckPackage(ZipSource(bytes.data(), bytes.size()), kDestination, kUpdateFolderName);
}

struct CheckCase {
  const char* name;
  // A function, not the bytes, so a package is built when its case runs, under that case's trace,
  // and not while the program starts.
  std::function<std::string()> package;
  PackageFault fault;
  // Zero-based position of the entry at fault, or -1 when the package passes or the fault belongs
  // to no single entry, such as a wrong count.
  int32_t entry;
};

std::string WithEntry(const std::string& name, const ZipEntryOptions& options = {}) {
  return Reference().Add(name, "x", options).Bytes();
}

// Several refusals stand beside a near miss that must pass. "./.KvUpdate. /x" loses its dot
// component, its case and its trailing dot and blank, and so is the reserved folder;
// ".kvupdate2/x" is another folder. The recorded counts 2 and 9 lie on either side of the real 4,
// so a check in one direction alone would not do.
const CheckCase kCheckCases[] = {
    {"whole", [] { return Reference().Bytes(); }, PackageFault::kNone, -1},
    {"no entries", [] { return ZipBuilder().Bytes(); }, PackageFault::kNone, -1},
    {"a stub in front", [] { return "MZ stub " + Reference().Bytes(); }, PackageFault::kNone, -1},
    {"not a zip", [] { return std::string("<html>502</html>"); }, PackageFault::kNoEndRecord, -1},
    {"end record cut off",
     [] {
       // An end record without a comment is 22 bytes long, so dropping 10 leaves its signature in
       // place but the record incomplete.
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
    {"device name", [] { return WithEntry("data/aux.txt"); }, PackageFault::kRefusedName, 4},
    {"dots and spaces", [] { return WithEntry(".. \\x.txt"); }, PackageFault::kRefusedName, 4},
    {"climbs to nothing", [] { return WithEntry("../../"); }, PackageFault::kRefusedName, 4},
    {"the reserved folder", [] { return WithEntry(".kvupdate/journal"); },
     PackageFault::kReservedName, 4},
    {"the reserved folder as Windows resolves it", [] { return WithEntry("./.KvUpdate. /x"); },
     PackageFault::kReservedName, 4},
    {"the reserved folder behind a climb", [] { return WithEntry("../.kvupdate/new/x"); },
     PackageFault::kReservedName, 4},
    {"a longer name that only begins like it", [] { return WithEntry(".kvupdate2/x"); },
     PackageFault::kNone, -1},
    {"too long for the staging folder",
     [] { return WithEntry(std::string(260 - kDestination.size(), 'n')); },
     PackageFault::kNameTooLong, 4},
    {"just short enough", [] { return WithEntry(std::string(259 - kDestination.size(), 'n')); },
     PackageFault::kNone, -1},
    {"zip64 end records with markers", [] { return Reference().Zip64EndRecords(true).Bytes(); },
     PackageFault::kNone, -1},
    {"zip64 end records with values", [] { return Reference().Zip64EndRecords(false).Bytes(); },
     PackageFault::kNone, -1},
    {"zip64 and the end record count apart",
     [] { return Reference().Zip64EndRecords(false).RecordEntries(3).Bytes(); },
     PackageFault::kEndRecordsDisagree, -1},
    {"a locator whose zip64 record is missing",
     [] {
       std::string bytes = Reference().Zip64EndRecords(true).Bytes();
       // Counted back from the end: the end record of 22 bytes, the zip64 locator of 20, then the
       // zip64 end record of 56. The index is the first byte of that record's signature, so the
       // locator still points to the right place but finds no record there.
       bytes[bytes.size() - 22 - 20 - 56] = 'X';
       return bytes;
     },
     PackageFault::kEndRecordsDisagree, -1},
};

TEST(CheckPackage, Table) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    const PackageVerdict verdict = Check(c.package());
    EXPECT_EQ(verdict.fault, c.fault);
    // The expected cause is derived from the fault through IsUnsupported, so this table does not
    // test that split on its own. RefusalsInWords states it outright for each of its cases.
    EXPECT_EQ(verdict.cause, c.fault == PackageFault::kNone ? FailureCause::kNone
                             : IsUnsupported(c.fault)       ? FailureCause::kPackageUnsupported
                                                            : FailureCause::kPackageDamaged);
    EXPECT_EQ(verdict.entry, c.entry);
  }
}

struct NameCase {
  const char* name;
  std::vector<std::string> names;  // files, but for those ending in '/' (jar's folders)
  PackageFault fault;
  // The later of two clashing entries is the one named: with "a.txt", "b.txt", "a.txt" it is 2,
  // not 0.
  int32_t entry;
};

// Folders may repeat, files may not, and a name may not be both. "a/b.txt" implies a folder "a",
// so a later file "A" clashes with it although no entry for the folder was written. "./" goes in
// as a folder and passes as the destination itself; "." goes in as a file and is refused, since no
// file name is left.
const NameCase kNameCases[] = {
    {"distinct", {"a.txt", "b/a.txt", "b/", "B/c.txt"}, PackageFault::kNone, -1},
    {"the same name twice", {"a.txt", "b.txt", "a.txt"}, PackageFault::kDuplicateName, 2},
    {"names apart only in case", {"Readme.txt", "README.TXT"}, PackageFault::kDuplicateName, 1},
    {"Chinese names apart only in case",
     {"说明/Readme.txt", "说明/readme.TXT"},
     PackageFault::kDuplicateName,
     1},
    {"a trailing dot", {"a.txt", "a.txt."}, PackageFault::kDuplicateName, 1},
    {"a trailing blank", {"a.txt", "a.txt "}, PackageFault::kDuplicateName, 1},
    {"a dot component", {"a/./b", "a/b"}, PackageFault::kDuplicateName, 1},
    {"a backslash", {"a/b", "a\\b"}, PackageFault::kDuplicateName, 1},
    {"a folder with a trailing dot", {"a/b", "a./b"}, PackageFault::kDuplicateName, 1},
    {"a file where a folder must be", {"a/b.txt", "A"}, PackageFault::kDuplicateName, 1},
    {"a folder where a file is", {"a", "a/b.txt"}, PackageFault::kDuplicateName, 1},
    {"jar's folder after its file", {"a", "a/"}, PackageFault::kDuplicateName, 1},
    {"one folder twice", {"a/", "A/", "a/b"}, PackageFault::kNone, -1},
    {"a file named like its folder", {"a/a"}, PackageFault::kNone, -1},
    {"a file named as the destination", {"./"}, PackageFault::kNone, -1},
    {"a file named as the destination", {"x", "."}, PackageFault::kRefusedName, 1},
};

// Names Windows would make one file of are refused before anything is staged: only the last
// copy would stay. Folders go in as jar writes them: no attributes, nothing in them.
TEST(CheckPackage, NamesThatMakeOneFile) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    ZipBuilder zip;
    for (const std::string& name : c.names) {
      const bool folder = name.back() == '/';
      zip.Add(name, folder ? "" : "x", With([&](auto& o) {
                // With the attributes zero, the slash at the end of the name is the only mark of a
                // folder.
                o.externalAttributes = 0;
                o.utf8Name = true;
                if (folder) o.method = kStored;
              }));
    }
    const PackageVerdict verdict = Check(zip.Bytes());
    EXPECT_EQ(verdict.fault, c.fault);
    EXPECT_EQ(verdict.entry, c.entry);
    // Entries are added in the order of the list, so the verdict's index also picks the expected
    // name. It is compared as stored, before any case folding or trimming.
    EXPECT_EQ(verdict.entryName, c.entry < 0 ? "" : c.names[c.entry]);
  }
}

// minizip looks for the end records in the last 65535 bytes alone, and takes a zip64 locator
// from anywhere there. The check reads the package the same way, or refuses it, so that what
// it judged is what is unpacked.
TEST(CheckPackage, JudgesTheDirectoryTheExtractorUnpacks) {
  // A two-entry package whose end record's comment carries a zip64 locator: it names the zip64
  // end record of another directory, of three other files, written in front of it.
  const auto twoDirectories = [] {
    return TwoDirectoryPackage(
        ZipBuilder().Add("a.txt", "a").Add("b.txt", "b"),
        ZipBuilder().Add("evil1.txt", "1").Add("evil2.txt", "2").Add("evil3.txt", "3"));
  };
  // The two comment cases sit on either side of the search limit. 65513 comment bytes and the 22
  // of the end record make 65535, and the record is still found; one byte more makes 65536, and
  // the extractor unpacks nothing. In the first case 3 files, not 2, show that the extractor
  // follows the locator to the other directory.
  const struct {
    const char* name;
    std::function<std::string()> package;
    PackageFault fault;
    size_t unpacked;  // the files minizip unpacks from it
  } kCases[] = {
      {"a locator in the comment names another directory", twoDirectories,
       PackageFault::kEndRecordsDisagree, 3},
      {"a locator's signature in the data that leads nowhere",
       [] {
         // Stored, so that the signature stands in the package byte for byte; compression could
         // hide it.
         return Reference()
             .Add("z.bin", "PK\x06\x07 no locator", With([](auto& o) { o.method = kStored; }))
             .Bytes();
       },
       PackageFault::kNone, 4},
      {"an end record's signature in the last four bytes",
       [] { return Reference().Bytes() + "PK\x05\x06"; }, PackageFault::kNoEndRecord, 0},
      {"a comment that leaves the end record 65535 bytes from the end",
       [] { return Reference().Comment(std::string(65513, 'c')).Bytes(); }, PackageFault::kNone, 3},
      {"a comment that leaves it 65536 bytes from the end",
       [] { return Reference().Comment(std::string(65514, 'c')).Bytes(); },
       PackageFault::kNoEndRecord, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.package();
    EXPECT_EQ(Check(bytes).fault, c.fault);
    // A fresh folder for each case, or files left by the one before would be counted too.
    extraction_test::ScratchDirectory scratch;
    (void)UnzipAll(ZipSource(bytes.data(), bytes.size()), scratch.path(), nullptr);
    size_t files = 0;
    for (const std::wstring& path : testfiles::ListTree(scratch.path())) {
      // ListTree ends folder names with a backslash. Without this test the "data" folder would
      // make the reference package count as 4 instead of 3.
      if (path.back() != L'\\') ++files;
    }
    EXPECT_EQ(files, c.unpacked);
  }
}

// The log's words for a refusal: the entry by index and stored name, and the reason.
TEST(CheckPackage, RefusalsInWords) {
  // The words are spelled out in full, so a change to the log's wording has to be made here as
  // well.
  const struct {
    const char* name;
    std::function<std::string()> package;
    const wchar_t* words;
    bool unsupported;
  } kCases[] = {
      {"Deflate64", [] { return WithEntry("z.txt", With([](auto& o) { o.method = 9; })); },
       L"entry 4 \"z.txt\": method Deflate64 (9)", true},
      {"a method of no name",
       [] { return WithEntry("z.txt", With([](auto& o) { o.method = 77; })); },
       L"entry 4 \"z.txt\": method unknown (77)", true},
      {"encrypted, a Chinese name",
       [] {
         return WithEntry("\xe8\xaf\xb4\xe6\x98\x8e.txt", With([](auto& o) {
                            o.encrypted = true;
                            o.utf8Name = true;
                          }));
       },
       L"entry 4 \"\u8bf4\u660e.txt\": encrypted", true},
      {"overlapping data",
       [] { return WithEntry("data/copy.txt", With([](auto& o) { o.sharesDataOf = 2; })); },
       L"entry 4 \"data/copy.txt\": overlapping data", false},
      {"unsafe name", [] { return WithEntry("data/aux.txt"); },
       L"entry 4 \"data/aux.txt\": unsafe name", false},
      {"duplicate name", [] { return WithEntry("VERSION.TXT"); },
       L"entry 4 \"VERSION.TXT\": duplicate name", false},
      {"no end record", [] { return std::string("<html>502</html>"); },
       L"no end record where the extractor looks for it", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const PackageVerdict verdict = Check(c.package());
    EXPECT_EQ(RefusalInWords(verdict), c.words);
    // The player is told apart a package made with what the updater does not read.
    EXPECT_EQ(verdict.cause,
              c.unsupported ? FailureCause::kPackageUnsupported : FailureCause::kPackageDamaged);
  }
}

TEST(CheckPackage, CountsEntriesAndUnpackedBytes) {
  const PackageVerdict verdict = Check(Reference().Bytes());
  ASSERT_TRUE(verdict.whole());
  // The folder entry counts too: "data/" and three files.
  EXPECT_EQ(verdict.entries, 4u);
  // Sizes after unpacking, in entry order: "1.1" with its line end is 5 bytes, then the text and
  // the random data.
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
    // Sharing for reading alone makes this open fail while anyone still has the file open for
    // writing, so it relies on WriteTo having closed it.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_EQ(CheckPackage(ZipSource(file.get()), kDestination, kUpdateFolderName).fault, fault);
  }
  // A file that cannot be opened has a fault of its own, apart from kNoEndRecord, which is for
  // bytes that were read but are no zip.
  EXPECT_EQ(
      CheckPackage(ZipSource(scratch.path() + L"missing.zip"), kDestination, kUpdateFolderName)
          .fault,
      PackageFault::kUnreadable);
}

// Packages made by the real tools: Info-ZIP's zip, 7-Zip with deflate, Python's zipfile and jar
// pass; 7-Zip's Deflate64 and BZip2 entries are refused before anything is unpacked.
TEST(CheckPackage, PackagesOfTheRealTools) {
  const struct {
    const wchar_t* name;
    PackageFault fault;
  } kTools[] = {{L"infozip", PackageFault::kNone},        {L"7z-deflate", PackageFault::kNone},
                {L"python-zipfile", PackageFault::kNone}, {L"jar", PackageFault::kNone},
                {L"7z-deflate64", PackageFault::kMethod}, {L"7z-bzip2", PackageFault::kMethod}};
  for (const auto& tool : kTools) {
    SCOPED_TRACE(WideToAnsiString(tool.name));
    const std::wstring path = toolpackages::Package(tool.name);
    // Without this a missing package would show up below as a wrong fault, kUnreadable, and hide
    // the real reason.
    ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(CheckPackage(ZipSource(path), kDestination, kUpdateFolderName).fault, tool.fault);
    if (tool.fault != PackageFault::kNone) continue;
    // What passes unpacks to the very tree the tool was given.
    extraction_test::ScratchDirectory scratch;
    ASSERT_EQ(UnzipAll(ZipSource(path), scratch.path(), nullptr), 0u);
    // The backslash is needed because file names are appended to this path directly.
    const std::wstring tree = toolpackages::Tree(tool.name) + L"\\";
    // Folders are in both lists, so a lost empty folder fails here too. A mismatch does not end
    // the test; a file that was not unpacked then stops it at the read below.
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
