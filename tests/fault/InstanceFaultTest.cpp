// Starts of the real updater meeting each other: a second one while the first shows its window;
// 2, 3, 5 and 10 at the same moment; one while a running updater has no window (still starting,
// or closed while its update ends); a stale block; the block and the lock's name squatted by
// another program. Each copy carries a product key of its own, so its lock and single-instance
// block are the case's alone; the starts of a case share them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/ProcessRecord.h"
#include "tests/fault/FaultCase.h"
#include "tests/support/NameSquatter.h"
#include "tests/support/TestFiles.h"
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

// The case's single-instance block, as another updater process holds it (the updaters' own
// security), or as any other program makes it first (the default access list).
class Block {
 public:
  Block(const std::wstring& productKey, const wchar_t* security)
      : mapping_(squat::MakeSection(productKey + L"_updater", security, PAGE_READWRITE, 24)),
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

// 2, 3, 5 and 10 starts with the same launch parameter, released together (their first
// instructions wait for one event): exactly one window and one download, every start ends with
// exit code 0, and the update is done once.
TEST_F(SingleInstance, StartsAtTheSameMomentGiveOneWindowAndOneUpdate) {
  for (const int count : {2, 3, 5, 10}) {
    SCOPED_TRACE(std::to_string(count) + " starts");
    Scene scene;
    PrepareScene(scene, {"", [](Scene&) {}, Outcome::kFinished});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const Tree before = Snapshot(scene.box.root());
    const OutsideWatch outside(scene.box.root(), scene.sentinels);
    const std::wstring argument = LaunchArgument(scene.Json());
    std::vector<std::unique_ptr<UpdaterProcess>> starts;
    for (int i = 0; i < count; ++i) {
      starts.push_back(std::make_unique<UpdaterProcess>());
      ASSERT_TRUE(
          starts.back()->Start(scene.box.UpdaterExe(), argument, scene.box.WorkDir(), true));
    }
    UniqueKernelHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::thread> releases;
    for (auto& start : starts) {
      releases.emplace_back([&go, &start] {
        WaitForSingleObject(go.get(), INFINITE);
        start->Resume();
      });
    }
    SetEvent(go.get());
    for (auto& release : releases) release.join();

    // Settled: one start left, the others ended; never more than one window on the screen.
    size_t mostWindows = 0;
    UpdaterProcess* survivor = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      size_t windows = 0;
      int running = 0;
      for (auto& start : starts) {
        windows += FindProcessWindow(start->id(), kWindowClass) != nullptr ? 1 : 0;
        if (start->Running()) {
          ++running;
          survivor = start.get();
        }
      }
      mostWindows = std::max(mostWindows, windows);
      return running == 1 && FindProcessWindow(survivor->id(), kWindowClass) != nullptr;
    })) << "not exactly one start stayed with its window";
    for (auto& start : starts) {
      if (start.get() != survivor) {
        EXPECT_EQ(start->ExitCode(), 0u);
      }
    }
    const Observation seen = WatchAndFinish(*survivor, scene.box, Outcome::kFinished, kPatienceMs);
    SCOPED_TRACE(Describe(scene, Outcome::kFinished, seen));
    CheckObservation(seen, Outcome::kFinished);
    EXPECT_EQ(std::max(mostWindows, seen.mostWindows), 1u) << "more than one update window";
    EXPECT_EQ(TestServer::ReadStats(scene.tag).requests, 1u) << "not exactly one download";
    CheckFiles(scene, Outcome::kFinished, before, outside);
  }
}

// A block left by an updater that has gone: nobody holds the lock, so the start claims the block
// and does the update.
TEST_F(SingleInstance, StaleBlockIsClaimedAndTheUpdateRuns) {
  Prepare();
  Block block(scene_.productKey, squat::kUpdaterSecurity);
  ASSERT_TRUE(block);
  // An owner that would once have counted as "just begun".
  *block.record() = ProcessRecord{0, GetTickCount() + 60000, 0};
  UpdaterProcess updater;
  ASSERT_TRUE(Start(updater, Argument()));
  ASSERT_NE(WaitForUpdateWindow(updater), nullptr) << "the start showed no window";
  EXPECT_EQ(block.record()->processId, updater.id());
  Finish(updater);
}

// Another program creates the block first, naming itself and a window: its own (alive), or one
// that no longer exists. The section is not an updater's, so the start neither writes nor
// trusts it, runs the update without publishing its window there, and logs why.
TEST_F(SingleInstance, SquattedBlockDoesNotStopTheUpdate) {
  for (const bool liveWindow : {true, false}) {
    SCOPED_TRACE(liveWindow ? "a live window of the squatter" : "a window that has gone");
    Scene scene;
    PrepareScene(scene, {"", [](Scene&) {}, Outcome::kFinished});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const Tree before = Snapshot(scene.box.root());
    const OutsideWatch outside(scene.box.root(), scene.sentinels);
    HWND window = CreateWindowExW(0, L"STATIC", L"squatter", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    if (!liveWindow) DestroyWindow(window);
    Block block(scene.productKey, L"");
    ASSERT_TRUE(block);
    const ProcessRecord squatter{GetCurrentProcessId(), GetTickCount(), HandleToULong(window)};
    *block.record() = squatter;

    UpdaterProcess updater;
    ASSERT_TRUE(
        updater.Start(scene.box.UpdaterExe(), LaunchArgument(scene.Json()), scene.box.WorkDir()));
    const Observation seen = WatchAndFinish(updater, scene.box, Outcome::kFinished, kPatienceMs);
    SCOPED_TRACE(Describe(scene, Outcome::kFinished, seen));
    CheckObservation(seen, Outcome::kFinished);
    CheckFiles(scene, Outcome::kFinished, before, outside);
    EXPECT_EQ(std::memcmp(block.record(), &squatter, sizeof squatter), 0)
        << "the block was written";
    const std::string log = testfiles::WholeFile(scene.box.TmpDir() + L"\\update.log");
    EXPECT_NE(log.find("single-instance block not used, this run's window not published in it: "
                       "the section " +
                       testfiles::Utf8(scene.productKey) +
                       "_updater is not owned by the administrators or SYSTEM"),
              std::string::npos)
        << log;
    if (liveWindow) DestroyWindow(window);
  }
}

// The lock's name taken first, as a program without administrator rights can take a name in the
// Global namespace: the updater does not run beside whoever might hold it. It says why it
// cannot run (naming the lock), shows no update window, downloads nothing, and ends with exit
// code 0 once the message is confirmed.
TEST_F(SingleInstance, SquattedLockIsReportedAndNothingIsUpdated) {
  for (const squat::Kind& kind : squat::kKinds) {
    SCOPED_TRACE(kind.name);
    Scene scene;
    PrepareScene(scene, {"", [](Scene&) {}, Outcome::kIdle});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const Tree before = Snapshot(scene.box.root());
    const std::wstring lockName = L"Global\\" + scene.productKey + L"_updater_lock";
    UniqueKernelHandle squatter(squat::Take(lockName, kind));
    ASSERT_TRUE(squatter);

    UpdaterProcess updater;
    ASSERT_TRUE(
        updater.Start(scene.box.UpdaterExe(), LaunchArgument(scene.Json()), scene.box.WorkDir()));
    windowprobe::MessageBoxView box;
    ASSERT_TRUE(realupdater::WaitForMessageBox(updater.id(), kPatienceMs, box))
        << "no message; the updater " << (updater.Running() ? "runs" : "ended silently");
    // The box is found as soon as it is made; its text may come a moment later.
    EXPECT_TRUE(WaitFor([&] {
      box = windowprobe::ReadMessageBox(box.box);
      return box.text.find(lockName) != std::wstring::npos;
    })) << "the message names no lock: "
        << testfiles::Utf8(box.text);
    EXPECT_EQ(FindProcessWindow(updater.id(), kWindowClass), nullptr) << "an update window came";
    realupdater::PressOk(box.box);
    ASSERT_TRUE(updater.WaitForEnd(kPatienceMs));
    EXPECT_EQ(updater.ExitCode(), 0u);
    EXPECT_EQ(TestServer::ReadStats(scene.tag).requests, 0u) << "the updater downloaded";
    EXPECT_TRUE(TreeChanges(before, Snapshot(scene.box.root()), {}).empty()) << "files changed";
  }
}

// The player closes the window while the update ends: the process lives on until its worker is
// done. A start meanwhile shows nothing and downloads nothing until that process has gone, then
// shows its own window and does its own update; nothing is ended.
TEST_F(SingleInstance, StartWhileAClosedUpdaterFinishesWaitsThenUpdates) {
  Prepare([](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/chunk=16384/pause=250"); });
  UpdaterProcess first;
  ASSERT_TRUE(Start(first, Argument()));
  const HWND window = WaitForUpdateWindow(first);
  ASSERT_NE(window, nullptr) << "the first updater showed no window";
  ASSERT_TRUE(WaitFor([&] { return TestServer::ReadStats(scene_.tag).active > 0; }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(window); })) << "the window did not close";
  ASSERT_TRUE(first.Running()) << "the first updater ended with its window";

  UpdaterProcess second;
  ASSERT_TRUE(Start(second, Argument()));
  // Nothing of the second while the first still runs.
  while (first.Running()) {
    EXPECT_EQ(FindProcessWindow(second.id(), kWindowClass), nullptr) << "a window beside the first";
    ASSERT_TRUE(second.Running()) << "the second start ended with code " << second.ExitCode();
    Sleep(20);
  }
  EXPECT_EQ(first.ExitCode(), 0u);
  EXPECT_EQ(TestServer::ReadStats(scene_.tag).requests, 1u);
  Finish(second);
  EXPECT_EQ(TestServer::ReadStats(scene_.tag).requests, 2u) << "the second did its own download";
}

// A running updater whose window the block does not show (it is still starting): the start
// waits for it, never ends it, and goes on as the updater once it has gone.
TEST_F(SingleInstance, StartWhileAnEarlierUpdaterShowsNoWindowWaitsForIt) {
  Prepare();
  UpdaterProcess earlier;
  ASSERT_TRUE(Start(earlier, L""));
  const HWND earlierWindow = WaitForUpdateWindow(earlier);
  ASSERT_NE(earlierWindow, nullptr) << "the earlier updater showed no window";
  Block block(scene_.productKey, squat::kUpdaterSecurity);
  ASSERT_TRUE(block);
  ASSERT_EQ(block.record()->processId, earlier.id());
  // The window is recorded right after it is made: only then is taking it out of the block final.
  ASSERT_TRUE(WaitFor([&] { return block.record()->window != 0; }));
  block.record()->window = 0;

  UpdaterProcess updater;
  ASSERT_TRUE(Start(updater, Argument()));
  EXPECT_FALSE(WaitFor(
      [&] {
        return FindProcessWindow(updater.id(), kWindowClass) != nullptr || !updater.Running();
      },
      2000))
      << "the start did not wait";
  EXPECT_TRUE(earlier.Running()) << "the earlier updater was ended";
  EXPECT_EQ(TestServer::ReadStats(scene_.tag).requests, 0u);
  PostMessageW(earlierWindow, WM_CLOSE, 0, 0);
  ASSERT_TRUE(earlier.WaitForEnd(kPatienceMs));
  EXPECT_EQ(earlier.ExitCode(), 0u);
  Finish(updater);
}

}  // namespace
}  // namespace fault
