// The real updater and the release manifest: a release over an installed one leaves its own
// manifest in the reserved folder; the same release again is a repair; an older release is
// refused; a package whose entries disagree with its manifest, or whose manifest is not its
// first entry, is damaged; an updater with a package key refuses a package without a manifest,
// and one without a key installs it as before and drops the manifest that no longer holds. The
// files the installed release listed and the new one lacks go with the update when they are still
// as installed, come back with a rollback or the next run's recovery, and a player's file, in no
// manifest, is never touched.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/PackageKeys.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

// Version 1.0 laid out as release `version`, its manifest, listing `listed`, in the reserved
// folder.
void InstalledAs(Scene& s, const std::string& version, const Files& listed = OldVersion()) {
  s.oldFiles[kInstalledManifest] = ReleaseManifestOf(version, listed);
  if (s.expectedInstall) (*s.expectedInstall)[kInstalledManifest] = s.oldFiles[kInstalledManifest];
}

// The reference release goes in over the one that listed `listed`: what it no longer has and
// still holds its listed bytes is gone afterwards.
void Drops(Scene& s, const Files& listed = OldVersion()) {
  for (const auto& [path, bytes] : listed) {
    const auto installed = s.oldFiles.find(path);
    if (NewVersion().count(path) == 0 && installed != s.oldFiles.end() &&
        installed->second == bytes) {
      s.expectedInstall->erase(path);
    }
  }
}

const wchar_t kDroppedPlugin[] = L"plugins\\old.dll";

// 1.0 with a plugin that 1.1 no longer has, as release 1.0.
Files OldReleaseWithAPlugin() {
  return Overlaid(OldVersion(), {{kDroppedPlugin, "a plugin 1.1 no longer has"}});
}

void InstalledWithAPlugin(Scene& s) {
  s.oldFiles = OldReleaseWithAPlugin();
  if (s.expectedInstall) s.ExpectUpdated();
  InstalledAs(s, "1.0", OldReleaseWithAPlugin());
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
       Drops(s);
     },
     Outcome::kFinished},
    {"SameReleaseAgain",
     [](Scene& s) {
       InstalledAs(s, "1.1.0");
       Serves(s, ReleasePackage("1.1"), ReleaseManifestOf("1.1"));
       Drops(s);
     },
     Outcome::kFinished},
    // The player's saves and logs lie in no manifest; the folder the plugin leaves empty stays.
    {"DroppedFilesGoPlayersFilesStay",
     [](Scene& s) {
       InstalledWithAPlugin(s);
       const Files players = {{L"saves\\slot1.sav", "the player's save"},
                              {L"logs\\client.log", "the client's log"},
                              {L"mods\\mine.dll", "a mod the player added"}};
       s.oldFiles = Overlaid(s.oldFiles, players);
       s.expectedInstall = Overlaid(*s.expectedInstall, players);
       Serves(s, ReleasePackage("1.1"), ReleaseManifestOf("1.1"));
       Drops(s, OldReleaseWithAPlugin());
       s.expectedDirectories = {L"plugins"};
       s.logHas = {"3 dropped;"};
     },
     Outcome::kFinished},
    {"DroppedFileChangedSinceIsKept",
     [](Scene& s) {
       InstalledWithAPlugin(s);
       s.oldFiles[L"data\\old-settings.ini"] = "[client]\r\nvolume=3\r\n";
       s.ExpectUpdated();
       Serves(s, ReleasePackage("1.1"), ReleaseManifestOf("1.1"));
       Drops(s, OldReleaseWithAPlugin());
       s.logHas = {"2 dropped;", "dropped: changed since it was installed, kept: " +
                                     testfiles::Utf8(s.installDir) + "\\data\\old-settings.ini"};
     },
     Outcome::kFinished},
    // The dropped files move aside first; the replaced file the client holds open fails the
    // swap, and every one comes back.
    {"DroppedFilesBackAfterARollback",
     [](Scene& s) {
       InstalledWithAPlugin(s);
       Refuses(s, ReleasePackage("1.1"));
       HoldsInstalledFileOpen(s, L"version.txt");
     },
     Outcome::kFailure, FailureCause::kFileInUse},
    // An ended run had moved the plugin aside and put the new version.txt in place; the next
    // run, whose download fails, brings both back from the journal.
    {"SwapEndedAfterADroppedFileUndoneByTheNextRun",
     [](Scene& s) {
       InstalledWithAPlugin(s);
       s.expectedInstall = s.oldFiles;
       const std::string plugin = s.oldFiles[kDroppedPlugin];
       s.oldFiles.erase(kDroppedPlugin);
       s.oldFiles[L"version.txt"] = NewVersion().at(L"version.txt");
       s.oldFiles[L".kvupdate\\old\\version.txt"] = OldVersion().at(L"version.txt");
       s.oldFiles[L".kvupdate\\old\\plugins\\old.dll"] = plugin;
       s.oldFiles[L".kvupdate\\journal"] =
           "kivaro swap journal 1\nbackup old\nD plugins\\old.dll\nR version.txt\nend 2\n";
       s.url = s.Tagged(L"/status/404/Kivaro-1.1.zip");
       s.logHas = {"recovery: the interrupted swap is undone"};
     },
     Outcome::kFailure, FailureCause::kDownload},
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
