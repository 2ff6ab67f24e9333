// The client's start after an update: the way chosen, on a table, and each way run for real with
// the sample client. Wine has no shell window (GetShellWindow() is null without an explorer
// desktop) and gives every process the same elevated token, so a window of this test stands in
// for the shell, and that the client then runs with fewer rights cannot be seen here.
#include "install/system/ClientLaunch.h"

#include <gtest/gtest.h>

#include "base/RunLog.h"
#include "tests/support/SampleProcesses.h"
#include "tests/support/TestFiles.h"

namespace {

TEST(ChooseClientStart, Table) {
  struct Case {
    const char* name;
    bool shellWindow;
    bool shellToken;
    ClientStartWay way;
  };
  const Case kCases[] = {
      {"no shell window", false, false, ClientStartWay::kUpdaterToken},
      {"the shell's token", true, true, ClientStartWay::kShellToken},
      {"a shell whose token cannot be had", true, false, ClientStartWay::kNotStarted},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseClientStart(c.shellWindow, c.shellToken), c.way);
  }
}

// An install directory with the sample client and a log of its own.
class ClientStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samples::CopySamples(dir_.path()));
    RunLog::StartIn(dir_.path() + L"\\log");
  }
  void TearDown() override { RunLog::Stop(); }

  std::wstring Client() const { return dir_.slashed() + samples::kClientExe; }
  // The log's lines so far, closing it.
  std::string Log() {
    RunLog::Stop();
    return testfiles::WholeFile(dir_.path() + L"\\log\\update.log");
  }
  // Waits for the client's trace and keeps its process until the test is over.
  bool ClientRan() {
    samples::Trace trace;
    return samples::WaitForTrace(samples::TracePath(Client()), trace) &&
           samples::WatchTraced(trace, run_);
  }

  testfiles::TempFolder dir_{L"client-start"};
  samples::SampleRun run_;
};

TEST_F(ClientStart, WithoutAShellWindowRunsAsTheUpdaterAndSaysSo) {
  ASSERT_EQ(GetShellWindow(), nullptr) << "this machine has a shell window: Wine has none";
  ASSERT_TRUE(StartClientAsPlayer(Client(), L"--no-child", GetShellWindow()));
  EXPECT_TRUE(ClientRan());
  EXPECT_NE(Log().find("client started with the updater's rights (no shell window): " +
                       testfiles::Utf8(Client())),
            std::string::npos);
}

// A window of this process stands in for the shell's: its token is duplicated as a primary
// token and the client started with it.
TEST_F(ClientStart, WithAShellWindowRunsWithTheShellsToken) {
  HWND shell =
      CreateWindowExW(0, L"STATIC", L"shell", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(shell, nullptr);
  const bool started = StartClientAsPlayer(Client(), L"--no-child", shell);
  DestroyWindow(shell);
  const std::string log = Log();
  if (!started && log.find("(Win32 error 120)") != std::string::npos) {
    GTEST_SKIP() << "CreateProcessWithTokenW is not implemented here: " << log;
  }
  ASSERT_TRUE(started) << log;
  EXPECT_TRUE(ClientRan());
  EXPECT_NE(log.find("client started with the shell's rights: " + testfiles::Utf8(Client())),
            std::string::npos)
      << log;
}

// A shell window value whose process cannot be had: the client is not started at all, rather
// than with the updater's rights.
TEST_F(ClientStart, ShellWhoseRightsCannotBeTakenStartsNothing) {
  EXPECT_FALSE(StartClientAsPlayer(Client(), L"--no-child", reinterpret_cast<HWND>(0x7FFF0000)));
  EXPECT_NE(Log().find("client not started: the shell's rights could not be taken"),
            std::string::npos);
  Sleep(1000);
  EXPECT_FALSE(testfiles::PathExists(samples::TracePath(Client())));
}

}  // namespace
