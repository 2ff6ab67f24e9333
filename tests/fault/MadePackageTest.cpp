// A release as the release engineer makes it: a tree with Chinese names packed and signed on the
// build machine by scripts/make-package (the ctest fixture make_package_roundtrip), served, and
// installed by the real updater, which must leave exactly that tree over the old version; an
// updater that carries the package key takes the package with the signature make-package wrote,
// and either keeps the package's manifest in the reserved folder.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/PackageKeys.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

// The fixture's folder: build\make-package-roundtrip, beside build\bin.
std::wstring FixtureDir() {
  const std::wstring bin = testfiles::BinDirectory();
  return bin.substr(0, bin.find_last_of(L'\\')) + L"\\make-package-roundtrip";
}

// Serves the made package with its signature beside it, for an updater that carries the test
// key make-package signed with.
void ServeSigned(Scene& s) {
  ASSERT_TRUE(s.box.SetPackageKey(testkeys::PublicKeyBlob(testkeys::kSigning)));
  const std::wstring package = s.box.ServedDir() + L"\\Kivaro-1.1.zip";
  for (const wchar_t* suffix : {L"", L".sig"}) {
    std::string bytes;
    ASSERT_TRUE(testfiles::ReadWholeFile(FixtureDir() + L"\\package.zip" + suffix, bytes))
        << "no package" << testfiles::Utf8(suffix) << " from the fixture make_package_roundtrip";
    ASSERT_TRUE(WriteFileBytes(package + suffix, bytes));
  }
  s.url = TestServer::FileUrl(package, L"/tag=" + s.tag);
}

// The tree as installed: the package's files, and its manifest kept in the reserved folder.
Files Installed() {
  Files files = ReadFiles(FixtureDir() + L"\\tree");
  std::string manifest;
  EXPECT_TRUE(testfiles::ReadWholeFile(FixtureDir() + L"\\manifest.json", manifest));
  files[L".kvupdate\\manifest.json"] = manifest;
  return files;
}

const FaultCase kMadePackageCases[] = {
    {"ChineseNamesAsPacked",
     [](Scene& s) {
       std::string package;
       ASSERT_TRUE(testfiles::ReadWholeFile(FixtureDir() + L"\\package.zip", package))
           << "no package from the fixture make_package_roundtrip";
       const Files tree = Installed();
       ASSERT_GT(tree.size(), 1u);
       s.url = s.Serve(package);
       s.ExpectUpdated(tree);
       s.expectedDirectories = {L"\u65e5\u5fd7"};
     },
     Outcome::kFinished},
    {"SignedByMakePackage",
     [](Scene& s) {
       ServeSigned(s);
       s.ExpectUpdated(Installed());
       s.expectedDirectories = {L"\u65e5\u5fd7"};
     },
     Outcome::kFinished},
};

class MadePackages : public testing::TestWithParam<FaultCase> {};

TEST_P(MadePackages, InstallExactlyTheTree) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Release, MadePackages, testing::ValuesIn(kMadePackageCases));

}  // namespace
}  // namespace fault
