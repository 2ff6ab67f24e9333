#include "install/apply/SwapTransaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "base/UniqueHandle.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

using extraction_test::ScratchDirectory;
using testfiles::ListTree;
using testfiles::ReadWholeFile;
using testfiles::WriteWholeFile;
using ::testing::IsEmpty;

namespace {

using Files = std::map<std::wstring, std::string>;

Files ReadFiles(const std::wstring& root) {
  Files files;
  for (const std::wstring& path : ListTree(root)) {
    if (path.back() == L'\\') continue;
    files[path] = testfiles::WholeFile(root + path);
  }
  return files;
}

bool Lay(const std::wstring& root, const Files& files) {
  for (const auto& [path, bytes] : files) {
    const std::wstring full = root + path;
    for (size_t at = full.find(L'\\', root.size()); at != std::wstring::npos;
         at = full.find(L'\\', at + 1)) {
      CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
    }
    if (!WriteWholeFile(full, bytes)) return false;
  }
  return true;
}

// Version 1.0 installed, and the staged 1.1: a replaced file at the top, a new file, a new
// directory, and a replaced file one level down.
const Files kOld = {
    {L"version.txt", "1.0"}, {L"data\\news.txt", "old news"}, {L"data\\keep.ini", "kept"}};
const Files kStaged = {{L"version.txt", "1.1"},
                       {L"readme.txt", "new readme"},
                       {L"skins\\main.xml", "<skin/>"},
                       {L"data\\news.txt", "new news"}};

// The journal in the folder `folder` (its full path, with its closing separator), held for the
// call as the swap holds the reserved folder.
DWORD WriteJournalIn(const std::wstring& folder, const SwapPlan& plan) {
  CHeldFile held;
  const DWORD error = HoldFolder(folder, held);
  return error != 0 ? error : WriteJournal(held, L"journal", plan);
}

JournalState ReadJournalIn(const std::wstring& folder, SwapPlan& plan) {
  CHeldFile held;
  return HoldFolder(folder, held) != 0 ? JournalState::kAbsent
                                       : ReadJournal(held, L"journal", plan);
}

Files NewVersion() {
  Files files = kOld;
  for (const auto& [path, bytes] : kStaged) files[path] = bytes;
  return files;
}

struct Install {
  ScratchDirectory scratch;
  std::wstring dir = scratch.path() + L"Kivaro\\";
  std::wstring reserved = dir + L".kvupdate\\";
  std::unique_ptr<CSwapTransaction> run = std::make_unique<CSwapTransaction>(dir);
  CSwapTransaction& update = *run;

  // The run ends, and with it every folder it held.
  void End() { run.reset(); }

  bool Stage() {
    return CreateDirectoryW(dir.c_str(), nullptr) && Lay(dir, kOld) && update.BeginStaging() &&
           Lay(update.stagingDir(), kStaged);
  }
  Files Installed() const {
    Files files = ReadFiles(dir);
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind(L".kvupdate\\", 0) == 0 ? files.erase(it) : std::next(it);
    }
    return files;
  }
  bool ReservedGone() const {
    return GetFileAttributesW(reserved.c_str()) == INVALID_FILE_ATTRIBUTES;
  }
};

// The commit is the journal's deletion alone; the backups go afterwards, off the player's path.
TEST(SwapTransaction, SwapMovesTheStagedFilesInAndCommitThenCleanupLeavesNoTrace) {
  Install install;
  ASSERT_TRUE(install.Stage());
  ASSERT_TRUE(install.update.Swap());
  EXPECT_EQ(install.Installed(), NewVersion());
  SwapPlan plan;
  ASSERT_EQ(ReadJournalIn(install.reserved, plan), JournalState::kRead);
  std::sort(plan.steps.begin(), plan.steps.end(),
            [](const SwapStep& a, const SwapStep& b) { return a.path < b.path; });
  EXPECT_EQ(plan.steps, (std::vector<SwapStep>{{SwapKind::kReplace, L"data\\news.txt"},
                                               {SwapKind::kAdd, L"readme.txt"},
                                               {SwapKind::kAddTree, L"skins"},
                                               {SwapKind::kReplace, L"version.txt"}}));
  const std::wstring backup = install.reserved + plan.backupName + L"\\";
  EXPECT_EQ(ReadFiles(backup), (Files{{L"data\\news.txt", "old news"}, {L"version.txt", "1.0"}}));
  ASSERT_TRUE(install.update.Commit());
  EXPECT_EQ(install.Installed(), NewVersion());
  EXPECT_FALSE(testfiles::PathExists(install.reserved + L"journal"));
  EXPECT_EQ(ReadFiles(backup), (Files{{L"data\\news.txt", "old news"}, {L"version.txt", "1.0"}}));
  install.update.RemoveLeftovers();
  EXPECT_EQ(ReadFiles(install.dir), NewVersion());
  EXPECT_TRUE(install.ReservedGone());
}

// A replaced file's backup lies no deeper than its staged copy, whose path the package check
// keeps below MAX_PATH: on Windows a deeper one would fail the move aside of every file near the
// limit, and the update with it, on every run. So also beside a backup of an earlier run that is
// still in use, whose files a new backup must not meet.
TEST(SwapTransaction, BackupsLieNoDeeperThanStaging) {
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "beside a backup still in use" : "no leftovers");
    Install install;
    ASSERT_TRUE(install.Stage());
    UniqueFile held;
    if (leftover) {
      ASSERT_TRUE(CreateDirectoryW((install.reserved + L"old").c_str(), nullptr));
      ASSERT_TRUE(WriteWholeFile(install.reserved + L"old\\version.txt", "0.9"));
      held.reset(CreateFileW((install.reserved + L"old\\version.txt").c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    ASSERT_TRUE(install.update.Swap());
    SwapPlan plan;
    ASSERT_EQ(ReadJournalIn(install.reserved, plan), JournalState::kRead);
    EXPECT_LE((install.reserved + plan.backupName + L"\\").size(),
              install.update.stagingDir().size());
    ASSERT_TRUE(install.update.Commit());
    EXPECT_EQ(install.Installed(), NewVersion());
  }
}

// A rename is allowed where an overwrite is not: the read-only file moves aside, and its backup
// is deleted after the commit.
TEST(SwapTransaction, ReadOnlyInstalledFileIsReplaced) {
  Install install;
  ASSERT_TRUE(install.Stage());
  ASSERT_TRUE(SetFileAttributesW((install.dir + L"version.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(install.update.Swap());
  ASSERT_TRUE(install.update.Commit());
  install.update.RemoveLeftovers();
  EXPECT_EQ(ReadFiles(install.dir), NewVersion());
  EXPECT_TRUE(install.ReservedGone());
}

// A file open without delete sharing cannot move aside: every move before it is undone.
TEST(SwapTransaction, FileThatCannotMoveAsideUndoesTheSwap) {
  Install install;
  ASSERT_TRUE(install.Stage());
  UniqueFile held(CreateFileW((install.dir + L"version.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  EXPECT_FALSE(install.update.Swap());
  EXPECT_EQ(install.update.failure().stage, FailureStage::kSwap);
  EXPECT_EQ(install.update.failure().cause, FailureCause::kFileInUse);
  EXPECT_EQ(install.update.failure().error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(install.update.failure().file, install.dir + L"version.txt");
  held.reset();
  EXPECT_EQ(ReadFiles(install.dir), kOld);
  EXPECT_TRUE(install.ReservedGone());
}

// The same for a file in a directory the package replaces: the directory cannot move aside
// whole, its files are replaced one by one, and the held one stops the swap.
TEST(SwapTransaction, FileHeldOpenInADirectoryUndoesTheSwap) {
  Install install;
  ASSERT_TRUE(install.Stage());
  UniqueFile held(CreateFileW((install.dir + L"data\\news.txt").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  EXPECT_FALSE(install.update.Swap());
  EXPECT_EQ(install.update.failure().stage, FailureStage::kSwap);
  EXPECT_EQ(install.update.failure().file, install.dir + L"data\\news.txt");
  held.reset();
  EXPECT_EQ(ReadFiles(install.dir), kOld);
  EXPECT_TRUE(install.ReservedGone());
}

// Files the new version dropped go aside first, into the backups, with nothing in their place,
// and are deleted with the backups; a folder left empty stays. A dropped name that is a folder
// or a link by the time of the swap, or is gone, is left alone.
TEST(SwapTransaction, DroppedFilesGoAsideAndWithTheBackups) {
  Install install;
  ASSERT_TRUE(install.Stage());
  const std::wstring outside = install.scratch.path() + L"outside\\";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(Lay(outside, {{L"target.dll", "outside"}}));
  const Files extra = {{L"plugins\\old.dll", "old plugin"}, {L"skins-old\\a.xml", "<old/>"}};
  ASSERT_TRUE(Lay(install.dir, extra));
  ASSERT_TRUE(testfiles::MakeHostLink(install.dir + L"linked.dll", outside + L"target.dll"));
  const Files playerFiles = {{L"linked.dll", "outside"}, {L"skins-old\\a.xml", "<old/>"}};

  ASSERT_TRUE(install.update.Swap(
      {L"plugins\\old.dll", L"data\\keep.ini", L"skins-old", L"linked.dll", L"missing.dll"}));
  SwapPlan plan;
  ASSERT_EQ(ReadJournalIn(install.reserved, plan), JournalState::kRead);
  ASSERT_GE(plan.steps.size(), 2u);
  EXPECT_EQ(std::vector<SwapStep>(plan.steps.begin(), plan.steps.begin() + 2),
            (std::vector<SwapStep>{{SwapKind::kDrop, L"plugins\\old.dll"},
                                   {SwapKind::kDrop, L"data\\keep.ini"}}));
  EXPECT_EQ(std::count_if(plan.steps.begin(), plan.steps.end(),
                          [](const SwapStep& step) { return step.kind == SwapKind::kDrop; }),
            2);
  const std::wstring backup = install.reserved + plan.backupName + L"\\";
  EXPECT_EQ(ReadFiles(backup), (Files{{L"data\\keep.ini", "kept"},
                                      {L"data\\news.txt", "old news"},
                                      {L"plugins\\old.dll", "old plugin"},
                                      {L"version.txt", "1.0"}}));
  Files updated = NewVersion();
  for (const auto& [path, bytes] : playerFiles) updated[path] = bytes;
  updated.erase(L"data\\keep.ini");
  EXPECT_EQ(install.Installed(), updated);

  ASSERT_TRUE(install.update.Commit());
  install.update.RemoveLeftovers();
  EXPECT_EQ(ReadFiles(install.dir), updated);
  EXPECT_TRUE(install.ReservedGone());
  const DWORD plugins = GetFileAttributesW((install.dir + L"plugins").c_str());
  EXPECT_TRUE(plugins != INVALID_FILE_ATTRIBUTES && (plugins & FILE_ATTRIBUTE_DIRECTORY))
      << "a folder left empty stays";
  EXPECT_EQ(ReadFiles(outside), (Files{{L"target.dll", "outside"}}));
  testfiles::RemoveHostLink(install.dir + L"linked.dll");
}

// A dropped file moved aside comes back when a later move fails, whether the run undoes the swap
// itself or ends before and leaves it to the next run's recovery.
TEST(SwapTransaction, DroppedFileComesBackWithTheOldVersion) {
  for (const bool recovered : {false, true}) {
    SCOPED_TRACE(recovered ? "undone by the next run" : "undone by the run");
    Install install;
    ASSERT_TRUE(install.Stage());
    UniqueFile held;
    if (!recovered) {
      held.reset(CreateFileW((install.dir + L"version.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    EXPECT_EQ(install.update.Swap({L"data\\keep.ini"}), recovered);
    held.reset();
    if (recovered) {
      EXPECT_FALSE(testfiles::PathExists(install.dir + L"data\\keep.ini")) << "moved aside";
      install.End();
      CSwapTransaction next(install.dir);
      ASSERT_TRUE(next.Recover());
    }
    EXPECT_EQ(ReadFiles(install.dir), kOld);
    EXPECT_TRUE(install.ReservedGone());
  }
}

// A file the new version dropped makes way for a directory of its name, which moves in whole,
// and comes back when the swap is undone.
TEST(SwapTransaction, DroppedFileMakesWayForADirectory) {
  for (const bool undone : {false, true}) {
    SCOPED_TRACE(undone ? "undone by the run" : "committed");
    Install install;
    ASSERT_TRUE(install.Stage());
    ASSERT_TRUE(Lay(install.dir, {{L"plugins", "a file in 1.0"}}));
    ASSERT_TRUE(Lay(install.update.stagingDir(), {{L"plugins\\new.dll", "a plugin of 1.1"}}));
    UniqueFile held;
    if (undone) {
      held.reset(CreateFileW((install.dir + L"version.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    ASSERT_EQ(install.update.Swap({L"plugins"}), !undone);
    held.reset();
    Files expected = kOld;
    expected[L"plugins"] = "a file in 1.0";
    if (!undone) {
      ASSERT_TRUE(install.update.Commit());
      install.update.RemoveLeftovers();
      expected = NewVersion();
      expected[L"plugins\\new.dll"] = "a plugin of 1.1";
    }
    EXPECT_EQ(ReadFiles(install.dir), expected);
    EXPECT_TRUE(install.ReservedGone());
  }
}

// An installed file whose name differs from the staged one's only in case keeps its own name,
// as a file written over on Windows does: after the commit, and when the swap is undone, by the
// run itself or by the next run's recovery.
struct CaseOnlyCase {
  const char* name;
  bool holdLast;  // the last file to move is held open: the swap undoes itself
  bool commit;    // false: the run ends after the swap, and the next one recovers
  bool updated;
};

const CaseOnlyCase kCaseOnlyCases[] = {
    {"committed", false, true, true},
    {"undone by the run", true, false, false},
    {"undone by the next run", false, false, false},
};

TEST(SwapTransaction, InstalledNameDifferingOnlyInCaseKeepsItsCase) {
  const Files installed = {
      {L"Data\\News.TXT", "old news"}, {L"Version.TXT", "1.0"}, {L"zz.dat", "old"}};
  const Files staged = {
      {L"data\\news.txt", "new news"}, {L"version.txt", "1.1"}, {L"zz.dat", "new"}};
  const Files updated = {
      {L"Data\\News.TXT", "new news"}, {L"Version.TXT", "1.1"}, {L"zz.dat", "new"}};
  for (const auto& c : kCaseOnlyCases) {
    SCOPED_TRACE(c.name);
    Install install;
    ASSERT_TRUE(CreateDirectoryW(install.dir.c_str(), nullptr));
    ASSERT_TRUE(Lay(install.dir, installed));
    ASSERT_TRUE(install.update.BeginStaging());
    ASSERT_TRUE(Lay(install.update.stagingDir(), staged));
    UniqueFile held;
    if (c.holdLast) {
      held.reset(CreateFileW((install.dir + L"zz.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    const bool swapped = install.update.Swap();
    EXPECT_EQ(swapped, !c.holdLast);
    held.reset();
    if (c.commit) {
      ASSERT_TRUE(install.update.Commit());
      install.update.RemoveLeftovers();
    } else if (swapped) {
      install.End();
      CSwapTransaction next(install.dir);
      ASSERT_TRUE(next.Recover());
    }
    EXPECT_EQ(ReadFiles(install.dir), c.updated ? updated : installed);
    EXPECT_TRUE(install.ReservedGone());
  }
}

TEST(SwapTransaction, InstalledEntryOfTheOtherKindStopsBeforeAnyMove) {
  for (const bool directoryForFile : {true, false}) {
    SCOPED_TRACE(directoryForFile ? "directory where a file is staged"
                                  : "file where a directory is");
    Install install;
    ASSERT_TRUE(install.Stage());
    if (directoryForFile) {
      ASSERT_TRUE(CreateDirectoryW((install.dir + L"readme.txt").c_str(), nullptr));
    } else {
      ASSERT_TRUE(WriteWholeFile(install.dir + L"skins", "a file"));
    }
    const Files installed = install.Installed();
    EXPECT_FALSE(install.update.Swap());
    EXPECT_EQ(install.update.failure().stage, FailureStage::kSwap);
    EXPECT_EQ(install.Installed(), installed) << "nothing moved";
    EXPECT_TRUE(install.ReservedGone());
    EXPECT_TRUE(install.ReservedGone());
  }
}

// The swap's moves in their order, as (from, to) below the scratch folder.
std::vector<std::pair<std::wstring, std::wstring>> Moves(const Install& install,
                                                         const SwapPlan& plan) {
  std::vector<std::pair<std::wstring, std::wstring>> moves;
  const std::wstring backup = install.reserved + plan.backupName + L"\\";
  for (const SwapStep& step : plan.steps) {
    if (step.kind == SwapKind::kReplace || step.kind == SwapKind::kDrop)
      moves.emplace_back(install.dir + step.path, backup + step.path);
    if (step.kind != SwapKind::kDrop)
      moves.emplace_back(install.update.stagingDir() + step.path, install.dir + step.path);
  }
  return moves;
}

// A run ended after any number of the swap's moves (or before the first, or after the last
// but before the commit): the next run's recovery undoes them all and removes the reserved
// folder, leaving version 1.0 whole, the file the new version dropped back in its place. So also
// when the client wrote a replaced or dropped file again meanwhile: the newcomer is kept beside
// it and the recovery never sticks.
TEST(SwapTransaction, RecoveryUndoesASwapEndedAfterAnyMove) {
  for (const bool madeAgain : {false, true}) {
    size_t total = 0;
    for (size_t done = 0; done == 0 || done <= total; ++done) {
      SCOPED_TRACE(std::string(madeAgain ? "names made again, " : "") +
                   "moves done: " + std::to_string(done));
      Install install;
      ASSERT_TRUE(install.Stage());
      SwapPlan plan;
      plan.backupName = L"old-test";
      plan.steps = {{SwapKind::kDrop, L"data\\keep.ini"},
                    {SwapKind::kReplace, L"data\\news.txt"},
                    {SwapKind::kAdd, L"readme.txt"},
                    {SwapKind::kAddTree, L"skins"},
                    {SwapKind::kReplace, L"version.txt"}};
      ASSERT_TRUE(CreateDirectoryW((install.reserved + L"old-test").c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW((install.reserved + L"old-test\\data").c_str(), nullptr));
      ASSERT_EQ(WriteJournalIn(install.reserved, plan), 0u);
      const auto moves = Moves(install, plan);
      total = moves.size();
      for (size_t i = 0; i < done; ++i) {
        ASSERT_TRUE(MoveFileExW(moves[i].first.c_str(), moves[i].second.c_str(), 0));
      }
      Files expected = kOld;
      for (const SwapStep& step : plan.steps) {
        if (!madeAgain || (step.kind != SwapKind::kReplace && step.kind != SwapKind::kDrop) ||
            testfiles::PathExists(install.dir + step.path)) {
          continue;
        }
        ASSERT_TRUE(WriteWholeFile(install.dir + step.path, "written again"));
        expected[step.path + L".kvkept"] = "written again";
      }
      install.End();
      CSwapTransaction next(install.dir);
      ASSERT_TRUE(next.Recover());
      EXPECT_EQ(ReadFiles(install.dir), expected);
      EXPECT_TRUE(install.ReservedGone());
    }
  }
}

// Links planted where the update works are never followed, moved or deleted through: the run
// stops before anything moves, naming the link, and the folder a link leads to stays as it was.
struct LinkCase {
  const char* name;
  const wchar_t* link;    // below the install directory
  const wchar_t* target;  // below the outside folder
  bool recovery;          // met by the next run's recovery rather than by the swap
};

const LinkCase kLinkCases[] = {
    {"a folder of the install directory", L"data", L"", false},
    {"a replaced file", L"version.txt", L"version.txt", false},
    {"the reserved folder, holding a forged journal", L".kvupdate", L"", true},
    {"the journal", L".kvupdate\\journal", L"journal", true},
};

TEST(SwapTransaction, LinksStopTheUpdateBeforeAnythingMoves) {
  for (const auto& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    Install install;
    const std::wstring outside = install.scratch.path() + L"outside\\";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    SwapPlan forged;
    forged.backupName = L"old";
    forged.steps = {{SwapKind::kReplace, L"news.txt"}};
    ASSERT_EQ(WriteJournalIn(outside, forged), 0u);
    ASSERT_TRUE(Lay(outside, {{L"news.txt", "outside news"},
                              {L"version.txt", "outside"},
                              {L"old\\news.txt", "planted"},
                              {L"new\\news.txt", "planted"}}));
    const Files outsideBefore = ReadFiles(outside);
    if (c.recovery) {
      ASSERT_TRUE(CreateDirectoryW(install.dir.c_str(), nullptr));
      ASSERT_TRUE(Lay(install.dir, kOld));
      if (std::wstring(c.link) != L".kvupdate") {
        ASSERT_TRUE(CreateDirectoryW(install.reserved.c_str(), nullptr));
      }
    } else {
      ASSERT_TRUE(install.Stage());
      const std::wstring replaced = install.dir + c.link;
      testfiles::RemoveTree(replaced);
      DeleteFileW(replaced.c_str());
    }
    ASSERT_TRUE(testfiles::MakeHostLink(install.dir + c.link, outside + c.target));
    const auto installedBefore = ListTree(install.dir);
    CSwapTransaction& run = install.update;
    EXPECT_FALSE(c.recovery ? run.Recover() : run.Swap());
    EXPECT_EQ(run.failure().stage, c.recovery ? FailureStage::kRecover : FailureStage::kSwap);
    EXPECT_EQ(run.failure().cause, FailureCause::kLinkInPath);
    EXPECT_EQ(run.failure().error, kErrorLinkInPath);
    EXPECT_EQ(testfiles::Utf8(run.failure().file), testfiles::Utf8(install.dir + c.link));
    EXPECT_EQ(ReadFiles(outside), outsideBefore) << "nothing outside changed";
    if (c.recovery) {
      EXPECT_EQ(ListTree(install.dir), installedBefore);
    }
    testfiles::RemoveHostLink(install.dir + c.link);
  }
}

struct LeftoverCase {
  const char* name;
  Files reserved;  // below the reserved folder
};

const LeftoverCase kLeftovers[] = {
    {"staging without a journal", {{L"new\\version.txt", "1.1"}, {L"new\\data\\x.dat", "x"}}},
    {"a journal never renamed into place", {{L"journal.tmp", "kivaro swap"}, {L"new\\a", "a"}}},
    {"backups of a committed update", {{L"old-1\\version.txt", "0.9"}}},
};

TEST(SwapTransaction, RecoveryWithoutAJournalRemovesTheReservedFolder) {
  for (const auto& c : kLeftovers) {
    SCOPED_TRACE(c.name);
    Install install;
    ASSERT_TRUE(CreateDirectoryW(install.dir.c_str(), nullptr));
    ASSERT_TRUE(Lay(install.dir, kOld));
    ASSERT_TRUE(CreateDirectoryW(install.reserved.c_str(), nullptr));
    ASSERT_TRUE(Lay(install.reserved, c.reserved));
    ASSERT_TRUE(install.update.Recover());
    EXPECT_EQ(ReadFiles(install.dir), kOld);
    EXPECT_TRUE(install.ReservedGone());
  }
}

bool Staged(Install& install) {
  return install.update.BeginStaging() && Lay(install.update.stagingDir(), kStaged);
}

// The installed release's manifest is the one thing of the reserved folder that every way out
// of an update leaves in place, untouched.
TEST(SwapTransaction, InstalledManifestOutlivesEveryEndOfAnUpdate) {
  const struct {
    const char* name;
    std::function<bool(Install&)> run;
  } ends[] = {
      {"recovery of leftovers",
       [](Install& i) { return Lay(i.reserved, kLeftovers[0].reserved) && i.update.Recover(); }},
      {"recovery of an ended swap",
       [](Install& i) {
         if (!Staged(i) || !i.update.Swap()) return false;
         CSwapTransaction next(i.dir);
         return next.Recover() && i.Installed() == kOld;
       }},
      {"a discarded staging", [](Install& i) { return Staged(i) && (i.update.Discard(), true); }},
      {"a commit and its cleanup",
       [](Install& i) {
         if (!Staged(i) || !i.update.Swap() || !i.update.Commit()) return false;
         i.update.RemoveLeftovers();
         return i.Installed() == NewVersion();
       }},
  };
  const std::string manifest = "{\"version\":\"1.0\"}";
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    Install install;
    ASSERT_TRUE(CreateDirectoryW(install.dir.c_str(), nullptr));
    ASSERT_TRUE(Lay(install.dir, kOld));
    ASSERT_TRUE(CreateDirectoryW(install.reserved.c_str(), nullptr));
    ASSERT_TRUE(Lay(install.reserved, {{kInstalledManifestName, manifest}}));
    ASSERT_TRUE(end.run(install));
    EXPECT_EQ(ReadFiles(install.reserved), (Files{{kInstalledManifestName, manifest}}));
  }
}

// A journal that is not whole is never acted on: the directory stays as found.
TEST(SwapTransaction, RecoveryLeavesADamagedJournalAlone) {
  Install install;
  ASSERT_TRUE(install.Stage());
  ASSERT_TRUE(
      WriteWholeFile(install.reserved + L"journal", "kivaro swap journal 1\nbackup old-1\n"));
  const auto before = ListTree(install.dir);
  EXPECT_FALSE(install.update.Recover());
  EXPECT_EQ(install.update.failure().stage, FailureStage::kRecover);
  EXPECT_EQ(ListTree(install.dir), before);
}

const SwapFolders kUndoFolders = {L"i", L"s", L"b"};

CHeldTree HeldScratch(const ScratchDirectory& scratch) {
  CHeldFile root;
  EXPECT_EQ(HoldFolder(scratch.path(), root), 0u);
  return CHeldTree(std::move(root));
}

// Undo, step by step: each step as far as it had gone, in reverse order.
struct UndoCase {
  const char* name;
  SwapKind kind;
  Files before;  // "i\" install, "s\" staging, "b\" backups
  Files after;
};

const UndoCase kUndoCases[] = {
    {"replace not begun",
     SwapKind::kReplace,
     {{L"i\\f", "old"}, {L"s\\f", "new"}},
     {{L"i\\f", "old"}, {L"s\\f", "new"}}},
    {"replace moved aside",
     SwapKind::kReplace,
     {{L"b\\f", "old"}, {L"s\\f", "new"}},
     {{L"i\\f", "old"}, {L"s\\f", "new"}}},
    {"replace done",
     SwapKind::kReplace,
     {{L"b\\f", "old"}, {L"i\\f", "new"}},
     {{L"i\\f", "old"}, {L"s\\f", "new"}}},
    {"add not begun", SwapKind::kAdd, {{L"s\\f", "new"}}, {{L"s\\f", "new"}}},
    {"add done", SwapKind::kAdd, {{L"i\\f", "new"}}, {{L"s\\f", "new"}}},
    {"tree done", SwapKind::kAddTree, {{L"i\\f\\a", "new"}}, {{L"s\\f\\a", "new"}}},
    // A name made again after the swap had moved it aside never blocks the undo: it is kept
    // beside its place under a name of its own.
    {"replace moved aside, name made again",
     SwapKind::kReplace,
     {{L"b\\f", "old"}, {L"s\\f", "new"}, {L"i\\f", "again"}},
     {{L"i\\f", "old"}, {L"i\\f.kvkept", "again"}, {L"s\\f", "new"}}},
    {"replace moved aside, name made again twice",
     SwapKind::kReplace,
     {{L"b\\f", "old"}, {L"s\\f", "new"}, {L"i\\f", "again"}, {L"i\\f.kvkept", "first"}},
     {{L"i\\f", "old"}, {L"i\\f.kvkept", "first"}, {L"i\\f.kvkept1", "again"}, {L"s\\f", "new"}}},
    {"drop not begun", SwapKind::kDrop, {{L"i\\f", "old"}}, {{L"i\\f", "old"}}},
    {"drop done", SwapKind::kDrop, {{L"b\\f", "old"}}, {{L"i\\f", "old"}}},
    {"drop done, name made again",
     SwapKind::kDrop,
     {{L"b\\f", "old"}, {L"i\\f", "again"}},
     {{L"i\\f", "old"}, {L"i\\f.kvkept", "again"}}},
    {"add not begun, name made",
     SwapKind::kAdd,
     {{L"s\\f", "new"}, {L"i\\f", "made"}},
     {{L"s\\f", "new"}, {L"i\\f", "made"}}},
};

TEST(UndoSwap, EachStepAsFarAsItHadGone) {
  for (const auto& c : kUndoCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    for (const wchar_t* part : {L"i", L"s", L"b"}) {
      ASSERT_TRUE(CreateDirectoryW((scratch.path() + part).c_str(), nullptr));
    }
    ASSERT_TRUE(Lay(scratch.path(), c.before));
    UpdateOutcome failure;
    const std::vector<SwapStep> steps = {{c.kind, L"f"}};
    CHeldTree tree = HeldScratch(scratch);
    EXPECT_TRUE(UndoSwap(tree, kUndoFolders, steps, 1, failure));
    EXPECT_EQ(ReadFiles(scratch.path()), c.after);
    EXPECT_TRUE(UndoSwap(tree, kUndoFolders, steps, 1, failure));
    EXPECT_EQ(ReadFiles(scratch.path()), c.after) << "undoing twice does no harm";
  }
}

// Later steps are undone first: a file the swap replaced twice gets its first version back.
TEST(UndoSwap, InReverseOrder) {
  ScratchDirectory scratch;
  for (const wchar_t* part : {L"i", L"s", L"b", L"b\\d"}) {
    ASSERT_TRUE(CreateDirectoryW((scratch.path() + part).c_str(), nullptr));
  }
  // The swap added directory d whole, then replaced nothing in it; and replaced f.
  ASSERT_TRUE(Lay(scratch.path(), {{L"i\\d\\x", "new x"}, {L"i\\f", "new f"}, {L"b\\f", "old f"}}));
  const std::vector<SwapStep> steps = {{SwapKind::kAddTree, L"d"}, {SwapKind::kReplace, L"f"}};
  UpdateOutcome failure;
  CHeldTree tree = HeldScratch(scratch);
  ASSERT_TRUE(UndoSwap(tree, kUndoFolders, steps, 2, failure));
  EXPECT_EQ(ReadFiles(scratch.path()),
            (Files{{L"i\\f", "old f"}, {L"s\\d\\x", "new x"}, {L"s\\f", "new f"}}));
  // Undoing only the first step leaves the second alone.
  ASSERT_TRUE(Lay(scratch.path(), {{L"b\\f", "old again"}}));
  ASSERT_TRUE(UndoSwap(tree, kUndoFolders, steps, 0, failure));
  std::string aside;
  ASSERT_TRUE(ReadWholeFile(scratch.path() + L"b\\f", aside));
  EXPECT_EQ(aside, "old again") << "undoing no step moves nothing";
}

// What cannot be deleted now (a file open without delete sharing, as a loaded DLL is on
// Windows) stays, named, for the next run; the rest goes, and nothing is left for a deletion
// by path at the restart.
TEST(HeldTreeRemove, WhatCannotGoYetStaysForTheNextRun) {
  ScratchDirectory scratch;
  const std::wstring tree = scratch.path() + L"old-1";
  ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
  ASSERT_TRUE(Lay(tree + L"\\", {{L"bin\\game.dll", "in use"}, {L"version.txt", "1.0"}}));
  ASSERT_TRUE(SetFileAttributesW((tree + L"\\version.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::wstring held = tree + L"\\bin\\game.dll";
  UniqueFile open(
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(open);
  CHeldTree root = HeldScratch(scratch);
  std::vector<std::wstring> left;
  EXPECT_NE(root.Remove(L"old-1", &left), 0u);
  EXPECT_EQ(ListTree(tree + L"\\"), (std::vector<std::wstring>{L"bin\\", L"bin\\game.dll"}))
      << "the read-only file went, the one in use stayed";
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.front(), held);
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE, &key),
      ERROR_SUCCESS);
  UniqueRegKey owned(key);
  DWORD bytes = 0;
  const LONG pending =
      RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &bytes);
  std::wstring marks(bytes / sizeof(wchar_t), L'\0');
  if (pending == ERROR_SUCCESS && bytes > 0) {
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                     reinterpret_cast<BYTE*>(&marks[0]), &bytes);
  }
  EXPECT_EQ(marks.find(scratch.path().substr(2)), std::wstring::npos)
      << "nothing marked for the restart";
}

struct JournalCase {
  const char* name;
  std::string bytes;
  bool whole;
};

const JournalCase kJournals[] = {
    {"whole", "kivaro swap journal 1\nbackup old-1\nR a\\b.txt\nA c\nT d\nend 3\n", true},
    {"no steps", "kivaro swap journal 1\nbackup old-1\nend 0\n", true},
    {"a dropped file", "kivaro swap journal 1\nbackup old-1\nD a\\b.dll\nR c\nend 2\n", true},
    {"a dropped path that climbs", "kivaro swap journal 1\nbackup old-1\nD ..\\a\nend 1\n", false},
    {"cut before the end", "kivaro swap journal 1\nbackup old-1\nR a\\b.txt\n", false},
    {"count differs", "kivaro swap journal 1\nbackup old-1\nR a\nend 2\n", false},
    {"more after the end", "kivaro swap journal 1\nbackup old-1\nend 0\nR a\n", false},
    {"another header", "kivaro swap journal 2\nbackup old-1\nend 0\n", false},
    {"unknown kind", "kivaro swap journal 1\nbackup old-1\nX a\nend 1\n", false},
    {"a climbing path", "kivaro swap journal 1\nbackup old-1\nR ..\\a\nend 1\n", false},
    {"an absolute path", "kivaro swap journal 1\nbackup old-1\nR C:\\a\nend 1\n", false},
    {"a backup outside", "kivaro swap journal 1\nbackup ..\nend 0\n", false},
    {"empty", "", false},
};

// The install directory a run made, with the folders on the way to it, goes with its discard;
// one whose place a link took meanwhile (Wine lets a held folder's parent be renamed) stays, and
// so does what the link leads to.
TEST(SwapTransaction, DiscardRemovesOnlyTheInstallDirectoryItMade) {
  ScratchDirectory scratch;
  const std::wstring parent = scratch.path() + L"games";
  const std::wstring dir = parent + L"\\a\\Kivaro";
  {
    CSwapTransaction update(dir);
    ASSERT_TRUE(update.BeginStaging());
    EXPECT_TRUE(testfiles::PathExists(dir + L"\\.kvupdate\\new"));
    update.Discard();
    EXPECT_FALSE(testfiles::PathExists(dir));
    EXPECT_TRUE(testfiles::PathExists(parent + L"\\a"));
  }
  CSwapTransaction update(dir);
  ASSERT_TRUE(update.BeginStaging());
  const std::wstring outside = scratch.path() + L"outside";
  ASSERT_TRUE(testfiles::CreateDirectoryChain(outside + L"\\a\\Kivaro"));
  if (!MoveFileExW(parent.c_str(), (scratch.path() + L"moved").c_str(), 0)) {
    GTEST_SKIP() << "the held directory's parents cannot be renamed here (Windows)";
  }
  ASSERT_TRUE(testfiles::MakeHostLink(parent, outside));
  update.Discard();
  EXPECT_TRUE(testfiles::PathExists(outside + L"\\a\\Kivaro"));
  testfiles::RemoveHostLink(parent);
}

// A journal whose place, or whose partial file's place, holds a link is never read or written
// through: what the link leads to stays as it was.
TEST(Journal, LinkInItsPlaceIsNeverFollowed) {
  ScratchDirectory scratch;
  const std::wstring outside = scratch.path() + L"outside.txt";
  const std::string forged = SerializeJournal({L"old", {{SwapKind::kReplace, L"x"}}});
  ASSERT_TRUE(WriteWholeFile(outside, forged));
  for (const wchar_t* name : {L"journal", L"journal.tmp"}) {
    SCOPED_TRACE(testfiles::Utf8(name));
    const std::wstring link = scratch.path() + name;
    if (!testfiles::MakeHostLink(link, outside)) GTEST_SKIP() << "no host link can be made here";
    CHeldFile folder;
    ASSERT_EQ(HoldFolder(scratch.path(), folder), 0u);
    SwapPlan read;
    EXPECT_EQ(ReadJournal(folder, L"journal", read),
              name == std::wstring(L"journal") ? JournalState::kDamaged : JournalState::kAbsent);
    EXPECT_EQ(WriteJournal(folder, L"journal", {L"new", {}}), kErrorLinkInPath);
    EXPECT_EQ(testfiles::WholeFile(outside), forged);
    testfiles::RemoveHostLink(link);
  }
}

TEST(Journal, OnlyAWholeJournalIsAPlan) {
  for (const auto& c : kJournals) {
    SCOPED_TRACE(c.name);
    SwapPlan plan;
    EXPECT_EQ(ParseJournal(c.bytes, plan), c.whole);
  }
}

TEST(Journal, RoundTripThroughTheDisk) {
  ScratchDirectory scratch;
  SwapPlan plan;
  plan.backupName = L"old-01dc";
  plan.steps = {{SwapKind::kReplace, L"\u6587\u6863\\\u66f4\u65b0.txt"},
                {SwapKind::kAdd, L"bin\\Kivaro.exe"},
                {SwapKind::kAddTree, L"skins"},
                {SwapKind::kDrop, L"plugins\\\u65e7.dll"}};
  const std::wstring path = scratch.path() + L"journal";
  ASSERT_EQ(WriteJournalIn(scratch.path(), plan), 0u);
  EXPECT_EQ(GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  SwapPlan read;
  ASSERT_EQ(ReadJournalIn(scratch.path(), read), JournalState::kRead);
  EXPECT_EQ(read.backupName, plan.backupName);
  EXPECT_EQ(read.steps, plan.steps);
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(scratch.path(), folder), 0u);
  EXPECT_EQ(ReadJournal(folder, L"missing", read), JournalState::kAbsent);
}

}  // namespace
