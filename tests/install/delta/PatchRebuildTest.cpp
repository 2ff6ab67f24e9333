#include "install/delta/PatchRebuild.h"

#include <gtest/gtest.h>

#include <string>

#include "base/UniqueHandle.h"
#include "tests/support/TestFiles.h"

namespace {

// The build's fixtures (make_patch_fixtures.py): real frames of the zstd tool, made as
// scripts/make-package makes a delta's patches.
std::string Fixture(const std::wstring& name) {
  return testfiles::WholeFile(testfiles::BinFile(L"patch-fixtures\\" + name));
}

// One rebuild in a folder of its own: the base and the patch laid down there, the target
// beside them.
struct Rebuild {
  testfiles::TempFolder dir{L"patch"};
  std::wstring base = dir.slashed() + L"base.dat";
  std::wstring patch = dir.slashed() + L"base.dat.patch";
  std::wstring target = dir.slashed() + L"base.dat.rebuilt";

  void Lay(const std::string& baseBytes, const std::string& patchBytes) {
    ASSERT_TRUE(testfiles::WriteWholeFile(base, baseBytes));
    ASSERT_TRUE(testfiles::WriteWholeFile(patch, patchBytes));
  }

  // The rebuild from the base and the patch, opened as the staging opens them, into the target
  // in the held folder.
  bool Run(uint64_t size) {
    CHeldFile folder;
    CHeldFile rebuilt;
    const UniqueFile baseFile(Open(base));
    const UniqueFile patchFile(Open(patch));
    return HoldFolder(dir.path(), folder) == 0 &&
           RebuildPatchedFile(baseFile.get(), patchFile.get(), folder, L"base.dat.rebuilt", size,
                              rebuilt);
  }

  static HANDLE Open(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

const wchar_t* const kPairs[] = {
    L"small",   // a few places of a 256 KB file edited
    L"large",   // a 6 MB file with bytes put in and taken out, through the long window
    L"grown",   // a file that was empty
    L"shrunk",  // a piece of the base alone
};

TEST(PatchRebuild, RebuildsTheNewFileByteForByteAndLeavesTheBaseAlone) {
  for (const wchar_t* name : kPairs) {
    SCOPED_TRACE(testfiles::Utf8(name));
    const std::string base = Fixture(std::wstring(name) + L".base");
    const std::string expected = Fixture(std::wstring(name) + L".new");
    ASSERT_NE(expected, "<missing>");
    Rebuild run;
    run.Lay(base, Fixture(std::wstring(name) + L".patch"));
    // A target left by an earlier attempt is replaced.
    ASSERT_TRUE(testfiles::WriteWholeFile(run.target, "left over"));
    ASSERT_TRUE(run.Run(expected.size()));
    EXPECT_TRUE(testfiles::WholeFile(run.target) == expected) << "rebuilt bytes differ";
    EXPECT_TRUE(testfiles::WholeFile(run.base) == base) << "the base changed";
  }
}

struct FailureCase {
  const char* what;
  const wchar_t* base;  // fixture laid as the base; nullptr: none
  std::string patch;    // laid as the patch
  int sizeChange;       // to the declared size of small.new
};

TEST(PatchRebuild, FailsWithoutLeavingATarget) {
  const std::string patch = Fixture(L"small.patch");
  ASSERT_GT(patch.size(), 64u);
  std::string damaged = patch;
  damaged[damaged.size() / 2] ^= 0x10;
  const uint64_t size = Fixture(L"small.new").size();
  const FailureCase cases[] = {
      {"a base of one other byte", L"flipped.base", patch, 0},
      {"another base of the same size", L"other.base", patch, 0},
      {"the base cut short", L"shrunk.new", patch, 0},
      {"an empty base", L"grown.base", patch, 0},
      {"no base", nullptr, patch, 0},
      {"the patch of another file", L"small.base", Fixture(L"large.patch"), 0},
      {"a damaged patch", L"small.base", damaged, 0},
      {"the patch cut short", L"small.base", patch.substr(0, patch.size() - 9), 0},
      {"an empty patch", L"small.base", "", 0},
      {"output one byte longer than declared", L"small.base", patch, -1},
      {"output one byte shorter than declared", L"small.base", patch, 1},
      {"output of a size declared 0", L"small.base", patch, -static_cast<int>(size)},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rebuild run;
    if (c.base) {
      ASSERT_TRUE(testfiles::WriteWholeFile(run.base, Fixture(c.base)));
    }
    ASSERT_TRUE(testfiles::WriteWholeFile(run.patch, c.patch));
    ASSERT_TRUE(testfiles::WriteWholeFile(run.target, "left over"));
    EXPECT_FALSE(run.Run(size + c.sizeChange));
    EXPECT_FALSE(testfiles::PathExists(run.target));
  }
}

}  // namespace
