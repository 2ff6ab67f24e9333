// The real updater against links a standard user plants where it works: in the install
// directory, as its reserved folder, as the updater's tmp folder, and an install directory
// replaced while the package comes. Each link leads to a folder of the sandbox outside the
// install directory, which must stay byte for byte as it was; the run ends before anything
// moves, with the cause line naming the link. Under Wine a link is a host symbolic link, which
// Wine shows as a reparse point.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

namespace fault {
namespace {

// The folder the links lead to, with files of the names the update would touch.
std::wstring Outside(const Scene& s) { return s.box.Path(L"outside"); }

void LayOutside(Scene& s) {
  ASSERT_TRUE(WriteFiles(Outside(s), {{L"version.txt", "outside\r\n"},
                                      {L"old-settings.ini", "outside\r\n"},
                                      {L"install.zip", "outside"},
                                      {L"old\\version.txt", "planted\r\n"},
                                      {L"new\\version.txt", "planted\r\n"}}));
}

// After the layout, `relative` (below the install directory, or below the updater's folder when
// `inUpdater`) is replaced by a link to `target` below the outside folder.
void PlantLink(Scene& s, const std::wstring& relative, const std::wstring& target,
               bool inUpdater = false) {
  LayOutside(s);
  s.afterLayout = [relative, target, inUpdater](Scene& scene) {
    const std::wstring place =
        (inUpdater ? scene.box.UpdaterDir() : scene.installDir) + L"\\" + relative;
    testfiles::RemoveTree(place);
    DeleteFileW(place.c_str());
    ASSERT_TRUE(testfiles::CreateDirectoryChain(place.substr(0, place.find_last_of(L'\\'))));
    ASSERT_TRUE(testfiles::MakeHostLink(place, Outside(scene) + target));
  };
  s.causeSubject = (inUpdater ? s.box.UpdaterDir() : s.installDir) + L"\\" + relative;
}

// A journal of a swap that replaced version.txt, in the form the updater writes.
constexpr char kForgedJournal[] = "kivaro swap journal 1\nbackup old\nR version.txt\nend 1\n";

const FaultCase kLinkCases[] = {
    // Met by the swap's plan: the package stays for the next run.
    {"FolderOfTheInstallDirectoryIsALink",
     [](Scene& s) {
       PlantLink(s, L"data", L"");
       s.keptPackage = ReferencePackage();
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
    {"ReplacedFileIsALink",
     [](Scene& s) {
       PlantLink(s, L"version.txt", L"\\version.txt");
       s.keptPackage = ReferencePackage();
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
    {"ReservedFolderIsALinkToAForgedJournal",
     [](Scene& s) {
       PlantLink(s, L".kvupdate", L"");
       ASSERT_TRUE(WriteFileBytes(Outside(s) + L"\\journal", kForgedJournal));
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
    // Met before the download: what lies where the package would go is left as it was.
    {"TmpFolderIsALink",
     [](Scene& s) {
       PlantLink(s, L"tmp", L"", true);
       s.logged = false;
       s.foreignPackage = true;
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
    // Met before the package is judged: the installed manifest is never read, written or deleted
    // through, and the package stays for the next run.
    {"InstalledManifestIsALink",
     [](Scene& s) {
       PlantLink(s, L".kvupdate\\manifest.json", L"\\manifest.json");
       ASSERT_TRUE(WriteFileBytes(Outside(s) + L"\\manifest.json", ReleaseManifestOf("1.0")));
       s.keptPackage = ReferencePackage();
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
    {"PackageFileIsALink",
     [](Scene& s) {
       PlantLink(s, L"tmp\\install.zip", L"\\install.zip", true);
       s.foreignPackage = true;
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
    {"PackageRecordIsALink",
     [](Scene& s) {
       PlantLink(s, L"tmp\\install.zip.resume", L"\\install.zip", true);
       // The link stays where it was, and what it leads to as it was.
       s.keptRecord = true;
     },
     Outcome::kFailure, FailureCause::kLinkInPath},
};

class Links : public testing::TestWithParam<FaultCase> {};

TEST_P(Links, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Links, Links, testing::ValuesIn(kLinkCases));

// An updater ended between the two moves of a replaced file, and a client that wrote that file
// again meanwhile: the next run keeps the newcomer beside it, brings 1.0 back, and installs 1.1.
TEST(Recovery, ANameMadeAgainAfterAnEndedSwapNeverSticks) {
  RunCase({"ANameMadeAgainAfterAnEndedSwapNeverSticks",
           [](Scene& s) {
             s.afterLayout = [](Scene& scene) {
               const std::wstring reserved = scene.installDir + L"\\.kvupdate";
               ASSERT_TRUE(WriteFileBytes(reserved + L"\\journal", kForgedJournal));
               ASSERT_TRUE(WriteFileBytes(reserved + L"\\old\\version.txt", "1.0\r\n"));
               ASSERT_TRUE(WriteFileBytes(reserved + L"\\new\\version.txt", "1.1\r\n"));
               ASSERT_TRUE(WriteFileBytes(scene.installDir + L"\\version.txt", "written again"));
             };
             s.ExpectUpdated(Overlaid(NewVersion(), {{L"version.txt.kvkept", "written again"}}));
           },
           Outcome::kFinished});
}

}  // namespace
}  // namespace fault
