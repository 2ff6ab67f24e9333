// The real updater where an update can only be applied whole or not at all: packages of the
// real zip tools, a disk that fills up, a DLL another program has loaded, and an updater ended
// from outside while it unpacks or swaps, followed by a second run of the same update. Each
// case compares the install directory byte for byte with the whole old or the whole new
// version.
#include <gtest/gtest.h>

#include <functional>

#include "base/TextEncoding.h"
#include "tests/fault/FaultCase.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToolPackages.h"

namespace fault {
namespace {

using zipfixture::ZipBuilder;
using zipfixture::ZipEntryOptions;

constexpr wchar_t kReserved[] = L".kvupdate";

// ---- Packages of the real tools ----

// Serves the tool's package as it was made; `installs`: its tree lands over version 1.0.
void ServeToolPackage(Scene& s, const wchar_t* name, bool installs) {
  std::string bytes;
  ASSERT_TRUE(testfiles::ReadWholeFile(toolpackages::Package(name), bytes))
      << testfiles::Utf8(name);
  s.url = s.Serve(bytes);
  if (installs) {
    s.ExpectUpdated(ReadFiles(toolpackages::Tree(name)));
  } else {
    s.keptPackage = bytes;
  }
}

const FaultCase kToolCases[] = {
    // Info-ZIP's zip on Linux stores 文档/更新说明.txt as UTF-8 without the flag: it lands under
    // its own name, not as the code page's reading of its bytes.
    {"InfoZipPackageWithChineseNames", [](Scene& s) { ServeToolPackage(s, L"infozip", true); },
     Outcome::kFinished},
    {"SevenZipDeflatePackage", [](Scene& s) { ServeToolPackage(s, L"7z-deflate", true); },
     Outcome::kFinished},
    {"PythonZipfilePackage", [](Scene& s) { ServeToolPackage(s, L"python-zipfile", true); },
     Outcome::kFinished},
    // jar's folders carry no attributes: a zero-length entry whose name ends in '/' is a folder.
    {"JarPackage", [](Scene& s) { ServeToolPackage(s, L"jar", true); }, Outcome::kFinished},
    // Methods the updater does not read: to the player, a package made the wrong way, not a
    // damaged one.
    {"SevenZipDeflate64Package", [](Scene& s) { ServeToolPackage(s, L"7z-deflate64", false); },
     Outcome::kFailure, FailureCause::kPackageUnsupported},
    {"SevenZipBzip2Package", [](Scene& s) { ServeToolPackage(s, L"7z-bzip2", false); },
     Outcome::kFailure, FailureCause::kPackageUnsupported},
};

class ToolPackages : public testing::TestWithParam<FaultCase> {};

TEST_P(ToolPackages, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(AllOrNothing, ToolPackages, testing::ValuesIn(kToolCases));

// ---- A DLL loaded by another program ----

// An installed DLL that another process has loaded can be renamed: it moves aside, the new one
// takes its place, and the update is applied. The old one stays in the reserved folder only
// for as long as it cannot be deleted, marked for deletion at the next restart.
TEST(AllOrNothing, LoadedLibraryIsReplaced) {
  std::string image;
  ASSERT_TRUE(testfiles::ReadWholeFile(testfiles::BinDirectory() + L"\\KivaroDaemon.exe", image));
  const std::string newImage = image + "version 1.1";
  UpdaterProcess holder;
  RunCase({"LoadedLibraryIsReplaced",
           [&](Scene& s) {
             s.oldFiles[L"bin\\game.dll"] = image;
             ZipBuilder zip;
             AddReferenceEntries(zip);
             zip.Add("bin/game.dll", newImage);
             s.url = s.Serve(zip.Bytes());
             s.ExpectUpdated(Overlaid(NewVersion(), {{L"bin\\game.dll", newImage}}));
             s.uncheckedFolders.push_back(kReserved);
             s.afterLayout = [&](Scene& scene) {
               const std::wstring marker = scene.box.Path(L"cwd\\held");
               ASSERT_TRUE(
                   holder.Start(testfiles::BinDirectory() + L"\\fault_library_holder.exe",
                                L"\"" + scene.installDir + L"\\bin\\game.dll\" \"" + marker + L"\"",
                                scene.box.WorkDir()));
               ASSERT_TRUE(WaitFor([&] { return testfiles::PathExists(marker); }, 10000))
                   << "the holder did not load the DLL";
               ASSERT_TRUE(DeleteFileW(marker.c_str()));
             };
           },
           Outcome::kFinished});
  EXPECT_TRUE(holder.Running()) << "the program that holds the DLL is not the updater's to end";
}

// ---- A small volume that fills up ----

// The small volume's drive ("K:"), or why there is none.
bool SmallVolume(std::wstring& drive, std::wstring& problem) {
  std::string status;
  const std::wstring file = testfiles::BinDirectory() + L"\\..\\small-volume\\status";
  if (!testfiles::ReadWholeFile(file, status)) {
    problem = L"no small volume was set up (" + file + L")";
    return false;
  }
  while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
  if (status.rfind("ready ", 0) != 0) {
    problem = AnsiToWideString(status);
    return false;
  }
  drive = AnsiToWideString(status.substr(6));
  return true;
}

// Many small files: together far less than the volume's free space, yet each takes a whole
// page of it, so the volume fills up while they are unpacked.
std::string ManySmallFiles() {
  ZipBuilder zip;
  AddReferenceEntries(zip);
  for (int i = 0; i < 6000; ++i) {
    zip.Add("data/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
            zipfixture::TextData(1000, i));
  }
  return zip.Bytes();
}

// On a full volume, or one too small from the start, the update fails and the old version
// stays whole; nothing of the update is left on the volume.
TEST(AllOrNothing, FullVolumeLeavesTheOldVersionWhole) {
  std::wstring drive, problem;
  if (!SmallVolume(drive, problem)) GTEST_SKIP() << "no small volume: " << testfiles::Utf8(problem);
  const struct {
    const char* name;
    std::function<std::string()> package;
  } kCases[] = {
      {"FillsUpMidway", ManySmallFiles},
      {"LargerThanTheFreeSpace",
       [] {
         ZipBuilder zip;
         AddReferenceEntries(zip);
         return zip.Add("data/huge.dat", std::string(20 << 20, 'x')).Bytes();
       }},
  };
  // The cases take the volume in turn: each needs its free space to itself.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::wstring dir = drive + L"\\" + AnsiToWideString(c.name);
    RunCase({c.name,
             [&](Scene& s) {
               s.installDir = dir + L"\\Kivaro";
               s.keptPackage = c.package();
               s.url = s.Serve(*s.keptPackage);
               s.expectedInstall.reset();
               s.patienceMs = 60000;
               // The error of the call that met the full disk, never one read after it.
               s.logHas = {"Win32 error 112"};
             },
             Outcome::kFailure, FailureCause::kDiskFull});
    ULARGE_INTEGER free = {}, total = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW((drive + L"\\").c_str(), &free, &total, nullptr));
    EXPECT_GT(free.QuadPart, total.QuadPart / 2) << "the staged files were not removed";
    testfiles::RemoveTree(dir);
  }
}

// ---- The updater ended from outside ----

// Version 1.0 and 1.1 of a client with its program and `count` files in folders of a hundred;
// 1.1 replaces each.
Files ManyFiles(int count, const std::string& version, size_t size) {
  Files files = {{L"Kivaro.exe", "the client's program, version " + version + "\r\n"},
                 {L"version.txt", version + "\r\n"}};
  for (int i = 0; i < count; ++i) {
    files[L"data\\d" + std::to_wstring(i / 100) + L"\\f" + std::to_wstring(i) + L".dat"] =
        zipfixture::RandomData(size, i) + version;
  }
  return files;
}

std::string PackageOf(const Files& files) {
  ZipBuilder zip;
  ZipEntryOptions stored;
  stored.method = zipfixture::kStored;
  for (const auto& [path, bytes] : files) {
    std::string name = WideToAnsiString(path);
    for (char& c : name) c = c == '\\' ? '/' : c;
    zip.Add(name, bytes, stored);
  }
  return zip.Bytes();
}

// Whether a folder `pattern` matches holds anything.
bool HoldsAnything(const std::wstring& parent, const std::wstring& pattern) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((parent + L"\\" + pattern).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  const std::wstring folder = parent + L"\\" + found.cFileName;
  FindClose(find);
  const HANDLE inside = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (inside == INVALID_HANDLE_VALUE) return false;
  bool child = false;
  do {
    const std::wstring name = found.cFileName;
    child = name != L"." && name != L"..";
  } while (!child && FindNextFileW(inside, &found));
  FindClose(inside);
  return child;
}

struct Interruption {
  const char* name;
  Files oldVersion;
  Files newVersion;
  // True once the first run has reached the moment it is ended at.
  std::function<bool(const std::wstring& reserved)> due;
  // What the first run must have left: the journal (a swap begun) or staging alone.
  bool journal;
  // The second run's download fails: it must still repair the directory, back to the old version.
  bool downloadFails = false;
};

// The first run is ended (TerminateProcess) at the moment the case names; the second run of
// the same update repairs what the first left and ends in the finished state with the new
// version whole; or, when its download fails, in the failure message with the old version whole.
void RunInterrupted(const Interruption& cut) {
  Scene scene;
  const std::string package = PackageOf(cut.newVersion);
  PrepareScene(scene, {cut.name,
                       [&](Scene& s) {
                         s.oldFiles = cut.oldVersion;
                         s.url = s.Serve(package);
                         s.expectedInstall = cut.newVersion;
                         s.patienceMs = 90000;
                       },
                       Outcome::kFinished});
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const std::wstring argument = LaunchArgument(scene.Json());
  const std::wstring reserved = scene.installDir + L"\\" + kReserved;
  const Tree before = Snapshot(scene.box.root());
  OutsideWatch outside(scene.box.root(), scene.sentinels);
  DWORD firstId = 0;
  {
    UpdaterProcess first;
    ASSERT_TRUE(first.Start(scene.box.UpdaterExe(), argument, scene.box.WorkDir()));
    firstId = first.id();
    ASSERT_TRUE(WaitFor([&] { return cut.due(reserved) || !first.Running(); }, 90000));
    first.Terminate();
    ASSERT_TRUE(first.WaitForEnd(10000));
    ASSERT_TRUE(testfiles::PathExists(reserved + L"\\new"))
        << "the first run was not ended in time";
    EXPECT_EQ(testfiles::PathExists(reserved + L"\\journal"), cut.journal);
    if (!cut.journal) {
      const Files now = ReadFiles(scene.installDir);
      Files installed;
      for (const auto& [path, bytes] : now) {
        if (path.rfind(std::wstring(kReserved) + L"\\", 0) != 0) installed[path] = bytes;
      }
      EXPECT_TRUE(installed == cut.oldVersion) << "unpacking touched the installed files";
    }
  }
  Outcome outcome = Outcome::kFinished;
  if (cut.downloadFails) {
    outcome = Outcome::kFailure;
    scene.cause = FailureCause::kDownload;
    scene.url = scene.Tagged(L"/status/404/Kivaro-1.1.zip");
    scene.expectedInstall = cut.oldVersion;
    // The first run's whole package stays where it came: the failed download never opened it.
    scene.keptPackage = package;
  }
  UpdaterProcess second;
  ASSERT_TRUE(
      second.Start(scene.box.UpdaterExe(), LaunchArgument(scene.Json()), scene.box.WorkDir()));
  const Observation seen = WatchAndFinish(second, scene.box, outcome, scene.patienceMs);
  SCOPED_TRACE(Describe(scene, outcome, seen));
  CheckObservation(seen, outcome,
                   outcome == Outcome::kFailure ? ExpectedFailureText(scene) : kFailureText);
  CheckFiles(scene, outcome, before, outside);
  CheckLog(scene, outcome, second.id());
  // The ended run's log stays beside the second one's, for support to read.
  std::string ended;
  EXPECT_TRUE(testfiles::ReadWholeFile(scene.box.TmpDir() + L"\\update.log.1", ended));
  EXPECT_NE(ended.find(" pid " + std::to_string(firstId) + " "), std::string::npos)
      << "update.log.1 is not the ended run's";
  EXPECT_FALSE(testfiles::PathExists(reserved)) << "the second run left its reserved folder";
}

// A backup folder with something in it: files have begun to move.
bool SwapBegun(const std::wstring& reserved) {
  return testfiles::PathExists(reserved + L"\\journal") && HoldsAnything(reserved, L"o*");
}

TEST(AllOrNothing, EndedWhileUnpackingThenRunAgain) {
  RunInterrupted({"EndedWhileUnpacking", ManyFiles(600, "1.0", 1000), ManyFiles(600, "1.1", 50000),
                  [](const std::wstring& reserved) {
                    return testfiles::PathExists(reserved + L"\\new\\data\\d0\\f0.dat");
                  },
                  false});
}

TEST(AllOrNothing, EndedDuringTheSwapThenRunAgain) {
  RunInterrupted({"EndedDuringTheSwap", ManyFiles(3000, "1.0", 100), ManyFiles(3000, "1.1", 100),
                  SwapBegun, true});
}

TEST(AllOrNothing, EndedDuringTheSwapThenTheDownloadFails) {
  RunInterrupted({"EndedDuringTheSwapThenTheDownloadFails", ManyFiles(3000, "1.0", 100),
                  ManyFiles(3000, "1.1", 100), SwapBegun, true, true});
}

}  // namespace
}  // namespace fault
