// The real updater against a plain file where one of its own folders belongs: the reserved
// folder of the install directory, or tmp\ beside the updater. Whoever can write there may
// have put it there; it is moved aside, kept byte for byte under a name of its own, the run's
// log says so, and the update goes on in a folder the updater made itself.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/TestFiles.h"

namespace fault {
namespace {

constexpr char kPlanted[] = "planted, not a folder";

const FaultCase kOwnershipCases[] = {
    {"ReservedFolderIsAPlainFile",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         ASSERT_TRUE(WriteFileBytes(scene.installDir + L"\\.kvupdate", kPlanted));
       };
       s.ExpectUpdated(Overlaid(NewVersion(), {{L".kvupdate.aside", kPlanted}}));
       s.logHas = {"reserved folder: " + testfiles::Utf8(s.installDir) +
                   "\\.kvupdate was a file: moved aside to .kvupdate.aside"};
     },
     Outcome::kFinished},
    {"TmpFolderIsAPlainFile",
     [](Scene& s) {
       const std::wstring tmp = s.box.UpdaterDir() + L"\\tmp";
       s.afterLayout = [tmp](Scene&) { ASSERT_TRUE(WriteFileBytes(tmp, kPlanted)); };
       s.alsoWritten = {L"updater\\tmp.aside"};
       s.whenFinished = [tmp] {
         EXPECT_EQ(testfiles::WholeFile(tmp + L".aside"), kPlanted) << "the file moved aside";
       };
       s.logHas = {"log folder: " + testfiles::Utf8(tmp) + " was a file: moved aside to tmp.aside"};
     },
     Outcome::kFinished},
};

class Ownership : public testing::TestWithParam<FaultCase> {};

TEST_P(Ownership, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Ownership, Ownership, testing::ValuesIn(kOwnershipCases));

}  // namespace
}  // namespace fault
