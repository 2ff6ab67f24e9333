// Real updater processes meeting in the single-instance block: the instance probe stands in for
// an updater whose run is under way, and the updater itself (KivaroUpdater.exe) is the second
// start. The block has the updater's real name, so these tests run alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PrepareInstance.h"
#include "base/UniqueHandle.h"
#include "tests/app/InstanceProbeProtocol.h"
#include "tests/app/InstanceTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowProbe.h"

namespace {

const std::wstring kBlockName = L"CdyxrmKuyfkyt#!$jfbxjm_updater";
const wchar_t kPersistedKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\"
    L"Persisted";
// base64 of {"url":"http://127.0.0.1/Kivaro.zip","path":"C:\\Kivaro"}
const std::wstring kLaunchParameter =
    L"eyJ1cmwiOiJodHRwOi8vMTI3LjAuMC4xL0tpdmFyby56aXAiLCJwYXRoIjoiQzpcXEtpdmFybyJ9";

std::wstring ProbePath() { return testfiles::BinFile(L"InstanceProbe.exe"); }
std::wstring UpdaterPath() { return testfiles::BinFile(L"KivaroUpdater.exe"); }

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

// Waits until the block's owner is older than the 3 ms start-up tolerance.
void WaitPastTolerance(const TestBlock& block) {
  while (GetTickCount() - block.Record().tickCount <= 3) Sleep(1);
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

    WindowCreationWatch creations;
    ProbeProcess second;
    ASSERT_TRUE(second.Start(UpdaterPath(), kLaunchParameter));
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
    EXPECT_EQ(CompatibilityList::Mark(UpdaterPath()), "none");

    EXPECT_TRUE(first.Quit());
    EXPECT_EQ(first.ExitCode(), 3u);
  }
}

TEST_F(SingleInstance, SecondStartInsideTheToleranceEndsAtOnce) {
  CompatibilityList list(true);
  ProbeProcess first;
  TestBlock block = StartFirst(first, ProbePath(), L"wait");
  ASSERT_TRUE(block);
  // A real second start cannot come within 3 ms of the first; a creator whose tick count lies
  // ahead is, for as long as the test runs, one that has only just started.
  ProcessRecord record = block.Record();
  record.tickCount = GetTickCount() + 60000;
  block.Write(record);

  ProbeProcess second;
  ASSERT_TRUE(second.Start(UpdaterPath(), kLaunchParameter));
  ASSERT_TRUE(second.WaitEnded());
  EXPECT_EQ(second.ExitCode(), 0u);
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(block.Record().processId, first.id());
  EXPECT_EQ(block.Record().window, 0u);
  EXPECT_EQ(CompatibilityList::Mark(UpdaterPath()), "none");
  EXPECT_TRUE(first.Quit());
}

TEST_F(SingleInstance, TakeOverEndsAnUpdaterWhoseWindowNeverCame) {
  ProbeProcess first;
  TestBlock block = StartFirst(first, ProbePath(), L"wait");
  ASSERT_TRUE(block);
  WaitPastTolerance(block);

  WindowCreationWatch creations;
  ProbeProcess second;
  ASSERT_TRUE(second.Run(ProbePath(), L"window"));
  // The watch sees the window of a start that goes on as the updater.
  EXPECT_TRUE(WaitUntil([&] { return creations.CreatedOnThread(second.mainThreadId()); }));
  // The first was ended, with exit code 0, and gone before the second went on.
  EXPECT_FALSE(first.Running());
  EXPECT_EQ(first.ExitCode(), 0u);
  const HWND window = block.Window();
  EXPECT_EQ(WindowOwner(window), second.id());
  EXPECT_EQ(block.Record().processId, first.id());

  // From then on the second is the running updater: the next start hands over to its window.
  ProbeProcess third;
  ASSERT_TRUE(third.Start(UpdaterPath(), kLaunchParameter));
  ASSERT_TRUE(third.WaitEnded());
  EXPECT_EQ(third.ExitCode(), 0u);
  EXPECT_TRUE(second.Running());
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_TRUE(second.Quit());
  EXPECT_EQ(second.ExitCode(), 3u);
}

TEST_F(SingleInstance, BlockWithAllFieldsZeroEndsAndActivatesNothing) {
  CompatibilityList list(true);
  TestBlock block = TestBlock::Create(kBlockName);
  ASSERT_TRUE(block);

  ProbeProcess probe;
  ASSERT_TRUE(probe.Run(ProbePath(), L"window"));
  // It went on as the updater: it wrote the mark and its window, and nothing else.
  EXPECT_EQ(CompatibilityList::Mark(ProbePath()), "REG_DWORD 1");
  EXPECT_EQ(block.Record().processId, 0u);
  EXPECT_EQ(block.Record().tickCount, 0u);
  EXPECT_EQ(WindowOwner(block.Window()), probe.id());
  EXPECT_TRUE(probe.Quit());
  EXPECT_EQ(probe.ExitCode(), 3u);
}

// Before ending the process a block names, the updater checks that it runs this very program.
// The other program here is the same probe under the same file name, but another file.
TEST_F(SingleInstance, BlockNamingAnotherProgramEndsNothing) {
  const testfiles::TempFolder folder(L"KivaroForeign");
  const std::wstring copy = folder.path() + L"\\InstanceProbe.exe";
  ASSERT_TRUE(CopyFileW(ProbePath().c_str(), copy.c_str(), FALSE));
  struct Case {
    const char* name;
    std::wstring first;
    std::wstring second;
  };
  const Case kCases[] = {
      {"a copy elsewhere owns the block", copy, ProbePath()},
      {"the block's owner finds a copy elsewhere starting", ProbePath(), copy},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProbeProcess first;
    TestBlock block = StartFirst(first, c.first, L"wait");
    ASSERT_TRUE(block);
    WaitPastTolerance(block);

    ProbeProcess second;
    ASSERT_TRUE(second.Run(c.second, L"window"));
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(block.Record().processId, first.id());
    EXPECT_EQ(WindowOwner(block.Window()), second.id());
    EXPECT_TRUE(second.Quit());
    EXPECT_TRUE(first.Quit());
    EXPECT_EQ(first.ExitCode(), 3u);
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
