// The swap's reserved folder is the updater's own: made with its protected DACL, an earlier
// one brought to it, and never a folder the process itself can no longer work in (stage,
// rename, delete: what the swap and its cleanup do there).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "install/apply/SwapTransaction.h"
#include "tests/support/SecurityReadback.h"
#include "tests/support/TestFiles.h"

namespace {

struct ReservedCase {
  const char* name;
  bool earlier;  // a reserved folder of an earlier run holds the installed manifest
};

const ReservedCase kCases[] = {{"made by the staging", false}, {"left by an earlier run", true}};

// Recovers and stages in a fresh install directory (with the reserved folder of an earlier run
// when `c.earlier`), checks that the process can do there all the swap does, and discards.
// `dacl` gets the reserved folder's DACL as read while staging.
void StageAndDiscard(const ReservedCase& c, std::string& dacl) {
  testfiles::TempFolder dir(L"install");
  const std::wstring reserved = dir.slashed() + kUpdateFolderName;
  if (c.earlier) {
    ASSERT_TRUE(CreateDirectoryW(reserved.c_str(), nullptr));
    ASSERT_TRUE(testfiles::WriteWholeFile(reserved + L"\\manifest.json", "{}"));
  }
  CSwapTransaction update(dir.path());
  ASSERT_TRUE(update.Recover());
  ASSERT_TRUE(update.BeginStaging());
  EXPECT_EQ(security::Shortfalls(reserved + L"\\new"), "");
  EXPECT_EQ(security::Shortfalls(reserved), "");
  dacl = security::DaclOf(reserved);
  ASSERT_TRUE(testfiles::WriteWholeFile(update.stagingDir() + L"staged.txt", "staged"));
  update.Discard();
  const std::vector<std::wstring> left =
      c.earlier ? std::vector<std::wstring>{L".kvupdate\\", L".kvupdate\\manifest.json"}
                : std::vector<std::wstring>();
  EXPECT_EQ(testfiles::ListTree(dir.path()), left);
}

TEST(SwapReservedFolder, NeverShutsTheProcessOut) {
  for (const ReservedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string dacl;
    StageAndDiscard(c, dacl);
  }
}

TEST(SwapReservedFolder, CarriesItsProtectedDacl) {
  if (!security::KeepsDacls(testfiles::TempFolder(L"probe").path())) {
    GTEST_SKIP() << "this volume keeps no DACL to read back (Wine makes one up from the host "
                    "file's mode bits)";
  }
  for (const ReservedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string dacl;
    StageAndDiscard(c, dacl);
    EXPECT_EQ(dacl, security::Normalized(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
  }
}

}  // namespace
