// The queued path: the dispatcher thread, connections per host and port, their threads, the
// 20-connection limit, and the orderly stop.
#include "net/HttpDispatcher.h"

#include "tests/net/QueuedTasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

using Calls = std::vector<std::string>;

const Calls kWholeBody(uint32_t length) {
  return {"OnHeaders", "OnResponse(" + std::to_string(length) + ",0,200)", "OnData", "OnData(0)",
          "OnComplete(null)"};
}

bool Is(const char* call, const char* name) { return std::strcmp(call, name) == 0; }

int KeyOf(const stRequestTask* task) {
  return static_cast<int>(reinterpret_cast<intptr_t>(task->pUserData));
}

size_t ThreadsOfThisProcess() {
  size_t count = 0;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

TEST_F(QueuedTaskTest, QueuedTaskRunsOnAConnectionThreadOnACopyOfTheRecord) {
  std::atomic<const stRequestTask*> seen{nullptr};
  handler.onCall = [&](const char*, stRequestTask* task) { seen = task; };
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/echo");
  task.bSync = FALSE;
  task.pUserData = TaskKey(7);
  task.pHandler = &handler;
  ASSERT_TRUE(manager.Request(&task));
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 1; }));

  const TaskTrace trace = handler.Trace(TaskKey(7));
  EXPECT_THAT(trace.calls, ElementsAreArray(kWholeBody(static_cast<uint32_t>(trace.body.size()))));
  EXPECT_NE(seen.load(), &task);
  EXPECT_EQ(std::set<DWORD>(trace.threads.begin(), trace.threads.end()).size(), 1u);
  EXPECT_NE(trace.threads[0], ::GetCurrentThreadId());
  // Queued tasks go out under the engine's own agent text.
  EXPECT_THAT(trace.body, HasSubstr("\r\nUser-Agent: NetRes\r\n"));
  EXPECT_EQ(trace.body.rfind("GET /echo HTTP/1.1\r\n", 0), 0u);
}

TEST_F(QueuedTaskTest, ThreeTasksForOneHostShareOneConnectionAndItsIdleThread) {
  // The first task waits at the dispatcher until all three are queued; each later one until the
  // thread has finished the one before and is idle again.
  Gate allQueued;
  std::vector<CConnection*> connections;
  manager.onIsCancelled = [&](stRequestTask* task) {
    const int key = KeyOf(task);
    if (key == 1) {
      allQueued.Wait();
      return;
    }
    EXPECT_TRUE(WaitUntil([&] {
      CConnection* connection = ConnectionOf(0);
      return handler.Ended() == static_cast<size_t>(key - 1) && connection &&
             connection->ActiveCount() == 0;
    }));
    connections.push_back(ConnectionOf(0));
    EXPECT_EQ(dispatcher->ConnectionCount(), 1u);
  };
  const std::wstring tag = TestServer::NewTag(L"three");
  for (int key = 1; key <= 3; ++key) Submit(key, UrlOnHost(0, L"/tag=" + tag + L"/bytes/3000"));
  allQueued.Open();
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 3; }));

  std::set<DWORD> threads;
  for (int key = 1; key <= 3; ++key) {
    const TaskTrace trace = handler.Trace(TaskKey(key));
    EXPECT_THAT(trace.calls, ElementsAreArray(kWholeBody(3000)));
    EXPECT_TRUE(SameBody(trace.body, TestServer::Pattern(0, 3000)));
    threads.insert(trace.threads.begin(), trace.threads.end());
  }
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0], connections[1]);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 3u);
}

TEST_F(QueuedTaskTest, BusyThreadsGetCompanyUpToFiveAndNoMore) {
  // Tasks 1 to 5 stay inside OnResponse until released; each later task reaches the dispatcher
  // only once the one before it is held (or, beyond five, once five are held).
  Gate release;
  std::atomic<int> held{0};
  std::vector<size_t> threadCounts;
  handler.onCall = [&](const char* call, stRequestTask*) {
    if (Is(call, "OnResponse")) {
      ++held;
      release.Wait();
    }
  };
  Gate lastDispatched;
  manager.onIsCancelled = [&](stRequestTask* task) {
    const int key = KeyOf(task);
    if (key == 8) {
      threadCounts.push_back(ConnectionOf(0)->ThreadCount());
      lastDispatched.Open();
      return;
    }
    if (key > 1) {
      EXPECT_TRUE(WaitUntil([&] { return held.load() >= std::min(key - 1, 5); }));
      threadCounts.push_back(ConnectionOf(0)->ThreadCount());
    }
  };
  const std::wstring tag = TestServer::NewTag(L"five");
  for (int key = 1; key <= 7; ++key) Submit(key, UrlOnHost(0, L"/tag=" + tag + L"/bytes/2000"));
  // The eighth has no handler: it only tells when the seventh has been handed over.
  stRequestTask marker;
  marker.strUrl = UrlOnHost(0, L"/bytes/1");
  marker.bSync = FALSE;
  marker.pUserData = TaskKey(8);
  ASSERT_TRUE(manager.Request(&marker));
  ASSERT_TRUE(lastDispatched.Wait());

  EXPECT_EQ(held.load(), 5);
  EXPECT_EQ(ConnectionOf(0)->ThreadCount(), CConnection::kMaxThreads);
  release.Open();
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 7; }));

  // Seen by tasks 2..8 on arrival: one more thread for each busy one, never a sixth.
  EXPECT_THAT(threadCounts, ElementsAreArray(std::vector<size_t>{1, 2, 3, 4, 5, 5, 5}));
  std::set<DWORD> threads;
  for (int key = 1; key <= 7; ++key) {
    const TaskTrace trace = handler.Trace(TaskKey(key));
    EXPECT_THAT(trace.calls, ElementsAreArray(kWholeBody(2000)));
    threads.insert(trace.threads.begin(), trace.threads.end());
  }
  EXPECT_EQ(threads.size(), 5u);
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 7u);
}

TEST_F(QueuedTaskTest, TwentyConnectionsAtMostAndAStopEndsTheWaitForMore) {
  Gate release;
  std::atomic<int> held{0};
  handler.onCall = [&](const char* call, stRequestTask*) {
    if (Is(call, "OnResponse")) {
      ++held;
      release.Wait();
    }
  };
  Gate waiterSeen;
  HANDLE dispatcherThread = nullptr;
  manager.onIsCancelled = [&](stRequestTask* task) {
    if (!dispatcherThread) {
      dispatcherThread = ::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId());
    }
    if (KeyOf(task) == 21) waiterSeen.Open();
  };
  const std::wstring tag = TestServer::NewTag(L"limit");
  const std::wstring lateTag = TestServer::NewTag(L"late");
  for (int host = 1; host <= 20; ++host) {
    Submit(host, UrlOnHost(host, L"/tag=" + tag + L"/bytes/100"));
  }
  ASSERT_TRUE(WaitUntil([&] { return held.load() == 20; }));
  EXPECT_EQ(dispatcher->ConnectionCount(), 20u);

  Submit(21, UrlOnHost(21, L"/tag=" + lateTag + L"/bytes/100"));
  ASSERT_TRUE(waiterSeen.Wait());
  // The dispatcher now waits for a unit; nothing of the 21st task happens meanwhile.
  ::Sleep(200);
  EXPECT_EQ(dispatcher->ConnectionCount(), 20u);
  EXPECT_EQ(ConnectionOf(21), nullptr);

  std::thread stopper([&] { dispatcher.reset(); });
  // The stop ends the dispatcher thread in its wait, while all 20 transfers are still held.
  ASSERT_NE(dispatcherThread, nullptr);
  EXPECT_EQ(::WaitForSingleObject(dispatcherThread, 20000), WAIT_OBJECT_0);
  ::CloseHandle(dispatcherThread);
  release.Open();
  stopper.join();

  EXPECT_EQ(handler.Ended(), 20u);
  EXPECT_TRUE(handler.Trace(TaskKey(21)).calls.empty());
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 20u);
  EXPECT_EQ(TestServer::ReadStats(lateTag).requests, 0u);
}

TEST_F(QueuedTaskTest, MoreThanTwentyHostsInOneBatchAllRun) {
  // All 25 are queued before the dispatcher takes the first: the 21st needs a unit that only
  // the dispatcher's own sweep of idle connections can give back.
  Gate allQueued;
  size_t mostConnections = 0;
  manager.onIsCancelled = [&](stRequestTask* task) {
    if (KeyOf(task) == 1) allQueued.Wait();
    mostConnections = std::max(mostConnections, dispatcher->ConnectionCount());
  };
  const std::wstring tag = TestServer::NewTag(L"batch");
  for (int host = 1; host <= 25; ++host) {
    Submit(host, UrlOnHost(host, L"/tag=" + tag + L"/bytes/500"));
  }
  allQueued.Open();
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 25; }));
  for (int host = 1; host <= 25; ++host) {
    SCOPED_TRACE(host);
    EXPECT_THAT(handler.Trace(TaskKey(host)).calls, ElementsAreArray(kWholeBody(500)));
  }
  EXPECT_LE(mostConnections, 20u);
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 25u);
}

TEST_F(QueuedTaskTest, IdleConnectionsAreClosedWhenTheQueueRunsDry) {
  Submit(1, UrlOnHost(0, L"/bytes/100"));
  Submit(2, UrlOnHost(1, L"/bytes/100"));
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 2; }));
  // The next task's arrival makes the dispatcher sweep again once its queue is empty.
  Submit(3, UrlOnHost(2, L"/bytes/100"));
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 3; }));
  EXPECT_TRUE(WaitUntil([&] {
    Submit(4, L"not a url");
    return dispatcher->ConnectionCount() == 0;
  }));
}

TEST_F(QueuedTaskTest, UnregisteredHandlerHearsNothingMoreEvenMidTransfer) {
  handler.onCall = [&](const char* call, stRequestTask*) {
    if (Is(call, "OnData")) manager.Unregister(&handler);
  };
  const std::wstring tag = TestServer::NewTag(L"unregister");
  Submit(1, TestServer::Url(L"/tag=" + tag + L"/bytes/2000000"));
  ASSERT_TRUE(WaitUntil([&] {
    const auto reports = manager.Reports();
    return !reports.empty() && reports.back() == "OnComplete";
  }));
  // The piece that was being reported finishes; nothing follows it.
  const TaskTrace trace = handler.Trace(TaskKey(1));
  EXPECT_THAT(trace.calls,
              ElementsAreArray(Calls{"OnHeaders", "OnResponse(2000000,0,200)", "OnData"}));
  EXPECT_LT(trace.body.size(), 2000000u);
  EXPECT_TRUE(SameBody(trace.body, TestServer::Pattern(0, trace.body.size())));
  // The transfer itself ran to its end.
  EXPECT_THAT(manager.Reports(), ElementsAreArray(Calls{"OnHeaders", "OnResponse(2000000,0,200)",
                                                        "OnData", "OnData(0)", "OnComplete"}));
}

TEST_F(QueuedTaskTest, TasksOfAnUnregisteredHandlerAreDroppedUnstarted) {
  Gate unregistered;
  manager.onIsCancelled = [&](stRequestTask* task) {
    if (KeyOf(task) == 1) unregistered.Wait();
  };
  TraceHandler other;
  const std::wstring tag = TestServer::NewTag(L"dropped");
  Submit(1, TestServer::Url(L"/tag=" + tag + L"/bytes/10"));
  Submit(2, TestServer::Url(L"/tag=" + tag + L"/bytes/10"));
  Submit(3, TestServer::Url(L"/bytes/10"), &other);
  manager.Unregister(&handler);
  unregistered.Open();
  ASSERT_TRUE(WaitUntil([&] { return other.Ended() == 1; }));
  EXPECT_TRUE(handler.Trace(TaskKey(1)).calls.empty());
  EXPECT_TRUE(handler.Trace(TaskKey(2)).calls.empty());
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 0u);
}

TEST_F(QueuedTaskTest, TaskWithoutHandlerIsDroppedUnstarted) {
  const std::wstring tag = TestServer::NewTag(L"nohandler");
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/tag=" + tag + L"/bytes/10");
  task.bSync = FALSE;
  ASSERT_TRUE(manager.Request(&task));
  // Tasks of one submitting thread are taken in order: once this one ran, the first was seen.
  Submit(2, TestServer::Url(L"/bytes/10"));
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 1; }));
  EXPECT_TRUE(manager.Reports().size() == 5u);
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 0u);
}

TEST_F(QueuedTaskTest, RefusedConnectionFailsOnTheConnectionThread) {
  // WinHttpConnect makes no connection: a refusal shows when the request is sent.
  Submit(1, TestServer::ClosedPortUrl(L"/bytes/10"));
  ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 1; }));
  const TaskTrace trace = handler.Trace(TaskKey(1));
  EXPECT_THAT(trace.calls, ElementsAreArray(Calls{"OnFailed(12029,0)"}));
  EXPECT_NE(trace.threads[0], ::GetCurrentThreadId());
}

TEST_F(QueuedTaskTest, StoppingWaitsForTheDownloadInProgress) {
  Gate started;
  handler.onCall = [&](const char* call, stRequestTask*) {
    if (Is(call, "OnData")) started.Open();
  };
  Submit(1, TestServer::Url(L"/chunk=1000/pause=20/bytes/10000"));
  ASSERT_TRUE(started.Wait());
  dispatcher.reset();
  EXPECT_THAT(handler.Trace(TaskKey(1)).calls, ElementsAreArray(kWholeBody(10000)));
  EXPECT_TRUE(SameBody(handler.Trace(TaskKey(1)).body, TestServer::Pattern(0, 10000)));
}

TEST_F(QueuedTaskTest, TasksNotYetOnAConnectionAtTheStopAreDropped) {
  Gate stopping;
  manager.onIsCancelled = [&](stRequestTask* task) {
    if (KeyOf(task) == 1) stopping.Wait();
  };
  const std::wstring tag = TestServer::NewTag(L"atstop");
  for (int key = 1; key <= 3; ++key) Submit(key, UrlOnHost(key, L"/tag=" + tag + L"/bytes/10"));
  std::thread stopper([&] { dispatcher.reset(); });
  // Let the stop be signalled while the dispatcher holds the first task: the stop wins over a
  // free connection unit, so the task is dropped and the dispatcher ends.
  ::Sleep(100);
  stopping.Open();
  stopper.join();
  for (int key = 1; key <= 3; ++key) EXPECT_TRUE(handler.Trace(TaskKey(key)).calls.empty());
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 0u);
}

TEST(HttpDispatcher, StartsNoThreadUntilTheFirstQueuedTask) {
  const size_t before = ThreadsOfThisProcess();
  {
    CHttpDispatcher dispatcher;
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
  EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST(HttpDispatcher, FirstTasksFromManyThreadsStartOneDispatcherThread) {
  ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem();
  TraceHandler handler;
  RecordingManager manager;
  std::set<DWORD> dispatcherThreads;
  std::mutex lock;
  manager.onIsCancelled = [&](stRequestTask*) {
    std::lock_guard<std::mutex> hold(lock);
    dispatcherThreads.insert(::GetCurrentThreadId());
  };
  {
    CHttpDispatcher dispatcher;
    manager.dispatcher = &dispatcher;
    std::vector<std::thread> submitters;
    for (int key = 0; key < 8; ++key) {
      submitters.emplace_back([&, key] {
        stRequestTask task;
        task.strUrl = TestServer::Url(L"/bytes/10");
        task.bSync = FALSE;
        task.pUserData = TaskKey(key);
        task.pHandler = &handler;
        manager.Request(&task);
      });
    }
    for (auto& submitter : submitters) submitter.join();
    ASSERT_TRUE(WaitUntil([&] { return handler.Ended() == 8; }));
  }
  EXPECT_EQ(dispatcherThreads.size(), 1u);
}

}  // namespace
