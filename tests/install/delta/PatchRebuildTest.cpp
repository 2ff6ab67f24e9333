#include "install/delta/PatchRebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "install/delta/StagedRelease.h"
#include "install/trust/Sha256.h"
#include "tests/support/HostLink.h"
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

// A link planted at the rebuilt file's name is never written through.
TEST(PatchRebuild, NeverWritesThroughALinkAtTheRebuiltName) {
  Rebuild run;
  run.Lay(Fixture(L"small.base"), Fixture(L"small.patch"));
  const std::wstring elsewhere = run.dir.slashed() + L"elsewhere.dat";
  ASSERT_TRUE(testfiles::WriteWholeFile(elsewhere, "the player's"));
  if (!testfiles::MakeHostLink(run.target, elsewhere)) {
    GTEST_SKIP() << "no host link can be made here";
  }
  EXPECT_FALSE(run.Run(Fixture(L"small.new").size()));
  EXPECT_EQ(testfiles::WholeFile(elsewhere), "the player's");
  testfiles::RemoveHostLink(run.target);
}

// The rebuild step of a delta's update: the patch staged under the file's name, its base
// installed under the same name.
struct StagedRebuild {
  testfiles::TempFolder root{L"delta"};
  std::wstring install = root.slashed() + L"install";
  std::wstring staging = root.slashed() + L"staging";
  std::wstring base = install + L"\\data\\map.dat";
  std::wstring staged = staging + L"\\data\\map.dat";
  ReleaseManifest manifest;

  void Lay() {
    ASSERT_TRUE(testfiles::CreateDirectoryChain(install + L"\\data"));
    ASSERT_TRUE(testfiles::CreateDirectoryChain(staging + L"\\data"));
    ASSERT_TRUE(testfiles::WriteWholeFile(base, Fixture(L"small.base")));
    ASSERT_TRUE(testfiles::WriteWholeFile(staged, Fixture(L"small.patch")));
    const std::wstring fixtures = testfiles::BinFile(L"patch-fixtures\\");
    manifest.files = {
        {L"data\\map.dat", Fixture(L"small.new").size(), Sha256OfFile(fixtures + L"small.new")}};
    manifest.patched = {
        {L"data\\map.dat", L"data\\map.dat", Sha256OfFile(fixtures + L"small.base")}};
  }
};

TEST(PatchRebuild, TheStepPutsTheRebuiltFileInThePatchsPlace) {
  StagedRebuild update;
  update.Lay();
  std::wstring mismatch = L"unset";
  ASSERT_TRUE(RebuildPatchedFiles(update.staging, update.install, update.manifest, mismatch))
      << testfiles::Utf8(mismatch);
  EXPECT_TRUE(mismatch.empty());
  EXPECT_TRUE(testfiles::WholeFile(update.staged) == Fixture(L"small.new"));
  EXPECT_EQ(testfiles::ListTree(update.staging),
            (std::vector<std::wstring>{L"data\\", L"data\\map.dat"}));
  EXPECT_TRUE(testfiles::WholeFile(update.base) == Fixture(L"small.base"));
}

// A base planted as a link to a file that holds the right bytes is never read through: the
// rebuild would otherwise take its bytes from wherever the link leads.
TEST(PatchRebuild, RefusesABaseThatIsALink) {
  StagedRebuild update;
  update.Lay();
  const std::wstring elsewhere = update.root.slashed() + L"elsewhere.dat";
  ASSERT_TRUE(testfiles::WriteWholeFile(elsewhere, Fixture(L"small.base")));
  ASSERT_TRUE(DeleteFileW(update.base.c_str()));
  if (!testfiles::MakeHostLink(update.base, elsewhere)) {
    GTEST_SKIP() << "no host link can be made here";
  }
  std::wstring mismatch;
  EXPECT_FALSE(RebuildPatchedFiles(update.staging, update.install, update.manifest, mismatch));
  EXPECT_EQ(testfiles::Utf8(mismatch), testfiles::Utf8(update.base));
  EXPECT_TRUE(testfiles::WholeFile(update.staged) == Fixture(L"small.patch")) << "not rebuilt";
  EXPECT_EQ(testfiles::ListTree(update.staging),
            (std::vector<std::wstring>{L"data\\", L"data\\map.dat"}));
  EXPECT_TRUE(testfiles::WholeFile(elsewhere) == Fixture(L"small.base"));
  testfiles::RemoveHostLink(update.base);
}

// Several files patched from bases of their own: each a copy of the small pair.
struct ManyRebuilds {
  static constexpr int kFiles = 8;
  testfiles::TempFolder root{L"deltas"};
  std::wstring install = root.slashed() + L"install\\";
  std::wstring staging = root.slashed() + L"staging\\";
  ReleaseManifest manifest;

  static std::wstring Name(int i) { return L"data\\map" + std::to_wstring(i) + L".dat"; }

  void Lay() {
    ASSERT_TRUE(testfiles::CreateDirectoryChain(install + L"data"));
    ASSERT_TRUE(testfiles::CreateDirectoryChain(staging + L"data"));
    const std::wstring fixtures = testfiles::BinFile(L"patch-fixtures\\");
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(testfiles::WriteWholeFile(install + Name(i), Fixture(L"small.base")));
      ASSERT_TRUE(testfiles::WriteWholeFile(staging + Name(i), Fixture(L"small.patch")));
      manifest.files.push_back(
          {Name(i), Fixture(L"small.new").size(), Sha256OfFile(fixtures + L"small.new")});
      manifest.patched.push_back({Name(i), Name(i), Sha256OfFile(fixtures + L"small.base")});
    }
  }
};

struct UnfitBases {
  const char* what;
  std::vector<int> changed;  // bases given one other byte
  std::vector<int> missing;  // bases deleted
  int named;                 // the base the failure names; -1: the step succeeds
};

// The bases are judged on several threads; the failure still names the first in the manifest's
// order, and nothing is rebuilt unless every base holds its digest.
TEST(PatchRebuild, JudgesEveryBaseFirstAndNamesTheFirstUnfitOne) {
  const UnfitBases cases[] = {
      {"every base holds its digest", {}, {}, -1},
      {"the last base changed", {7}, {}, 7},
      {"several changed", {5, 2, 6}, {}, 2},
      {"every base changed", {0, 1, 2, 3, 4, 5, 6, 7}, {}, 0},
      {"a changed base before a missing one", {1}, {5}, 1},
      {"a missing base before a changed one", {6}, {3}, 3},
  };
  for (const UnfitBases& c : cases) {
    SCOPED_TRACE(c.what);
    ManyRebuilds update;
    update.Lay();
    for (int i : c.changed) {
      ASSERT_TRUE(testfiles::WriteWholeFile(update.install + ManyRebuilds::Name(i),
                                            Fixture(L"flipped.base")));
    }
    for (int i : c.missing) {
      ASSERT_TRUE(DeleteFileW((update.install + ManyRebuilds::Name(i)).c_str()));
    }
    std::wstring mismatch;
    const bool rebuilt =
        RebuildPatchedFiles(update.staging, update.install, update.manifest, mismatch);
    EXPECT_EQ(rebuilt, c.named < 0);
    EXPECT_EQ(testfiles::Utf8(mismatch),
              c.named < 0 ? "" : testfiles::Utf8(update.install + ManyRebuilds::Name(c.named)));
    std::vector<std::wstring> tree = {L"data\\"};
    for (int i = 0; i < ManyRebuilds::kFiles; ++i) {
      tree.push_back(ManyRebuilds::Name(i));
      EXPECT_TRUE(testfiles::WholeFile(update.staging + ManyRebuilds::Name(i)) ==
                  Fixture(c.named < 0 ? L"small.new" : L"small.patch"))
          << "file " << i;
    }
    EXPECT_EQ(testfiles::ListTree(update.staging), tree);
  }
}

}  // namespace
