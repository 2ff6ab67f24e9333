// The real updater against a plain file where its reserved folder belongs in the install
// directory (the same in tmp\'s place is a machine fault case). Whoever can write there may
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
};

class Ownership : public testing::TestWithParam<FaultCase> {};

TEST_P(Ownership, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Ownership, Ownership, testing::ValuesIn(kOwnershipCases));

}  // namespace
}  // namespace fault
