// The single-instance block inside one process: what opening, recording and closing leave in
// the shared section, and what a second start decides from a block it finds.
#include "app/InstanceBlock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/PrepareInstance.h"
#include "base/UniqueHandle.h"
#include "tests/app/InstanceTestSupport.h"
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

TEST(InstanceBlock, CreatorRecordsItsProcessAndTickCount) {
  const std::wstring name = UniqueName();
  InstanceBlock block;
  const DWORD before = GetTickCount();
  block.Open(name);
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

TEST(InstanceBlock, OpeningAnExistingBlockLeavesItsOwnerInIt) {
  const std::wstring name = UniqueName();
  TestBlock owner = TestBlock::Create(name);
  owner.Write({4242, 0, 0});
  InstanceBlock block;
  block.Open(name);
  EXPECT_TRUE(block.alreadyExisted);
  ASSERT_NE(block.view.get(), nullptr);
  EXPECT_EQ(owner.Record().processId, 4242u);
  EXPECT_EQ(owner.Record().tickCount, 0u);
}

TEST(InstanceBlock, RecordWindowWritesOffset8ForCreatorAndSuccessor) {
  const std::wstring name = UniqueName();
  InstanceBlock creator;
  creator.Open(name);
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

// What a second start decides from the block it finds when no window is recorded yet. The
// process the block names is a running program other than this test; it must outlive every row.
TEST(InstanceBlock, DecisionWithoutWindow) {
  ProbeProcess foreign;
  ASSERT_TRUE(foreign.Run(testfiles::BinFile(L"InstanceProbe.exe"), L"idle"));
  enum class Owner { kNone, kForeign };
  struct Case {
    const char* name;
    Owner owner;
    // The owner's tick count, relative to now; kNoTick writes 0.
    long tickAge;
    bool handsOver;
  };
  constexpr long kNoTick = 0x7FFFFFFF;
  const Case kCases[] = {
      {"all fields 0", Owner::kNone, kNoTick, false},
      {"owner still inside its 3 ms", Owner::kForeign, -60000, true},
      {"owner 4 ms old, no process named", Owner::kNone, 4, false},
      {"owner 1 s old: milliseconds, not seconds", Owner::kForeign, 1000, false},
      {"owner without tick count", Owner::kForeign, kNoTick, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = UniqueName() + L"-" + std::to_wstring(&c - kCases);
    TestBlock owner = TestBlock::Create(name);
    ProcessRecord record = {};
    if (c.owner == Owner::kForeign) record.processId = foreign.id();
    if (c.tickAge != kNoTick) record.tickCount = GetTickCount() - static_cast<DWORD>(c.tickAge);
    owner.Write(record);

    InstanceBlock block;
    block.Open(name);
    ASSERT_TRUE(block.alreadyExisted);
    EXPECT_EQ(block.ActivateRunningInstance(), c.handsOver);
    // Not this updater's program: never ended, whatever the block says.
    EXPECT_TRUE(foreign.Running());
    const ProcessRecord after = owner.Record();
    EXPECT_EQ(std::memcmp(&after, &record, sizeof record), 0) << "the decision wrote the block";
  }
  EXPECT_TRUE(foreign.Quit());
  EXPECT_EQ(foreign.ExitCode(), 3u);
}

// A block that names the new updater's own process id (its creator is long gone and the id has
// been handed out again) must not make the updater end itself. Run in a child process: ending
// itself would end it with exit code 0, which reads as success.
TEST(InstanceBlock, NeverEndsItsOwnProcess) {
  const std::wstring name = UniqueName();
  EXPECT_EXIT(
      {
        TestBlock owner = TestBlock::Create(name);
        owner.Write({GetCurrentProcessId(), GetTickCount() - 1000, 0});
        InstanceBlock block;
        block.Open(name);
        const bool handsOver = block.ActivateRunningInstance();
        std::exit(block.alreadyExisted && !handsOver ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(PrepareInstance, MissingProductKeyNamesTheBlockUnderscoreUpdater) {
  // This test program has no string resource 101.
  ASSERT_FALSE(TestBlock::Exists(L"_updater"));
  SetErrorMode(0);
  InstanceBlock block;
  EXPECT_TRUE(PrepareInstance(GetModuleHandleW(nullptr), block));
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
