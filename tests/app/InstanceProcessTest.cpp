// Real updater processes meeting at the updaters' lock and in the single-instance block: the
// instance probe makes the updater's own decision and stands in for an updater whose run is under
// way, and for the starts that follow it (a start hands over only to a window of its own program
// file). The lock and the block have the updater's real names, so these tests run alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PrepareInstance.h"
#include "base/UniqueHandle.h"
#include "tests/app/InstanceProbeProtocol.h"
#include "tests/app/InstanceTestSupport.h"
#include "tests/support/NameSquatter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowProbe.h"

namespace {

const std::wstring kBlockName = L"CdyxrmKuyfkyt#!$jfbxjm_updater";
const wchar_t kPersistedKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\"
    L"Persisted";

std::wstring ProbePath() { return testfiles::BinFile(L"InstanceProbe.exe"); }

// The Program Compatibility Assistant's list in this prefix's HKCU, made present or absent for
// one test and removed again afterwards.
class CompatibilityList {
 public:
  explicit CompatibilityList(bool present) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kPersistedKey);
    if (present) {
      HKEY key = nullptr;
      RegCreateKeyExW(HKEY_CURRENT_USER, kPersistedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr);
      UniqueRegKey owner(key);
    }
  }
  ~CompatibilityList() { RegDeleteTreeW(HKEY_CURRENT_USER, kPersistedKey); }

  static bool KeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersistedKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
    }
    UniqueRegKey owner(key);
    return true;
  }

  // "REG_DWORD 1" for a marked path, "none" for an unmarked one, anything else as found.
  static std::string Mark(const std::wstring& path) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG result = RegGetValueW(HKEY_CURRENT_USER, kPersistedKey, path.c_str(),
                                     RRF_RT_ANY | RRF_NOEXPAND, &type, &value, &size);
    if (result == ERROR_FILE_NOT_FOUND) return "none";
    if (result != ERROR_SUCCESS) return "error " + std::to_string(result);
    if (type == REG_DWORD && size == sizeof value) return "REG_DWORD " + std::to_string(value);
    return "type " + std::to_string(type) + " size " + std::to_string(size);
  }
};

LRESULT PaintsOf(HWND window) { return SendMessageW(window, kProbeQueryPaints, 0, 0); }

const std::wstring kLockName = L"Global\\CdyxrmKuyfkyt#!$jfbxjm_updater_lock";

BOOL CALLBACK AppendText(HWND child, LPARAM all) {
  wchar_t text[1024] = {};
  // Asked of the window itself: another process's control keeps its text to itself.
  SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      5000, nullptr);
  reinterpret_cast<std::wstring*>(all)->append(text).append(L"\n");
  return TRUE;
}

// Every text of a message box's controls, one after the other.
std::wstring BoxTexts(HWND box) {
  std::wstring texts;
  EnumChildWindows(box, AppendText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Neither ended nor showing a window, for a while: a start that waits.
bool WaitsWithoutAWindow(const ProbeProcess& start, const WindowCreationWatch& creations) {
  for (int i = 0; i < 20; ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (!start.Running() || creations.CreatedOnThread(start.mainThreadId())) return false;
  }
  return true;
}

// Starts `first` as the first updater and opens the block it made; empty when it did not run.
TestBlock StartFirst(ProbeProcess& first, const std::wstring& exe, const wchar_t* mode) {
  if (!first.Run(exe, mode)) return TestBlock();
  return TestBlock::OpenExisting(kBlockName);
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(TestBlock::Exists(kBlockName)) << "a stale updater runs"; }
};

TEST_F(SingleInstance, SecondStartHandsOverToTheRunningWindow) {
  struct Case {
    const char* name;
    bool minimised;
    bool covered;
  };
  const Case kCases[] = {
      {"minimised behind another window", true, true},
      {"behind another window", false, true},
      {"already in front", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CompatibilityList list(true);
    ProbeProcess first;
    TestBlock block = StartFirst(first, ProbePath(), L"window");
    ASSERT_TRUE(block);
    const HWND window = block.Window();
    ASSERT_EQ(WindowOwner(window), first.id());
    ASSERT_EQ(CompatibilityList::Mark(ProbePath()), "REG_DWORD 1");

    const HWND cover = windowprobe::FrontCover();
    if (!c.covered) SetForegroundWindow(window);
    if (c.minimised) {
      ShowWindow(window, SW_MINIMIZE);
      ASSERT_TRUE(IsIconic(window));
    }
    const HWND front = c.covered ? cover : window;
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == front; }));
    const LRESULT paints = PaintsOf(window);
    // The first start's mark goes, so that a mark by the second would show.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersistedKey, ProbePath().c_str());

    WindowCreationWatch creations;
    ProbeProcess second;
    ASSERT_TRUE(second.StartProbe(ProbePath(), L"window"));
    ASSERT_TRUE(second.WaitEnded());
    EXPECT_EQ(second.ExitCode(), 0u);
    EXPECT_FALSE(creations.CreatedOnThread(second.mainThreadId()));

    EXPECT_TRUE(first.Running());
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_TRUE(windowprobe::IsAbove(window, cover));
    EXPECT_TRUE(WaitUntil([&] { return PaintsOf(window) > paints; }));
    EXPECT_EQ(block.Window(), window);
    // The second start ended before the compatibility mark.
    EXPECT_EQ(CompatibilityList::Mark(ProbePath()), "none");

    EXPECT_TRUE(first.Quit());
    EXPECT_EQ(first.ExitCode(), 3u);
  }
}

// A running updater without a window (still starting, or closed while its update ends) is
// waited for, showing nothing, never ended; once it has gone the start goes on as the updater.
TEST_F(SingleInstance, StartWaitsForAnUpdaterWithoutAWindowAndGoesOnAfterIt) {
  CompatibilityList list(true);
  ProbeProcess first;
  TestBlock block = StartFirst(first, ProbePath(), L"wait");
  ASSERT_TRUE(block);
  EXPECT_EQ(block.Record().processId, first.id());

  WindowCreationWatch creations;
  ProbeProcess second;
  ASSERT_TRUE(second.StartProbe(ProbePath(), L"window"));
  EXPECT_TRUE(WaitsWithoutAWindow(second, creations)) << "the second start did not wait";
  EXPECT_TRUE(first.Running()) << "the first updater was ended";
  EXPECT_EQ(block.Record().processId, first.id());

  EXPECT_TRUE(first.Quit());
  EXPECT_EQ(first.ExitCode(), 3u);
  ASSERT_TRUE(second.WaitReady()) << "the second start did not go on";
  EXPECT_TRUE(WaitUntil([&] { return creations.CreatedOnThread(second.mainThreadId()); }));
  EXPECT_EQ(block.Record().processId, second.id());
  EXPECT_EQ(WindowOwner(block.Window()), second.id());

  // From then on the second is the running updater: the next start hands over to its window.
  ProbeProcess third;
  ASSERT_TRUE(third.StartProbe(ProbePath(), L"window"));
  ASSERT_TRUE(third.WaitEnded());
  EXPECT_EQ(third.ExitCode(), 0u);
  EXPECT_TRUE(second.Running());
  EXPECT_TRUE(second.Quit());
  EXPECT_EQ(second.ExitCode(), 3u);
}

// A block left by an updater that has gone (or made up by anyone) is stale once nobody holds the
// lock: the start claims it and runs.
TEST_F(SingleInstance, StaleBlockIsClaimedByTheNextStart) {
  const struct {
    const char* name;
    ProcessRecord record;
  } cases[] = {
      {"all fields 0", {0, 0, 0}},
      {"an owner that has just begun", {4242, GetTickCount() + 60000, 0}},
      {"an owner with a window that has gone", {4242, 1, 0x7FFF0000u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompatibilityList list(true);
    TestBlock block = TestBlock::Create(kBlockName);
    ASSERT_TRUE(block);
    block.Write(c.record);
    ProbeProcess probe;
    ASSERT_TRUE(probe.Run(ProbePath(), L"window"));
    EXPECT_EQ(CompatibilityList::Mark(ProbePath()), "REG_DWORD 1");
    EXPECT_EQ(block.Record().processId, probe.id());
    EXPECT_EQ(WindowOwner(block.Window()), probe.id());
    EXPECT_TRUE(probe.Quit());
    EXPECT_EQ(probe.ExitCode(), 3u);
  }
}

// The block names a window of another program file (a copy of the probe elsewhere): the start
// does not hand over to it. The copy shares the product key and so the lock: the start waits
// until it has gone, and nothing is ended.
TEST_F(SingleInstance, WindowOfAnotherProgramFileIsNotHandedOverTo) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder =
      std::wstring(temp) + L"KivaroForeign-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\InstanceProbe.exe";
  ASSERT_TRUE(CopyFileW(ProbePath().c_str(), copy.c_str(), FALSE));
  {
    ProbeProcess first;
    TestBlock block = StartFirst(first, copy, L"window");
    ASSERT_TRUE(block);
    ASSERT_EQ(WindowOwner(block.Window()), first.id());

    WindowCreationWatch creations;
    ProbeProcess second;
    ASSERT_TRUE(second.StartProbe(ProbePath(), L"window"));
    EXPECT_TRUE(WaitsWithoutAWindow(second, creations)) << "handed over to another program";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(first.Quit());
    EXPECT_EQ(first.ExitCode(), 3u);
    ASSERT_TRUE(second.WaitReady());
    EXPECT_EQ(WindowOwner(block.Window()), second.id());
    EXPECT_TRUE(second.Quit());
    EXPECT_EQ(second.ExitCode(), 3u);
  }
}

// 2, 3, 5 and 10 starts released by one event: exactly one goes on and shows its window, every
// other hands over to that window and ends with exit code 0.
TEST_F(SingleInstance, StartsReleasedTogetherGiveOneWindow) {
  for (const int count : {2, 3, 5, 10}) {
    SCOPED_TRACE(std::to_string(count) + " starts");
    const std::wstring goName =
        L"KivaroProbeGo-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(count);
    UniqueKernelHandle go(CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
    ASSERT_TRUE(go);
    std::vector<ProbeProcess> probes(count);
    WindowCreationWatch creations;
    for (auto& probe : probes) ASSERT_TRUE(probe.StartProbe(ProbePath(), L"window", goName));
    // Every probe is waiting at the event before it is set.
    Sleep(500);
    for (const auto& probe : probes) ASSERT_TRUE(probe.Running());
    SetEvent(go.get());

    ProbeProcess* survivor = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      int running = 0;
      for (auto& probe : probes) {
        if (probe.Running()) {
          ++running;
          survivor = &probe;
        }
      }
      TestBlock block = TestBlock::OpenExisting(kBlockName);
      return running == 1 && block && WindowOwner(block.Window()) == survivor->id();
    })) << "not exactly one start stayed with its window";
    int windows = 0;
    for (auto& probe : probes) {
      if (&probe == survivor) continue;
      EXPECT_EQ(probe.ExitCode(), 0u);
      windows += creations.CreatedOnThread(probe.mainThreadId()) ? 1 : 0;
    }
    EXPECT_EQ(windows, 0) << "a start that handed over made a window";
    EXPECT_TRUE(survivor->Quit());
    EXPECT_EQ(survivor->ExitCode(), 3u);
    ASSERT_TRUE(WaitUntil([&] { return !TestBlock::Exists(kBlockName); }));
  }
}

// The lock's name taken before any updater runs, as a program without administrator rights can
// take a name in the Global namespace: the start says why it cannot run and ends, exit code 0,
// with no window and no mark; it never runs unprotected beside another updater.
TEST_F(SingleInstance, SquattedLockIsReportedAndNothingRuns) {
  for (const squat::Kind& kind : squat::kKinds) {
    SCOPED_TRACE(kind.name);
    CompatibilityList list(true);
    UniqueKernelHandle squatter(squat::Take(kLockName, kind));
    ASSERT_TRUE(squatter);
    WindowCreationWatch creations;
    ProbeProcess start;
    ASSERT_TRUE(start.StartProbe(ProbePath(), L"window"));
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      box = FindWindowW(L"#32770", nullptr);
      // Found as soon as it is made: its text comes a moment later.
      return box != nullptr && WindowOwner(box) == start.id() &&
             BoxTexts(box).find(L"Global") != std::wstring::npos;
    })) << "no message, or one that names no lock";
    EXPECT_NE(BoxTexts(box).find(kLockName), std::wstring::npos)
        << "the message names another lock";
    EXPECT_FALSE(TestBlock::Exists(kBlockName));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    ASSERT_TRUE(start.WaitEnded());
    EXPECT_EQ(start.ExitCode(), 0u);
    EXPECT_EQ(CompatibilityList::Mark(ProbePath()), "none");
  }
}

TEST_F(SingleInstance, TwoStartsRaceAndOneUpdaterRemains) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ProbeProcess probes[2];
    for (auto& probe : probes) ASSERT_TRUE(probe.StartProbe(ProbePath(), L"window"));
    // Settled: one probe runs, and the block holds that probe's window.
    ProbeProcess* survivor = nullptr;
    const DWORD start = GetTickCount();
    while (survivor == nullptr && GetTickCount() - start < 30000) {
      Sleep(10);
      if (probes[0].Running() == probes[1].Running()) continue;
      ProbeProcess& running = probes[0].Running() ? probes[0] : probes[1];
      TestBlock block = TestBlock::OpenExisting(kBlockName);
      if (!block) continue;
      if (WindowOwner(block.Window()) == running.id()) survivor = &running;
    }
    ASSERT_NE(survivor, nullptr);
    ProbeProcess& loser = survivor == &probes[0] ? probes[1] : probes[0];
    EXPECT_EQ(loser.ExitCode(), 0u);
    EXPECT_TRUE(survivor->Quit());
    EXPECT_EQ(survivor->ExitCode(), 3u);
  }
}

TEST_F(SingleInstance, ProductKeyOf64OrMoreCharactersIsCutTo63) {
  const std::wstring key = LONG_PRODUCT_KEY;
  ASSERT_GE(key.size(), 64u);
  ProbeProcess probe;
  ASSERT_TRUE(probe.Run(testfiles::BinFile(L"LongKeyProbe.exe"), L"wait"));
  EXPECT_TRUE(TestBlock::Exists(key.substr(0, 63) + L"_updater"));
  EXPECT_FALSE(TestBlock::Exists(key.substr(0, 64) + L"_updater"));
  EXPECT_FALSE(TestBlock::Exists(key + L"_updater"));
  EXPECT_TRUE(probe.Quit());
}

// The mark goes under the program's own path, and only into a list that already exists.
TEST_F(SingleInstance, CompatibilityMarkOnlyWhereTheListExists) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  struct Case {
    const char* name;
    bool listExists;
    bool byFirstStart;  // an updater's first start (the probe); otherwise this test program
    const char* mark;
  };
  const Case kCases[] = {
      {"this program, list there", true, false, "REG_DWORD 1"},
      {"this program, no list", false, false, nullptr},
      {"first start, list there", true, true, "REG_DWORD 1"},
      {"first start, no list", false, true, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CompatibilityList list(c.listExists);
    if (c.byFirstStart) {
      ProbeProcess probe;
      ASSERT_TRUE(probe.Run(ProbePath(), L"wait"));
      EXPECT_TRUE(probe.Quit());
    } else {
      MarkCompatibilityPersisted();
    }
    EXPECT_EQ(CompatibilityList::KeyExists(), c.listExists);
    if (c.mark != nullptr) {
      EXPECT_EQ(CompatibilityList::Mark(c.byFirstStart ? ProbePath() : std::wstring(self)), c.mark);
    }
  }
}

}  // namespace
