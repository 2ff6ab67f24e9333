// The real updater with a DLL of every system name it loads after its start planted beside it,
// and Wine told to prefer those copies, as Windows would for DLLs that are not Known DLLs: the
// update, its failure and the idle window all end as without them. A marker that was loaded
// leaves "<name>.loaded" beside the updater, a file the sandbox check then finds added.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/PlantedDlls.h"

namespace fault {
namespace {

void Plant(Scene& s) {
  ASSERT_TRUE(planted::PlantSystemDlls(s.box.UpdaterDir(), L"KivaroUpdater.exe"));
}

const FaultCase kPlantedCases[] = {
    {"Update", [](Scene& s) { Plant(s); }, Outcome::kFinished},
    {"FailedDownload",
     [](Scene& s) {
       Plant(s);
       s.url = s.Tagged(L"/status/404/Kivaro-1.1.zip");
     },
     Outcome::kFailure, FailureCause::kDownload},
    {"NoLaunchParameter",
     [](Scene& s) {
       Plant(s);
       s.argument = L"";
     },
     Outcome::kIdle},
};

class PlantedDlls : public testing::TestWithParam<FaultCase> {};

TEST_P(PlantedDlls, AreNeverLoaded) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Planted, PlantedDlls, testing::ValuesIn(kPlantedCases));

}  // namespace
}  // namespace fault
