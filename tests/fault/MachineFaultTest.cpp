// The real updater on a machine that gets in its way: an install directory that cannot be
// created, a file in the "tmp" folder's place, a package file that cannot be written. Neither
// leaves a file outside the install directory and the tmp folder, and a package that cannot be
// stored never reaches the install directory.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/TestFiles.h"

namespace fault {
namespace {

// A drive letter that names no drive on this machine.
std::wstring MissingDrive() {
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
    if (!(drives & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":";
  }
  return L"Q:";
}

// The install directory the launch parameter names is not there, and cannot be made: it holds
// no client, so the window opens as without a launch parameter and nothing is downloaded.
void Uncreatable(Scene& s, const std::wstring& dir) {
  s.installDir = dir;
  s.layOut = false;
}

void HoldPackageFile(Scene& s) {
  s.foreignPackage = true;
  s.afterLayout = [](Scene& scene) {
    ASSERT_TRUE(WriteFileBytes(scene.box.PackageFile(), "an older package"));
    scene.heldFiles.emplace_back(CreateFileW(scene.box.PackageFile().c_str(), GENERIC_READ, 0,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(scene.heldFiles.back());
  };
}

const FaultCase kMachineCases[] = {
    {"InstallDirectoryBelowAFile",
     [](Scene& s) {
       ASSERT_TRUE(WriteFileBytes(s.box.Path(L"blocker"), "a file, not a folder"));
       Uncreatable(s, s.box.Path(L"blocker\\Kivaro"));
     },
     Outcome::kIdle},
    {"InstallDirectoryOnADriveThatDoesNotExist",
     [](Scene& s) { Uncreatable(s, MissingDrive() + L"\\Kivaro"); }, Outcome::kIdle},
    {"InstallDirectoryWithAForbiddenCharacter",
     [](Scene& s) { Uncreatable(s, s.box.Path(L"install\\Ki|varo")); }, Outcome::kIdle},
    // No client's directory yet: a first installation is not an update's to make.
    {"InstallDirectoryNotThereYet",
     [](Scene& s) {
       s.installDir = s.box.Path(L"install\\New\\Kivaro");
       s.layOut = false;
     },
     Outcome::kIdle},
    // Moved aside whole, logged, and the update goes on in a tmp folder of the updater's own.
    {"TmpIsAFile",
     [](Scene& s) {
       const std::wstring tmp = s.box.TmpDir();
       s.afterLayout = [tmp](Scene&) { ASSERT_TRUE(WriteFileBytes(tmp, "a file, not a folder")); };
       s.alsoWritten = {L"updater\\tmp.aside"};
       s.whenFinished = [tmp] {
         EXPECT_EQ(testfiles::WholeFile(tmp + L".aside"), "a file, not a folder")
             << "the file moved aside";
       };
       s.logHas = {"log folder: " + testfiles::Utf8(tmp) + " was a file: moved aside to tmp.aside"};
     },
     Outcome::kFinished},
    {"PackageFileIsAFolder",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         ASSERT_TRUE(testfiles::CreateDirectoryChain(scene.box.PackageFile()));
       };
     },
     Outcome::kFailure, FailureCause::kAccessDenied},
    // (A read-only package file is not among the cases: Wine running as root replaces it.)
    {"PackageFileHeldOpenByAnotherProcess", HoldPackageFile, Outcome::kFailure,
     FailureCause::kFileInUse},
    {"OlderPackageLeftInTmp",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         ASSERT_TRUE(WriteFileBytes(scene.box.PackageFile(), "the first half of an older pack"));
       };
     },
     Outcome::kFinished},
};

class MachineFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(MachineFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Machine, MachineFaults, testing::ValuesIn(kMachineCases));

}  // namespace
}  // namespace fault
