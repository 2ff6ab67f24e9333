// The unpacking into staging against what someone else put there: a link or a file or folder of
// their own where a folder of an entry, a file of an entry or staging itself goes. Each is
// refused with its path, nothing is written through it, and what it leads to stays as it was.
#include "install/zip/UnpackFolders.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/HeldFile.h"
#include "install/apply/SwapTransaction.h"
#include "install/zip/ParallelUnzip.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

using namespace extraction_test;
using namespace testfiles;
using namespace zipfixture;

namespace {

using Files = std::map<std::wstring, std::string>;

// Every file below `root` with its bytes.
Files ReadTree(const std::wstring& root) {
  Files files;
  for (const std::wstring& name : ListTree(root)) {
    std::string bytes;
    if (!name.empty() && name.back() != L'\\' && ReadWholeFile(root + name, bytes)) {
      files[name] = bytes;
    }
  }
  return files;
}

enum class Planted { kLinkToFolder, kLinkToFile, kFolder, kFile };

struct PlantCase {
  const char* name;
  const wchar_t* at;  // below staging
  Planted what;
  DWORD error;  // of the refused entry
};

const PlantCase kPlants[] = {
    {"a link in the place of an entry's folder", L"data", Planted::kLinkToFolder, kErrorLinkInPath},
    {"a link in the place of an entry's file", L"b.txt", Planted::kLinkToFile, kErrorLinkInPath},
    {"a folder this run did not make", L"data", Planted::kFolder, ERROR_ALREADY_EXISTS},
    {"a file this run did not write", L"b.txt", Planted::kFile, ERROR_ALREADY_EXISTS},
};

// Plants `what` at `at`, as someone else would; a link leads into `outside`.
bool Plant(Planted what, const std::wstring& at, const std::wstring& outside) {
  switch (what) {
    case Planted::kLinkToFolder:
      return MakeHostLink(at, outside);
    case Planted::kLinkToFile:
      return MakeHostLink(at, outside + L"victim.txt");
    case Planted::kFolder:
      return CreateDirectoryW(at.c_str(), nullptr) != FALSE;
    case Planted::kFile:
      return WriteWholeFile(at, "theirs");
  }
  return false;
}

struct Staging {
  TempFolder root;
  std::wstring install = root.slashed() + L"Kivaro";
  std::wstring outside = root.slashed() + L"outside\\";
  CSwapTransaction update{install};
};

TEST(UnpackFolders, NothingIsWrittenThroughWhatSomeoneElsePlantedInStaging) {
  ZipBuilder zip;
  zip.AddDirectory("data/").Add("data/a.txt", "new a").Add("b.txt", "new b");
  const std::string package = zip.Bytes();
  for (const PlantCase& c : kPlants) {
    SCOPED_TRACE(c.name);
    Staging s;
    ASSERT_TRUE(CreateDirectoryW(s.outside.c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(s.outside + L"victim.txt", "theirs"));
    ASSERT_TRUE(s.update.BeginStaging());
    const std::wstring staging = s.update.stagingDir();
    const std::wstring at = staging + c.at;
    ASSERT_TRUE(Plant(c.what, at, s.outside));
    UniqueFile held;
    ASSERT_TRUE(s.update.HoldStaging(held));
    CUnpackFolders folders(std::move(held), staging);
    RecordingSink sink;
    EXPECT_EQ(UnzipAllInParallel(ZipSource(package.data(), package.size()), folders, &sink, 1), 0u);
    // The entry that meets the planted name is refused; the others are written.
    bool refused = false;
    for (const ProgressStep& step : sink.steps) {
      if (step.result != 0) {
        refused = true;
        EXPECT_EQ(step.result, 512u);
        EXPECT_EQ(Utf8(step.entryPath), Utf8(at)) << "the path in the way is named";
      }
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(ReadTree(s.outside), (Files{{L"victim.txt", "theirs"}})) << "nothing outside";
    if (c.what == Planted::kFile) {
      std::string bytes;
      EXPECT_TRUE(ReadWholeFile(at, bytes));
      EXPECT_EQ(bytes, "theirs");
    }
    if (c.what == Planted::kFolder) {
      EXPECT_TRUE(ListTree(at + L"\\").empty());
    }
    RemoveHostTree(s.root.path());
  }
}

// The refused entry's Win32 error tells a link from anything else in the way.
TEST(UnpackFolders, TheRefusalTellsALinkFromAnythingElse) {
  ZipBuilder zip;
  zip.Add("data/a.txt", "new a").Add("b.txt", "new b");
  const std::string package = zip.Bytes();
  for (const PlantCase& c : kPlants) {
    SCOPED_TRACE(c.name);
    Staging s;
    ASSERT_TRUE(CreateDirectoryW(s.outside.c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(s.outside + L"victim.txt", "theirs"));
    ASSERT_TRUE(s.update.BeginStaging());
    ASSERT_TRUE(Plant(c.what, s.update.stagingDir() + c.at, s.outside));
    UniqueFile held;
    ASSERT_TRUE(s.update.HoldStaging(held));
    CUnpackFolders folders(std::move(held), s.update.stagingDir());
    struct ErrorSink final : IUnzipProgressSink {
      DWORD error = 0;
      uint32_t OnExtractProgress(int, int, const std::wstring&, uint32_t result) override {
        if (result != 0) error = GetLastError();
        return result;
      }
    } sink;
    EXPECT_EQ(UnzipAllInParallel(ZipSource(package.data(), package.size()), folders, &sink, 1),
              512u);
    EXPECT_EQ(sink.error, c.error);
    EXPECT_EQ(ReadTree(s.outside), (Files{{L"victim.txt", "theirs"}}));
    RemoveHostTree(s.root.path());
  }
}

// Staging itself put back by someone else after it was made: a link, or a folder of theirs.
TEST(UnpackFolders, StagingThatIsNoLongerTheOneMadeIsNotHeld) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "another folder");
    Staging s;
    ASSERT_TRUE(CreateDirectoryW(s.outside.c_str(), nullptr));
    ASSERT_TRUE(s.update.BeginStaging());
    std::wstring staging = s.update.stagingDir();
    staging.pop_back();
    // Theirs is made first and moved in: a folder made anew in the same place could be given
    // the number the host just freed.
    const std::wstring theirs = s.root.slashed() + L"theirs";
    ASSERT_TRUE(CreateDirectoryW(theirs.c_str(), nullptr));
    ASSERT_TRUE(RemoveDirectoryW(staging.c_str()));
    ASSERT_TRUE(link ? MakeHostLink(staging, s.outside)
                     : MoveFileExW(theirs.c_str(), staging.c_str(), 0) != FALSE);
    UniqueFile held;
    EXPECT_FALSE(s.update.HoldStaging(held));
    EXPECT_FALSE(held);
    EXPECT_EQ(s.update.failure().error, link ? kErrorLinkInPath : ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Utf8(s.update.failure().file), Utf8(staging));
    EXPECT_TRUE(ListTree(s.outside).empty());
    RemoveHostTree(s.root.path());
  }
}

// A name given twice, the earlier one read-only: the later entry's file, named as it names it,
// is the one left, on one thread and on several.
TEST(UnpackFolders, ALaterEntryOfTheSameNameReplacesTheEarlierOne) {
  ZipBuilder zip;
  ZipEntryOptions readOnly;
  readOnly.externalAttributes = FILE_ATTRIBUTE_READONLY;
  zip.Add("data/a.txt", "earlier", readOnly).Add("b.txt", "b").Add("DATA/A.TXT", "later");
  const std::string package = zip.Bytes();
  for (const unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(workers);
    ScratchDirectory scratch;
    const std::wstring dest = scratch.path() + L"dest\\";
    RecordingSink sink;
    const ZipSource source(package.data(), package.size());
    EXPECT_EQ(workers == 0 ? UnzipAll(source, dest, &sink)
                           : UnzipAllInParallel(source, dest, &sink, workers),
              0u);
    EXPECT_EQ(ReadTree(dest), (Files{{L"b.txt", "b"}, {L"data\\A.TXT", "later"}}));
  }
}

}  // namespace
