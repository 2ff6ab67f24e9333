// The real updater and the release manifest: a release over an installed one leaves its own
// manifest in the reserved folder; the same release again is a repair; an older release is
// refused; a package whose entries disagree with its manifest, or whose manifest is not its
// first entry, is damaged; an updater with a package key refuses a package without a manifest,
// and one without a key installs it as before and drops the manifest that no longer holds.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/PackageKeys.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

// Version 1.0 laid out as release `version`, its manifest in the reserved folder.
void InstalledAs(Scene& s, const std::string& version) {
  s.oldFiles[kInstalledManifest] = ReleaseManifestOf(version, OldVersion());
  if (s.expectedInstall) (*s.expectedInstall)[kInstalledManifest] = s.oldFiles[kInstalledManifest];
}

// The release served; a release that goes in leaves its manifest.
void Serves(Scene& s, const std::string& package, const std::string& manifest) {
  s.url = s.Serve(package);
  if (s.outcome == Outcome::kFinished) (*s.expectedInstall)[kInstalledManifest] = manifest;
}

// A package refused after its download, which stays in tmp for the next run.
void Refuses(Scene& s, const std::string& package) {
  s.url = s.Serve(package);
  s.keptPackage = package;
}

std::string WithManifest(const std::string& manifest,
                         const std::function<void(zipfixture::ZipBuilder&)>& rest) {
  zipfixture::ZipBuilder zip;
  zip.Add(".kvupdate-manifest.json", manifest);
  rest(zip);
  return zip.Bytes();
}

const FaultCase kReleaseCases[] = {
    {"ReleaseOverAnOlderOne",
     [](Scene& s) {
       InstalledAs(s, "1.0");
       Serves(s, ReleasePackage("1.1"), ReleaseManifestOf("1.1"));
     },
     Outcome::kFinished},
    {"SameReleaseAgain",
     [](Scene& s) {
       InstalledAs(s, "1.1.0");
       Serves(s, ReleasePackage("1.1"), ReleaseManifestOf("1.1"));
     },
     Outcome::kFinished},
    {"OlderReleaseRefused",
     [](Scene& s) {
       InstalledAs(s, "1.10");
       Refuses(s, ReleasePackage("1.9"));
     },
     Outcome::kFailure, FailureCause::kOlderRelease},
    {"EntryOtherThanItsManifestSays",
     [](Scene& s) {
       InstalledAs(s, "1.0");
       Files claimed = NewVersion();
       claimed[L"data\\news.txt"][0] ^= 1;
       Refuses(s, WithManifest(ReleaseManifestOf("1.1", claimed), AddReferenceEntries));
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EntryItsManifestDoesNotList",
     [](Scene& s) {
       Refuses(s, WithManifest(ReleaseManifestOf("1.1"), [](zipfixture::ZipBuilder& zip) {
                 AddReferenceEntries(zip);
                 zip.Add("data/extra.dll", "not in the release");
               }));
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"ManifestNotTheFirstEntry",
     [](Scene& s) {
       zipfixture::ZipBuilder zip;
       AddReferenceEntries(zip);
       Refuses(s, zip.Add(".kvupdate-manifest.json", ReleaseManifestOf("1.1")).Bytes());
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"SignedPackageWithoutAManifest",
     [](Scene& s) {
       ASSERT_TRUE(s.box.SetPackageKey(testkeys::PublicKeyBlob(testkeys::kSigning)));
       const std::wstring package = s.box.ServedDir() + L"\\signed.zip";
       ASSERT_TRUE(WriteFileBytes(package, ReferencePackage()));
       ASSERT_TRUE(WriteFileBytes(package + L".sig", testkeys::Sign(package, testkeys::kSigning)));
       s.url = TestServer::FileUrl(package, L"/tag=" + s.tag);
       s.keptPackage = ReferencePackage();
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"PackageWithoutAManifestDropsTheInstalledOne",
     [](Scene& s) {
       InstalledAs(s, "1.0");
       s.expectedInstall->erase(kInstalledManifest);
     },
     Outcome::kFinished},
};

class ReleaseFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ReleaseFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Release, ReleaseFaults, testing::ValuesIn(kReleaseCases));

}  // namespace
}  // namespace fault
