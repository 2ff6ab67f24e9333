// A release as the release engineer makes it: a tree with Chinese names packed on the build
// machine by scripts/make-package (the ctest fixture make_package_roundtrip), served, and
// installed by the real updater, which must leave exactly that tree over the old version.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/TestFiles.h"

namespace fault {
namespace {

// The fixture's folder: build\make-package-roundtrip, beside build\bin.
std::wstring FixtureDir() {
  const std::wstring bin = testfiles::BinDirectory();
  return bin.substr(0, bin.find_last_of(L'\\')) + L"\\make-package-roundtrip";
}

const FaultCase kMadePackageCases[] = {
    {"ChineseNamesAsPacked",
     [](Scene& s) {
       std::string package;
       ASSERT_TRUE(testfiles::ReadWholeFile(FixtureDir() + L"\\package.zip", package))
           << "no package from the fixture make_package_roundtrip";
       const Files tree = ReadFiles(FixtureDir() + L"\\tree");
       ASSERT_FALSE(tree.empty());
       s.url = s.Serve(package);
       s.ExpectUpdated(tree);
       s.expectedDirectories = {L"\u65e5\u5fd7"};
     },
     Outcome::kFinished},
};

class MadePackages : public testing::TestWithParam<FaultCase> {};

TEST_P(MadePackages, InstallExactlyTheTree) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Release, MadePackages, testing::ValuesIn(kMadePackageCases));

}  // namespace
}  // namespace fault
