// The real updater given a delta beside the full package, both made and signed by
// scripts/make-package on the build machine (the ctest fixture delta_packages): release 1.0 is
// installed with its manifest, and either the delta brings it to 1.1 byte for byte, with no
// request for the full package, or, where the delta cannot be taken (a base file the player
// changed, a wrong digest or signature, a patch that rebuilds another file, another installed
// release), the full package does, and tmp keeps neither. A file the installed release listed
// and the new one lacks goes either way.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/HostLink.h"
#include "tests/support/PackageKeys.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

// The fixture's folder: build\delta-packages, beside build\bin.
std::wstring FixtureDir() {
  const std::wstring bin = testfiles::BinDirectory();
  return bin.substr(0, bin.find_last_of(L'\\')) + L"\\delta-packages";
}

std::string FixtureFile(const std::wstring& name) {
  std::string bytes;
  EXPECT_TRUE(testfiles::ReadWholeFile(FixtureDir() + L"\\" + name, bytes))
      << testfiles::Utf8(name) << " missing: the fixture delta_packages makes it";
  return bytes;
}

// Copies the fixture's `name` and its signature into the served folder; its URL.
std::wstring ServeSigned(Scene& s, const std::wstring& name, const std::wstring& options = L"") {
  const std::wstring file = s.box.ServedDir() + L"\\" + name;
  EXPECT_TRUE(WriteFileBytes(file, FixtureFile(name)));
  EXPECT_TRUE(WriteFileBytes(file + L".sig", FixtureFile(name + L".sig")));
  return TestServer::FileUrl(file, L"/tag=" + s.tag + options);
}

// 1.0 installed with its manifest, an updater with the release key, the full package of 1.1
// served (at `fullOptions` of the server's grammar), and the delta `delta` with `digest` (by
// default its own).
void Scene10(Scene& s, const std::wstring& delta, const std::wstring& digest = L"") {
  ASSERT_TRUE(s.box.SetPackageKey(testkeys::PublicKeyBlob(testkeys::kSigning)));
  s.oldFiles = ReadFiles(FixtureDir() + L"\\1.0");
  ASSERT_GT(s.oldFiles.size(), 1u);
  s.oldFiles[kInstalledManifest] = FixtureFile(L"1.0.json");
  s.url = ServeSigned(s, L"1.1.zip");
  const std::string hex = Sha256Hex(FixtureFile(delta));
  s.delta = {ServeSigned(s, delta), digest.empty() ? std::wstring(hex.begin(), hex.end()) : digest};
  Files updated = ReadFiles(FixtureDir() + L"\\1.1");
  updated[kInstalledManifest] = FixtureFile(L"1.1.json");
  s.expectedInstall = updated;
}

const FaultCase kDeltaCases[] = {
    {"DeltaBringsTheNextReleaseByteForByte",
     [](Scene& s) {
       Scene10(s, L"delta.zip");
       // Only the delta may be fetched: the full package's address answers 404. The manifest
       // kept is the one that came, the delta's.
       s.url = s.Tagged(L"/status/404/1.1.zip");
       (*s.expectedInstall)[kInstalledManifest] = FixtureFile(L"delta.json");
     },
     Outcome::kFinished},
    {"DeltaDropsAFileTheNewReleaseLacks",
     [](Scene& s) {
       Scene10(s, L"delta.zip");
       s.url = s.Tagged(L"/status/404/1.1.zip");
       (*s.expectedInstall)[kInstalledManifest] = FixtureFile(L"delta.json");
       s.oldFiles.erase(kInstalledManifest);
       s.oldFiles[L"plugins\\old.dll"] = "a plugin 1.1 no longer has";
       s.oldFiles[kInstalledManifest] = ReleaseManifestOf("1.0", s.oldFiles);
       s.logHas = {"1 dropped;"};
     },
     Outcome::kFinished},
    {"BaseFileChangedTakesTheFullPackage",
     [](Scene& s) {
       Scene10(s, L"delta.zip");
       s.oldFiles[L"data\\levels.pak"][7] ^= 0x20;
     },
     Outcome::kFinished},
    {"DeltaOfAnotherDigestTakesTheFullPackage",
     [](Scene& s) { Scene10(s, L"delta.zip", std::wstring(64, L'0')); }, Outcome::kFinished},
    {"DeltaWithoutItsSignatureTakesTheFullPackage",
     [](Scene& s) {
       Scene10(s, L"delta.zip");
       DeleteFileW((s.box.ServedDir() + L"\\delta.zip.sig").c_str());
     },
     Outcome::kFinished},
    {"PatchThatRebuildsAnotherFileTakesTheFullPackage",
     [](Scene& s) { Scene10(s, L"spoiled-delta.zip"); }, Outcome::kFinished},
    {"DeltaOverAnotherReleaseTakesTheFullPackage",
     [](Scene& s) {
       Scene10(s, L"delta.zip");
       s.oldFiles[kInstalledManifest] = ReleaseManifestOf("0.9", s.oldFiles);
     },
     Outcome::kFinished},
    // The base file is a link to a copy of itself outside: the delta never reads it and is not
    // taken; the full package comes, and its swap meets the link and ends before anything moves.
    {"BaseFileThatIsALinkIsNeverRead",
     [](Scene& s) {
       Scene10(s, L"delta.zip");
       s.afterLayout = [](Scene& scene) {
         const std::wstring base = scene.installDir + L"\\data\\levels.pak";
         const std::wstring outside = scene.box.Path(L"outside\\levels.pak");
         ASSERT_TRUE(WriteFileBytes(outside, scene.oldFiles[L"data\\levels.pak"]));
         ASSERT_TRUE(DeleteFileW(base.c_str()));
         ASSERT_TRUE(testfiles::MakeHostLink(base, outside));
       };
       s.causeSubject = s.installDir + L"\\data\\levels.pak";
       s.expectedInstall.reset();
       s.keptPackage = FixtureFile(L"1.1.zip");
       s.logHas = {"delta not taken"};
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
    {"NeitherDeltaNorPackageFails",
     [](Scene& s) {
       Scene10(s, L"delta.zip");
       s.delta->first = s.Tagged(L"/status/404/delta.zip");
       s.url = s.Tagged(L"/status/404/1.1.zip");
       s.expectedInstall.reset();
     },
     Outcome::kFailure, FailureCause::kDownload},
};

class DeltaFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(DeltaFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Delta, DeltaFaults, testing::ValuesIn(kDeltaCases));

}  // namespace
}  // namespace fault
