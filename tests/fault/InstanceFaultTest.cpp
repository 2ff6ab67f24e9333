// Two starts of the real updater: a second one while the first shows its window, two at once, a
// start while a block says another updater has only just begun, and one while an earlier
// updater holds the block without a window. Each copy carries a product key of its own, so its
// single-instance block is the case's alone; the two starts of a case share it.
#include <gtest/gtest.h>

#include <functional>

#include "base/ProcessRecord.h"
#include "tests/fault/FaultCase.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

constexpr DWORD kPatienceMs = 30000;

bool WaitFor(const std::function<bool()>& condition, DWORD ms = kPatienceMs) {
  const ULONGLONG start = GetTickCount64();
  while (!condition()) {
    if (GetTickCount64() - start >= ms) return false;
    Sleep(5);
  }
  return true;
}

HWND WaitForUpdateWindow(const UpdaterProcess& updater) {
  HWND window = nullptr;
  WaitFor([&] {
    window = FindProcessWindow(updater.id(), kWindowClass);
    return window != nullptr || !updater.Running();
  });
  return window;
}

// Watches a process that must end without ever showing a window: the most windows it had.
size_t WindowsUntilEnd(const UpdaterProcess& updater) {
  size_t most = 0;
  WaitFor([&] {
    size_t visible = 0;
    for (const TopWindow& window : WindowsOf(updater.id())) visible += window.visible ? 1 : 0;
    most = std::max(most, visible);
    return !updater.Running();
  });
  return most;
}

// The case's single-instance block, as another updater process holds it.
class Block {
 public:
  explicit Block(const std::wstring& productKey)
      : mapping_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 24,
                                    (productKey + L"_updater").c_str())),
        view_(mapping_ ? MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr) {}
  explicit operator bool() const { return static_cast<bool>(view_); }
  ProcessRecord* record() const { return static_cast<ProcessRecord*>(view_.get()); }

 private:
  UniqueKernelHandle mapping_;
  UniqueMappedView view_;
};

class SingleInstance : public testing::Test {
 protected:
  void Prepare(const std::function<void(Scene&)>& setup = [](Scene&) {}) {
    PrepareScene(scene_, {"", setup, Outcome::kFinished});
    before_ = Snapshot(scene_.box.root());
  }
  std::wstring Argument() const { return LaunchArgument(scene_.Json()); }
  bool Start(UpdaterProcess& updater, const std::wstring& argument) {
    return updater.Start(scene_.box.UpdaterExe(), argument, scene_.box.WorkDir());
  }
  // The update of `updater` to its end, and every check of it.
  void Finish(UpdaterProcess& updater) {
    const OutsideWatch outside(scene_.box.root(), scene_.sentinels);
    const Observation seen = WatchAndFinish(updater, scene_.box, Outcome::kFinished, kPatienceMs);
    SCOPED_TRACE(Describe(scene_, Outcome::kFinished, seen));
    CheckObservation(seen, Outcome::kFinished);
    CheckFiles(scene_, Outcome::kFinished, before_, outside);
    CheckLog(scene_, Outcome::kFinished, updater.id());
  }

  Scene scene_;
  Tree before_;
};

// The second start brings the first window back from the taskbar and ends at once, with
// exit code 0, without a window and without a download; the first goes on to its end.
TEST_F(SingleInstance, SecondStartWhileTheFirstRunsHandsOverAndEnds) {
  Prepare([](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/chunk=16384/pause=150"); });
  UpdaterProcess first;
  ASSERT_TRUE(Start(first, Argument()));
  const HWND window = WaitForUpdateWindow(first);
  ASSERT_NE(window, nullptr) << "the first updater showed no window";
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != FALSE; }));

  const std::wstring secondTag = TestServer::NewTag(L"second");
  const std::wstring secondJson =
      L"{\"url\":" + JsonString(TestServer::Url(L"/tag=" + secondTag + L"/status/404")) +
      L",\"path\":" + JsonString(scene_.installDir) + L"}";
  UpdaterProcess second;
  ASSERT_TRUE(Start(second, LaunchArgument(secondJson)));
  EXPECT_EQ(WindowsUntilEnd(second), 0u) << "the second start showed a window";
  EXPECT_TRUE(second.WaitForEnd(0)) << "the second start is still running";
  EXPECT_EQ(second.ExitCode(), 0u);
  EXPECT_EQ(TestServer::ReadStats(secondTag).requests, 0u) << "the second start downloaded";
  EXPECT_TRUE(WaitFor([&] { return !IsIconic(window); }))
      << "the first updater's window was not brought back";
  EXPECT_TRUE(IsWindowVisible(window));

  Finish(first);
  EXPECT_FALSE(testfiles::PathExists(scene_.box.TmpDir() + L"\\update.log.1"))
      << "the second start put the first one's log aside";
}

// Two starts at the same moment: one of them does the update, the other ends with exit code 0
// (handing over, or ended by the one that found it without a window).
TEST_F(SingleInstance, TwoStartsAtOnceGiveOneUpdate) {
  Prepare();
  UpdaterProcess a, b;
  ASSERT_TRUE(Start(a, Argument()));
  ASSERT_TRUE(Start(b, Argument()));
  ASSERT_TRUE(WaitFor([&] { return !a.Running() || !b.Running(); }))
      << "both updaters still run after " << kPatienceMs / 1000 << " s";
  UpdaterProcess& survivor = a.Running() ? a : b;
  const UpdaterProcess& ended = a.Running() ? b : a;
  EXPECT_EQ(ended.ExitCode(), 0u);
  ASSERT_TRUE(survivor.Running()) << "neither updater stayed to do the update";
  Finish(survivor);
}

// A block whose owner registered a moment ago (and will show its own window): the new start
// ends at once, with exit code 0, touching nothing.
TEST_F(SingleInstance, StartWhileAnotherHasJustBegunEndsAtOnce) {
  Prepare();
  Block block(scene_.productKey);
  ASSERT_TRUE(block);
  // A tick count ahead of the clock stays "a moment ago" for the whole start.
  *block.record() = ProcessRecord{0, GetTickCount() + 60000, 0};
  UpdaterProcess updater;
  ASSERT_TRUE(Start(updater, Argument()));
  EXPECT_EQ(WindowsUntilEnd(updater), 0u) << "the updater showed a window";
  EXPECT_TRUE(updater.WaitForEnd(0)) << "the updater is still running";
  EXPECT_EQ(updater.ExitCode(), 0u);
  EXPECT_EQ(TestServer::ReadStats(scene_.tag).requests, 0u);
  EXPECT_TRUE(TreeChanges(before_, Snapshot(scene_.box.root()), {}).empty())
      << "files changed: " << TreeChanges(before_, Snapshot(scene_.box.root()), {}).size();
}

// An earlier updater of the same program holds the block but never recorded a window: the new
// start ends it (exit code 0) and does the update itself.
TEST_F(SingleInstance, StartWhileAnEarlierUpdaterHasNoWindowTakesOver) {
  Prepare();
  UpdaterProcess earlier;
  ASSERT_TRUE(Start(earlier, L""));
  ASSERT_NE(WaitForUpdateWindow(earlier), nullptr) << "the earlier updater showed no window";
  Block block(scene_.productKey);
  ASSERT_TRUE(block);
  ASSERT_EQ(block.record()->processId, earlier.id());
  block.record()->window = 0;

  UpdaterProcess updater;
  ASSERT_TRUE(Start(updater, Argument()));
  EXPECT_TRUE(earlier.WaitForEnd(kPatienceMs)) << "the earlier updater was not ended";
  EXPECT_EQ(earlier.ExitCode(), 0u);
  ASSERT_TRUE(updater.Running()) << "the new updater ended with code " << updater.ExitCode();
  Finish(updater);
}

}  // namespace
}  // namespace fault
