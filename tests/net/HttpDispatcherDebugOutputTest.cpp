// The dispatcher's lines on the debugger output. Run alone: the debugger output has one listener
// per machine.
#include "net/HttpDispatcher.h"

#include "tests/net/QueuedTasks.h"
#include "tests/support/DebugOutputCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using DispatcherDebugOutput = QueuedTaskTest;

TEST_F(DispatcherDebugOutput, UrlThatCannotBeSplitIsReportedFromTheDispatcherThread) {
  DebugOutputCapture output;
  ASSERT_TRUE(output.listening());
  DWORD dispatcherThread = 0;
  manager.onIsCancelled = [&](stRequestTask*) { dispatcherThread = ::GetCurrentThreadId(); };
  Submit(1, L"not a url");
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 1; }));

  const TaskTrace trace = handler.Trace(TaskKey(1));
  EXPECT_THAT(trace.calls, ElementsAre("OnFailed(12006,0)"));
  EXPECT_EQ(trace.threads[0], dispatcherThread);
  EXPECT_THAT(output.Lines(), ElementsAre("URLCrack Failed[not a url]\n"));
}

TEST_F(DispatcherDebugOutput, LongUrlLineIsCutToItsBuffer) {
  DebugOutputCapture output;
  ASSERT_TRUE(output.listening());
  const std::wstring url = L"kivaro:" + std::wstring(2000, L'x');
  Submit(1, url);
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 1; }));
  const std::string line = "URLCrack Failed[kivaro:" + std::string(2000, 'x') + "]\n";
  EXPECT_THAT(output.Lines(), ElementsAre(line.substr(0, 1023)));
}

TEST_F(DispatcherDebugOutput, RefusedHostFailsTheTaskWithoutAnAbandonLine) {
  // Connecting only makes WinHTTP's handle; the refusal comes with the request, on the
  // connection thread, so the connect-failure line is not written.
  DebugOutputCapture output;
  ASSERT_TRUE(output.listening());
  Submit(1, TestServer::ClosedPortUrl(L"/bytes/10"));
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 1; }));
  EXPECT_THAT(handler.Trace(TaskKey(1)).calls, ElementsAre("OnFailed(12029,0)"));
  EXPECT_THAT(output.Lines(), IsEmpty());
}

}  // namespace
