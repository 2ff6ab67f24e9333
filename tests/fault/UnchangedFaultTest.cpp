// The real updater over an installed version that the package partly repeats: files that hold
// the package's bytes keep their file ids (nothing staged, moved or deleted), a file crafted to
// the same size and CRC-32 is replaced all the same, by the bytes of a package without a
// manifest and by the SHA-256 of one with it, the backups of the replaced files go only after
// the finished state, and a run ended while they go leaves the next run nothing to move.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/TextEncoding.h"
#include "tests/fault/FaultCase.h"
#include "tests/support/TestFiles.h"

namespace fault {
namespace {

using zipfixture::ZipBuilder;

constexpr wchar_t kReserved[] = L".kvupdate";

// The file id of every file below `root` (the reserved folder left out), by relative path: on
// Wine the host's inode, which a file keeps through renames and a rewritten file does not.
std::map<std::wstring, uint64_t> FileIds(const std::wstring& root) {
  std::map<std::wstring, uint64_t> ids;
  for (const auto& [path, bytes] : ReadFiles(root)) {
    if (path.rfind(std::wstring(kReserved) + L"\\", 0) == 0) continue;
    UniqueFile file(CreateFileW((root + L"\\" + path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (file && GetFileInformationByHandle(file.get(), &information)) {
      ids[path] =
          (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    }
  }
  return ids;
}

std::string Log(const Scene& scene) {
  std::string log;
  EXPECT_TRUE(testfiles::ReadWholeFile(scene.box.TmpDir() + L"\\update.log", log));
  return log;
}

// A client with `count` files of a few KB in folders of a hundred, `version` in each.
Files Release(int count, const std::string& version) {
  Files files = {{L"Kivaro.exe", "the client's program, version " + version + "\r\n"}};
  for (int i = 0; i < count; ++i) {
    files[L"res\\r" + std::to_wstring(i / 100) + L"\\item" + std::to_wstring(i) + L".bin"] =
        zipfixture::TextData(2000 + i % 50, i) + version;
  }
  return files;
}

// Every file below `root` last written a year ago, as an installed version long in place is.
void Age(const std::wstring& root) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks = {{now.dwLowDateTime, now.dwHighDateTime}};
  ticks.QuadPart -= 365ull * 24 * 3600 * 10000000;
  const FILETIME old = {ticks.LowPart, ticks.HighPart};
  for (const auto& [path, bytes] : ReadFiles(root)) {
    UniqueFile file(CreateFileW((root + L"\\" + path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file && SetFileTime(file.get(), nullptr, nullptr, &old)) << WideToAnsiString(path);
  }
}

// `files` as a package; with `manifest`, that is its first entry.
std::string Packed(const Files& files, const std::string& manifest = std::string()) {
  ZipBuilder zip;
  if (!manifest.empty()) zip.Add(".kvupdate-manifest.json", manifest);
  for (const auto& [path, bytes] : files) {
    std::string name = WideToAnsiString(path);
    for (char& c : name) c = c == '\\' ? '/' : c;
    zip.Add(name, bytes);
  }
  return zip.Bytes();
}

bool HoldsFiles(const std::wstring& folder) {
  return testfiles::PathExists(folder) && !ReadFiles(folder).empty();
}

// Of a package that repeats two files, changes one, adds one and holds one whose installed
// counterpart was crafted to its size and CRC, only the repeated files and the one the package
// does not name keep their ids; the crafted one gets the package's bytes. With a manifest the
// installed files are judged by the SHA-256 the table took while the package came (the server
// waits, so that it reads them all first): none is read again.
TEST(Unchanged, OnlyNewAndChangedFilesAreWritten) {
  const std::string same = zipfixture::RandomData(120000, 31);
  const std::string twinned = zipfixture::TextData(50000, 32);
  const Files package = {{L"data\\same.dat", same},
                         {L"data\\levels\\level-01.dat", zipfixture::RandomData(3000, 33)},
                         {L"data\\twin.dat", twinned},
                         {L"version.txt", "1.1\r\n"},
                         {L"data\\added.dat", "new in 1.1"}};
  const std::string manifest = ReleaseManifestOf("1.1", package);
  for (const bool byDigest : {false, true}) {
    SCOPED_TRACE(byDigest ? "a package with a manifest" : "a package without one");
    std::map<std::wstring, uint64_t> before;
    RunCase(
        {byDigest ? "OnlyNewAndChangedFilesAreWrittenByDigest" : "OnlyNewAndChangedFilesAreWritten",
         [&](Scene& s) {
           s.oldFiles =
               Overlaid(OldVersion(),
                        {{L"data\\same.dat", same},
                         {L"data\\levels\\level-01.dat", package.at(L"data\\levels\\level-01.dat")},
                         {L"data\\twin.dat", zipfixture::CrcTwin(twinned)}});
           s.url = s.Serve(Packed(package, byDigest ? manifest : std::string()), L"/delay=1500");
           s.ExpectUpdated(package);
           if (byDigest) (*s.expectedInstall)[kInstalledManifest] = manifest;
           s.afterLayout = [&](Scene& laid) {
             Age(laid.installDir);
             before = FileIds(laid.installDir);
           };
           s.whenFinished = [&, &shown = s] {
             const std::string log = Log(shown);
             const size_t counted = log.rfind('\n', log.find(" unchanged, ")) + 1;
             // The manifest entry is staged as a new file too, and taken out before the swap.
             const std::string counts = byDigest
                                            ? "files: 2 unchanged, 2 changed, 2 new, 0 dropped"
                                            : "files: 2 unchanged, 2 changed, 1 new, 0 dropped";
             EXPECT_NE(log.find(counts), std::string::npos)
                 << log.substr(counted, log.find('\n', counted) - counted);
             EXPECT_EQ(log.find("0 installed files hashed after the download, judged by the "
                                "manifest's SHA-256") != std::string::npos,
                       byDigest);
             const std::map<std::wstring, uint64_t> after = FileIds(shown.installDir);
             for (const wchar_t* kept :
                  {L"data\\same.dat", L"data\\levels\\level-01.dat", L"Kivaro.exe"}) {
               EXPECT_EQ(after.at(kept), before.at(kept)) << WideToAnsiString(kept);
             }
             EXPECT_NE(after.at(L"data\\twin.dat"), before.at(L"data\\twin.dat"));
             EXPECT_NE(after.at(L"version.txt"), before.at(L"version.txt"));
           };
         },
         Outcome::kFinished});
    EXPECT_FALSE(before.empty());
  }
}

// The backups of 4,000 replaced files are still there when the finished state shows, and gone
// when the process has ended.
TEST(Unchanged, BackupsGoAfterTheFinishedState) {
  bool backupsWhenFinished = false;
  std::wstring reserved;
  RunCase({"BackupsGoAfterTheFinishedState",
           [&](Scene& s) {
             s.oldFiles = Release(4000, "1.0");
             const Files newVersion = Release(4000, "1.1");
             s.url = s.Serve(Packed(newVersion));
             s.expectedInstall = newVersion;
             s.patienceMs = 120000;
             reserved = s.installDir + L"\\" + kReserved;
             s.whenFinished = [&] { backupsWhenFinished = HoldsFiles(reserved); };
           },
           Outcome::kFinished});
  EXPECT_TRUE(backupsWhenFinished) << "the backups were deleted before the finished state showed";
  EXPECT_FALSE(testfiles::PathExists(reserved)) << "the backups outlived the process";
}

// A run ended after its commit, while the backups go: the next run of the same update removes
// them, finds every file unchanged and moves nothing.
TEST(Unchanged, RunAfterAnEndedCleanupMovesNothing) {
  const Files newVersion = Release(1000, "1.1");
  Scene scene;
  PrepareScene(scene, {"RunAfterAnEndedCleanupMovesNothing",
                       [&](Scene& s) {
                         s.oldFiles = Release(1000, "1.0");
                         s.url = s.Serve(Packed(newVersion));
                         s.expectedInstall = newVersion;
                         s.patienceMs = 120000;
                       },
                       Outcome::kFinished});
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const std::wstring reserved = scene.installDir + L"\\" + kReserved;
  const std::wstring argument = LaunchArgument(scene.Json());
  const Tree before = Snapshot(scene.box.root());
  OutsideWatch outside(scene.box.root(), scene.sentinels);
  {
    UpdaterProcess first;
    ASSERT_TRUE(first.Start(scene.box.UpdaterExe(), argument, scene.box.WorkDir()));
    bool journal = false;
    ASSERT_TRUE(WaitFor(
        [&] {
          journal = journal || testfiles::PathExists(reserved + L"\\journal");
          return (journal && !testfiles::PathExists(reserved + L"\\journal")) || !first.Running();
        },
        120000));
    first.Terminate();
    ASSERT_TRUE(first.WaitForEnd(10000));
    ASSERT_TRUE(HoldsFiles(reserved + L"\\old")) << "the first run was not ended in its cleanup";
  }
  const std::map<std::wstring, uint64_t> committed = FileIds(scene.installDir);
  UpdaterProcess second;
  ASSERT_TRUE(second.Start(scene.box.UpdaterExe(), argument, scene.box.WorkDir()));
  const Observation seen = WatchAndFinish(second, scene.box, Outcome::kFinished, scene.patienceMs);
  SCOPED_TRACE(Describe(scene, Outcome::kFinished, seen));
  CheckObservation(seen, Outcome::kFinished);
  CheckFiles(scene, Outcome::kFinished, before, outside);
  CheckLog(scene, Outcome::kFinished, second.id());
  EXPECT_TRUE(FileIds(scene.installDir) == committed) << "the second run moved files";
  EXPECT_NE(Log(scene).find("files: 1001 unchanged, 0 changed, 0 new, 0 dropped; 0 bytes written"),
            std::string::npos);
  EXPECT_FALSE(testfiles::PathExists(reserved));
}

}  // namespace
}  // namespace fault
