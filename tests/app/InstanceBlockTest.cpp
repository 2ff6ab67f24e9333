// The single-instance block and the updaters' lock inside one process: what opening, claiming,
// recording and closing leave in the shared section, which blocks a start trusts, and what the
// lock makes of a name that is free, held or taken by someone else.
#include "app/InstanceBlock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/PrepareInstance.h"
#include "base/UniqueHandle.h"
#include "tests/app/InstanceProbeProtocol.h"
#include "tests/app/InstanceTestSupport.h"
#include "tests/support/NameSquatter.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr DWORD kBlockSize = 24;

// A block name no other test uses.
std::wstring UniqueName() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  return L"KivaroTestBlock-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::wstring(name.begin(), name.end());
}

TEST(InstanceBlock, ClaimRecordsTheProcessAndTickCount) {
  const std::wstring name = UniqueName();
  InstanceBlock block;
  const DWORD before = GetTickCount();
  block.Open(name);
  block.Claim();
  const DWORD after = GetTickCount();
  ASSERT_NE(block.mapping.get(), nullptr);
  ASSERT_NE(block.view.get(), nullptr);
  EXPECT_FALSE(block.alreadyExisted);

  TestBlock other = TestBlock::OpenExisting(name);
  const ProcessRecord record = other.Record();
  EXPECT_EQ(record.processId, GetCurrentProcessId());
  EXPECT_GE(record.tickCount, before);
  EXPECT_LE(record.tickCount, after);
  EXPECT_EQ(record.window, 0u);
  for (DWORD offset = 12; offset < kBlockSize; ++offset) {
    EXPECT_EQ(other.bytes()[offset], 0) << "reserved byte " << offset;
  }
  // A second start holds no window yet: nothing to hand over to, and it is the updater.
  EXPECT_FALSE(block.ActivateRunningInstance());
}

TEST(InstanceBlock, OpeningWritesNothingClaimingOverwritesAStaleOwner) {
  const std::wstring name = UniqueName();
  TestBlock owner = TestBlock::Create(name);
  owner.Write({4242, 0, 0});
  InstanceBlock block;
  block.Open(name);
  EXPECT_TRUE(block.alreadyExisted);
  ASSERT_NE(block.view.get(), nullptr);
  EXPECT_EQ(owner.Record().processId, 4242u);
  EXPECT_EQ(owner.Record().tickCount, 0u);
  owner.Write({4242, 77, 0x1234});
  block.Claim();
  EXPECT_EQ(owner.Record().processId, GetCurrentProcessId());
  EXPECT_NE(owner.Record().tickCount, 77u);
  EXPECT_EQ(owner.Record().window, 0u);
}

TEST(InstanceBlock, RecordWindowWritesOffset8ForCreatorAndSuccessor) {
  const std::wstring name = UniqueName();
  InstanceBlock creator;
  creator.Open(name);
  creator.Claim();
  creator.RecordWindow(reinterpret_cast<HWND>(0x1234));
  TestBlock other = TestBlock::OpenExisting(name);
  uint32_t window = 0;
  std::memcpy(&window, other.bytes() + 8, sizeof window);
  EXPECT_EQ(window, 0x1234u);
  EXPECT_EQ(other.Record().processId, GetCurrentProcessId());

  InstanceBlock successor;
  successor.Open(name);
  ASSERT_TRUE(successor.alreadyExisted);
  successor.RecordWindow(reinterpret_cast<HWND>(0x5678));
  std::memcpy(&window, other.bytes() + 8, sizeof window);
  EXPECT_EQ(window, 0x5678u);
}

TEST(InstanceBlock, CloseReleasesTheBlock) {
  const std::wstring name = UniqueName();
  InstanceBlock block;
  block.Open(name);
  ASSERT_TRUE(TestBlock::Exists(name));
  block.Close();
  EXPECT_EQ(block.mapping.get(), nullptr);
  EXPECT_EQ(block.view.get(), nullptr);
  // With its last handle gone, the block is gone: the next updater creates it anew.
  EXPECT_FALSE(TestBlock::Exists(name));
  block.Close();
}

TEST(InstanceBlock, SectionThatCannotBeMadeLeavesTheUpdaterUnprotected) {
  InstanceBlock block;
  // A backslash is no part of a section name in the session's namespace.
  block.Open(L"Kivaro\\NoSuchNamespace\\_updater");
  EXPECT_EQ(block.mapping.get(), nullptr);
  EXPECT_EQ(block.view.get(), nullptr);
  EXPECT_FALSE(block.alreadyExisted);
  EXPECT_FALSE(block.ActivateRunningInstance());
  block.RecordWindow(reinterpret_cast<HWND>(0x1234));
  block.Close();
}

// Which blocks a start hands over to. Only a live process of this very program, with the
// recorded window its own, is trusted; this test program is that program here. A foreign
// program (the probe, another file) is never handed over to, and nothing is ever ended.
TEST(InstanceBlock, TrustedOnlyForALiveUpdaterOfThisProgramAndItsOwnWindow) {
  ProbeProcess foreign;
  ASSERT_TRUE(foreign.Run(testfiles::BinFile(L"InstanceProbe.exe"), L"idle"));
  HWND foreignWindow = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (HWND w = FindWindowExW(nullptr, nullptr, kProbeWindowClass, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, kProbeWindowClass, nullptr)) {
      if (WindowOwner(w) == foreign.id()) foreignWindow = w;
    }
    return foreignWindow != nullptr;
  }));
  // A window that has gone, and a process that has ended.
  HWND gone =
      CreateWindowExW(0, L"STATIC", L"gone", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  PROCESS_INFORMATION ended = {};
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring command = L"\"" + testfiles::BinFile(L"InstanceProbe.exe") + L"\" bad";
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &ended));
  WaitForSingleObject(ended.hProcess, 30000);
  UniqueKernelHandle endedProcess(ended.hProcess);
  UniqueKernelHandle endedThread(ended.hThread);

  const DWORD self = GetCurrentProcessId();
  const uint32_t foreignHandle = HandleToULong(foreignWindow);
  struct Case {
    const char* name;
    ProcessRecord record;
  };
  const Case kCases[] = {
      {"all fields 0", {0, 0, 0}},
      {"no window yet", {foreign.id(), GetTickCount(), 0}},
      {"another program's own window", {foreign.id(), 1, foreignHandle}},
      {"a window of another process than the one named", {self, 1, foreignHandle}},
      {"a process that has ended, with a live window", {ended.dwProcessId, 1, foreignHandle}},
      {"a window that has gone", {foreign.id(), 1, HandleToULong(gone)}},
      {"a window value that never was one", {foreign.id(), 1, 0x7FFF0000u}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = UniqueName() + L"-" + std::to_wstring(&c - kCases);
    TestBlock owner = TestBlock::Create(name);
    owner.Write(c.record);
    InstanceBlock block;
    block.Open(name);
    ASSERT_TRUE(block.alreadyExisted);
    EXPECT_FALSE(block.ActivateRunningInstance());
    EXPECT_TRUE(foreign.Running());
    const ProcessRecord after = owner.Record();
    EXPECT_EQ(std::memcmp(&after, &c.record, sizeof after), 0) << "the decision wrote the block";
  }
  EXPECT_TRUE(foreign.Quit());
  EXPECT_EQ(foreign.ExitCode(), 3u);
}

// A section of the block's name that another program made first: not owned by the
// administrators, or reserved but not committed (a write would fault on Windows; Wine lets it
// through, so VirtualQuery's answer is what shows the check). Neither is written or trusted,
// even naming this process and its window, and the refusal says why. (A read-only section Wine
// maps for writing all the same, where Windows refuses the view.)
TEST(InstanceBlock, SectionNotMadeByAnUpdaterIsNeitherWrittenNorTrusted) {
  HWND own =
      CreateWindowExW(0, L"STATIC", L"own", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  const ProcessRecord record{GetCurrentProcessId(), 1, HandleToULong(own)};
  struct Case {
    const char* name;
    const wchar_t* security;
    DWORD protection;
    const char* refusal;
  };
  const Case kCases[] = {
      {"owned by its maker", L"", PAGE_READWRITE, "is not owned by the administrators or SYSTEM"},
      {"reserved, not committed", squat::kUpdaterSecurity, PAGE_READWRITE | SEC_RESERVE,
       "is not 24 bytes of committed read-write memory (state 0x2000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = UniqueName() + L"-" + std::to_wstring(&c - kCases);
    UniqueKernelHandle section(squat::MakeSection(name, c.security, c.protection, kBlockSize));
    ASSERT_TRUE(section);
    // A reserved section is not touched: on Windows the write itself would fault.
    const bool committed = (c.protection & SEC_RESERVE) == 0;
    UniqueMappedView bytes(committed ? MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0)
                                     : nullptr);
    if (bytes) std::memcpy(bytes.get(), &record, sizeof record);
    InstanceBlock block;
    block.Open(name);
    EXPECT_EQ(block.view.get(), nullptr);
    EXPECT_EQ(block.mapping.get(), nullptr);
    EXPECT_NE(block.refusal.find(c.refusal), std::string::npos) << block.refusal;
    EXPECT_FALSE(block.ActivateRunningInstance());
    block.Claim();
    block.RecordWindow(reinterpret_cast<HWND>(0x5678));
    if (bytes) {
      EXPECT_EQ(std::memcmp(bytes.get(), &record, sizeof record), 0) << "the block was written";
    }
  }
  DestroyWindow(own);
}

// The block naming this very process with its own window: a start never hands over to itself.
TEST(InstanceBlock, NeverHandsOverToItself) {
  const std::wstring name = UniqueName();
  HWND own =
      CreateWindowExW(0, L"STATIC", L"own", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  TestBlock owner = TestBlock::Create(name);
  owner.Write({GetCurrentProcessId(), 1, HandleToULong(own)});
  InstanceBlock block;
  block.Open(name);
  EXPECT_FALSE(block.ActivateRunningInstance());
  DestroyWindow(own);
}

// The lock of a name nobody holds is taken; a second try from elsewhere finds it busy until the
// holder lets go; a name made by someone else is squatted.
TEST(InstanceLock, FreeHeldAndSquattedNames) {
  const std::wstring name = InstanceLock::NameFor(UniqueName());
  InstanceLock first;
  ASSERT_EQ(first.Take(name), InstanceLock::State::kHeld);
  EXPECT_TRUE(first.held());
  // Another updater's try, from a thread of this process: a mutex belongs to its thread.
  InstanceLock::State seen = InstanceLock::State::kNone;
  bool heldAfterRelease = false;
  UniqueKernelHandle released(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueKernelHandle tried(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread other([&] {
    InstanceLock lock;
    seen = lock.Take(name);
    SetEvent(tried.get());
    WaitForSingleObject(released.get(), INFINITE);
    heldAfterRelease = lock.Wait(10000);
  });
  EXPECT_EQ(WaitForSingleObject(tried.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(seen, InstanceLock::State::kBusy);
  first.Release();
  SetEvent(released.get());
  other.join();
  EXPECT_TRUE(heldAfterRelease);
}

TEST(InstanceLock, NameTakenByAnotherProgramIsSquatted) {
  for (const squat::Kind& kind : squat::kKinds) {
    SCOPED_TRACE(kind.name);
    const std::wstring name =
        InstanceLock::NameFor(UniqueName() + L"-" + std::to_wstring(&kind - squat::kKinds));
    UniqueKernelHandle squatter(squat::Take(name, kind));
    ASSERT_TRUE(squatter);
    InstanceLock lock;
    EXPECT_EQ(lock.Take(name), InstanceLock::State::kSquatted);
    EXPECT_FALSE(lock.held());
  }
}

TEST(InstanceLock, NameStaysInTheGlobalNamespace) {
  EXPECT_EQ(InstanceLock::NameFor(L"CdyxrmKuyfkyt#!$jfbxjm"),
            L"Global\\CdyxrmKuyfkyt#!$jfbxjm_updater_lock");
  EXPECT_EQ(InstanceLock::NameFor(L"a\\b"), L"Global\\a_b_updater_lock");
}

TEST(PrepareInstance, MissingProductKeyNamesTheBlockUnderscoreUpdater) {
  // This test program has no string resource 101.
  ASSERT_FALSE(TestBlock::Exists(L"_updater"));
  SetErrorMode(0);
  InstanceBlock block;
  EXPECT_TRUE(PrepareInstance(GetModuleHandleW(nullptr), block));
  EXPECT_TRUE(block.lock.held());
  EXPECT_TRUE(TestBlock::Exists(L"_updater"));
  EXPECT_FALSE(block.alreadyExisted);
  EXPECT_EQ(block.view.get()->processId, GetCurrentProcessId());
  // Critical-error, fault and open-file boxes are off: no dialog can stop an unattended update.
  const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  EXPECT_EQ(GetErrorMode() & wanted, wanted);
  block.Close();
  EXPECT_FALSE(TestBlock::Exists(L"_updater"));
}

}  // namespace
