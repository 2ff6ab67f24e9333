// The network resource manager: which reports reach a task's handler, the handler registry,
// the disk cache in front of the network, destroying a manager under a running download, and
// the shared manager's reference count. Transfers go to the local test server.
#include "net/NetResManager.h"

#include "net/HttpTaskHandler.h"
#include "tests/net/EngineRecorder.h"
#include "tests/net/NetResTestFiles.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using netres_test::Bytes;
using netres_test::ReadBytes;
using netres_test::TempDir;
using Trace = std::vector<std::string>;

// Drives CNetResManager and compares the exact sequence of calls a recording handler receives. The
// forwarding tests call the report operations directly; the transfer tests build a task with
// TaskFor, hand it to Request and read the trace back through Calls. A synchronous task has its
// trace complete when Request returns, while a queued transfer has to be waited for, either by
// polling or by destroying the manager. CacheBody predicts where a body is stored, so cache tests
// can check the bytes on disk against the reported path. Tests that use the local server take this
// fixture; the others are plain tests.
class NetResManagerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a missing server shows up as its own
  // problem text and not as a wrong trace.
  void SetUp() override { ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem(); }
};

// A fresh stRequestTask has bSync and bUseCache both TRUE, so the two flags are set explicitly and
// the cache stays off unless a test asks for it. The handler is kept as a plain pointer and must
// outlive the task's reports.
stRequestTask TaskFor(const std::wstring& url, CHttpTaskHandler* handler, bool sync,
                      bool useCache = false) {
  stRequestTask task;
  task.strUrl = url;
  task.pHandler = handler;
  task.bSync = sync ? TRUE : FALSE;
  task.bUseCache = useCache ? TRUE : FALSE;
  return task;
}

// The stored body is named by the URL's hash in decimal, with no extension: hash 123 in C:\t gives
// C:\t\123.
std::string CacheBody(const TempDir& dir, const std::wstring& url) {
  return dir.path() + "\\" + std::to_string(HashNetResUrl(url.c_str()));
}

std::vector<std::string> Calls(TraceHandler& handler) { return handler.Trace(nullptr).calls; }

std::string Str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every report operation, called directly as the execution would, for one task.
Trace ReportAll(CNetResManager& manager, stRequestTask& task, TraceHandler& recorder,
                bool forwarded) {
  // 38 counts bytes, not characters: the text has 19 characters of two bytes each, without the
  // terminator.
  manager.OnHeaders(L"HTTP/1.1 200 OK\r\n\r\n", 38, &task);
  EXPECT_EQ(manager.OnResponse(&task, 3, 0, 200), nullptr);
  uint32_t length = 0;
  // The answer is false whether or not the handler was asked, so only the trace tells the two
  // apart. OnData below differs: it gives 3 when forwarded and 0 when not.
  const bool more = manager.OnRequestBody(&task, 0, &length);
  const int32_t used = manager.OnData(reinterpret_cast<const uint8_t*>("abc"), 3, &task, nullptr);
  manager.OnComplete(nullptr, &task);
  manager.OnFailed(5, 200, &task);
  EXPECT_FALSE(more);
  EXPECT_EQ(used, forwarded ? 3 : 0);
  return Calls(recorder);
}

// The flags are applied in field order, registering before unregistering. The expected outcome
// amounts to sync || (registered && !unregistered).
struct ForwardCase {
  const char* name;
  bool sync;
  bool registered;
  bool unregistered;
  bool forwarded;
};

TEST(NetResManagerForwarding, SynchronousTasksOrRegisteredHandlersOnly) {
  const ForwardCase cases[] = {
      {"synchronous, never registered", true, false, false, true},
      {"synchronous, unregistered", true, true, true, true},
      {"queued, registered", false, true, false, true},
      {"queued, never registered", false, false, false, false},
      {"queued, unregistered", false, true, true, false},
  };
  const Trace all = {"OnHeaders", "OnResponse(3,0,200)", "OnRequestBody(0)",
                     "OnData",    "OnComplete(null)",    "OnFailed(5,200)"};
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Manager and recorder are new for each row, because a registration or a recorded call left
    // from the row before would change the result.
    CNetResManager manager(nullptr);
    TraceHandler recorder;
    stRequestTask task = TaskFor(L"http://127.0.0.1/x", &recorder, c.sync);
    if (c.registered) {
      EXPECT_TRUE(manager.RegisterHandler(&recorder));
    }
    if (c.unregistered) {
      EXPECT_TRUE(manager.Unregister(&recorder));
    }
    // IsCancelled goes by the registry alone, while forwarding also lets synchronous tasks
    // through. In the first row, sync without registration, the expected value is !(false &&
    // true), so the task counts as cancelled and its reports still arrive.
    EXPECT_EQ(manager.IsCancelled(&task), !(c.registered && !c.unregistered));
    EXPECT_EQ(ReportAll(manager, task, recorder, c.forwarded), c.forwarded ? all : Trace());
  }
}

// The task is synchronous, which would be enough to forward with a handler set, so the null
// handler is the only reason for silence. The recorder is not attached to the task; it merely
// gives ReportAll a trace to read.
TEST(NetResManagerForwarding, TaskWithoutHandlerIsCancelledAndToldNothing) {
  CNetResManager manager(nullptr);
  TraceHandler recorder;
  stRequestTask task = TaskFor(L"http://127.0.0.1/x", nullptr, true);
  EXPECT_TRUE(manager.IsCancelled(&task));
  EXPECT_EQ(ReportAll(manager, task, recorder, false), Trace());
}

// The second registration of the same handler is refused and adds no second entry: one Unregister
// is enough to make taskA cancelled, and another finds nothing to remove. Removing one handler
// leaves the other listed.
TEST(NetResManagerRegistry, EachHandlerIsListedOnce) {
  CNetResManager manager(nullptr);
  TraceHandler a;
  TraceHandler b;
  stRequestTask taskA = TaskFor(L"http://127.0.0.1/a", &a, false);
  stRequestTask taskB = TaskFor(L"http://127.0.0.1/b", &b, false);
  EXPECT_TRUE(manager.RegisterHandler(&a));
  EXPECT_FALSE(manager.RegisterHandler(&a));
  EXPECT_TRUE(manager.RegisterHandler(&b));
  EXPECT_FALSE(manager.IsCancelled(&taskA));
  EXPECT_TRUE(manager.Unregister(&a));
  EXPECT_FALSE(manager.Unregister(&a));
  EXPECT_TRUE(manager.IsCancelled(&taskA));
  EXPECT_FALSE(manager.IsCancelled(&taskB));
}

// A manager with a cache passes the URL to HashNetResUrl. Zero is the answer for an empty or null
// URL, and for a real URL when the manager has no cache directory.
TEST(NetResManagerHash, ZeroWithoutCacheOrUrl) {
  TempDir dir;
  CNetResManager cached(dir.path().c_str());
  CNetResManager plain(nullptr);
  const wchar_t* url = L"http://127.0.0.1/skin.zip";
  EXPECT_EQ(cached.HashUrl(url), HashNetResUrl(url));
  EXPECT_EQ(cached.HashUrl(L""), 0u);
  EXPECT_EQ(cached.HashUrl(nullptr), 0u);
  EXPECT_EQ(plain.HashUrl(url), 0u);
}

TEST_F(NetResManagerTest, WithoutCacheDirectoryNothingTouchesTheDisk) {
  TempDir dir;
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  // With the empty directory as working directory, a file written under a relative path would land
  // where the count below finds it.
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  {
    CNetResManager manager(nullptr);
    EXPECT_EQ(manager.Cache(), nullptr);
    // The second run would show OnCacheHit if the first had been stored. Both tasks ask for the
    // cache, so it is the manager's missing directory that keeps them on the network.
    for (int run = 0; run < 2; ++run) {
      TraceHandler recorder;
      stRequestTask task = TaskFor(TestServer::Url(L"/bytes/1000"), &recorder, true, true);
      EXPECT_TRUE(manager.Request(&task));
      EXPECT_EQ(Calls(recorder), Trace({"OnHeaders", "OnResponse(1000,0,200)", "OnData",
                                        "OnData(0)", "OnComplete(null)"}));
    }
  }
  // Windows does not delete a directory that is a process's current one, so this has to come
  // before TempDir cleans up.
  SetCurrentDirectoryA(previous);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((dir.path() + "\\*").c_str(), &found);
  int names = 0;
  // FindFirstFileA has already delivered the first entry, hence the count before the first
  // FindNextFileA. An empty directory still lists two names.
  do {
    ++names;
  } while (FindNextFileA(find, &found));
  FindClose(find);
  EXPECT_EQ(names, 2) << "only . and ..";
}

TEST_F(NetResManagerTest, StoredBodyAnswersTheNextTaskWithoutTheNetwork) {
  TempDir dir;
  CNetResManager manager(dir.path().c_str());
  // The tag gives this URL a request count of its own at the server, which the last check reads.
  const std::wstring tag = TestServer::NewTag(L"cachehit");
  const std::wstring url = TestServer::Url(L"/tag=" + tag + L"/bytes/5000");
  const std::string body = CacheBody(dir, url);

  TraceHandler first;
  stRequestTask task = TaskFor(url, &first, true, true);
  ASSERT_TRUE(manager.Request(&task));
  EXPECT_EQ(task.pManager, &manager);
  // OnComplete carries the path of the stored body here; it carries null in the tests where
  // nothing was stored.
  EXPECT_EQ(Calls(first), Trace({"OnHeaders", "OnResponse(5000,0,200)", "OnData", "OnData(0)",
                                 "OnComplete(" + body + ")"}));
  EXPECT_EQ(Str(ReadBytes(body)), TestServer::Pattern(0, 5000));

  // A hit has no OnHeaders, and OnCacheHit with path and size takes the place of the data calls.
  // The status 200 and the length are still reported through OnResponse.
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synchronous" : "queued");
    TraceHandler again;
    stRequestTask repeat = TaskFor(url, &again, sync, true);
    ASSERT_TRUE(manager.Request(&repeat));
    EXPECT_EQ(Calls(again), Trace({"OnResponse(5000,0,200)", "OnCacheHit(" + body + ",5000)",
                                   "OnComplete(" + body + ")"}));
    // Three calls, three times the caller's thread: a queued task that hits the cache is answered
    // inside Request too. That is why the trace can be read without waiting, and why a handler
    // must be ready for calls before Request returns.
    EXPECT_EQ(again.Trace(nullptr).threads, std::vector<DWORD>(3, GetCurrentThreadId()));
  }
  // Three tasks ran, but only the first reached the server.
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 1u);
}

// The manager has a cache directory this time, so the task's flag alone decides. It governs both
// directions: two runs make two requests, and no entry is left behind.
TEST_F(NetResManagerTest, TaskThatDoesNotUseTheCacheIsNeitherAnsweredNorStored) {
  TempDir dir;
  CNetResManager manager(dir.path().c_str());
  const std::wstring tag = TestServer::NewTag(L"nocache");
  const std::wstring url = TestServer::Url(L"/tag=" + tag + L"/bytes/100");
  for (int run = 0; run < 2; ++run) {
    TraceHandler recorder;
    stRequestTask task = TaskFor(url, &recorder, true, false);
    ASSERT_TRUE(manager.Request(&task));
    EXPECT_EQ(Calls(recorder), Trace({"OnHeaders", "OnResponse(100,0,200)", "OnData", "OnData(0)",
                                      "OnComplete(null)"}));
  }
  EXPECT_EQ(TestServer::ReadStats(tag).requests, 2u);
  EXPECT_TRUE(manager.Cache()->Entries().empty());
}

// Even without a single byte the closing OnData(0) is reported. OnComplete then gets null, since
// there is no stored file to name.
TEST_F(NetResManagerTest, EmptyBodyIsNotStoredAndNoCacheFileIsNamed) {
  TempDir dir;
  CNetResManager manager(dir.path().c_str());
  const std::wstring url = TestServer::Url(L"/bytes/0");
  TraceHandler recorder;
  stRequestTask task = TaskFor(url, &recorder, true, true);
  ASSERT_TRUE(manager.Request(&task));
  EXPECT_EQ(Calls(recorder),
            Trace({"OnHeaders", "OnResponse(0,0,200)", "OnData(0)", "OnComplete(null)"}));
  EXPECT_TRUE(manager.Cache()->Entries().empty());
  EXPECT_FALSE(netres_test::FileExists(CacheBody(dir, url)));
}

TEST_F(NetResManagerTest, HandlerThatStopsStillGetsTheBodyStoredAsFarAsItCame) {
  TempDir dir;
  CNetResManager manager(dir.path().c_str());
  const std::wstring url = TestServer::Url(L"/chunk=20000/pause=5/bytes/300000");
  TraceHandler recorder;
  // The recorder ends the transfer after its first piece. Such a stop counts as completion, not as
  // failure: there is no OnFailed and no closing OnData(0), and OnComplete names the stored file.
  recorder.stopAfter = 1;
  stRequestTask task = TaskFor(url, &recorder, true, true);
  ASSERT_TRUE(manager.Request(&task));
  const std::string body = CacheBody(dir, url);
  EXPECT_EQ(Calls(recorder),
            Trace({"OnHeaders", "OnResponse(300000,0,200)", "OnData", "OnComplete(" + body + ")"}));
  // How much the first piece holds depends on the network, so the expected size is taken from what
  // the recorder received. The two bounds below make sure that the body really was cut short; a
  // complete one would prove nothing about stopping.
  const uint32_t first = static_cast<uint32_t>(recorder.Trace(nullptr).body.size());
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, 300000u);
  EXPECT_EQ(Str(ReadBytes(body)), TestServer::Pattern(0, first));
  NetResCacheEntry found;
  ASSERT_TRUE(manager.Cache()->Lookup(url.c_str(), found));
  EXPECT_EQ(found.size, first);
}

// A body that breaks off is reported as a failure; it must not come back later as if whole.
TEST_F(NetResManagerTest, BrokenBodyIsNotCached) {
  TempDir dir;
  CNetResManager manager(dir.path().c_str());
  const std::wstring url = TestServer::Url(L"/cut=3000/bytes/10000");
  TraceHandler recorder;
  stRequestTask task = TaskFor(url, &recorder, true, true);
  ASSERT_TRUE(manager.Request(&task));
  // The answer announces 10000 bytes and 3000 arrive. OnFailed has error 0 with status 200,
  // because the headers were fine and only the body broke off, and OnComplete(null) still follows.
  // A refused connection or a 404 ends with OnFailed alone.
  EXPECT_EQ(Calls(recorder), Trace({"OnHeaders", "OnResponse(10000,0,200)", "OnData",
                                    "OnFailed(0,200)", "OnComplete(null)"}));
  EXPECT_EQ(recorder.Trace(nullptr).body, TestServer::Pattern(0, 3000));
  NetResCacheEntry found;
  EXPECT_FALSE(manager.Cache()->Lookup(url.c_str(), found));
  EXPECT_FALSE(netres_test::FileExists(CacheBody(dir, url)));
}

// The expected answer of Request is not a column of its own; it is true exactly when result is 0.
struct FailCase {
  const char* name;
  std::wstring url;
  uint32_t result;
  Trace trace;
};

TEST_F(NetResManagerTest, SynchronousRunThatCannotStartAnswersFalseWithItsCode) {
  const FailCase cases[] = {
      {"URL that cannot be split", L"not a url", 1, {}},
      {"refused connection",
       TestServer::ClosedPortUrl(L"/bytes/10"),
       ERROR_WINHTTP_CANNOT_CONNECT,
       {"OnFailed(12029,0)"}},
      {"status 404: the request ran",
       TestServer::Url(L"/status/404"),
       0,
       {"OnHeaders", "OnFailed(0,404)"}},
  };
  CNetResManager manager(nullptr);
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    TraceHandler recorder;
    stRequestTask task = TaskFor(c.url, &recorder, true);
    // A 404 counts as a run that took place: Request answers true with nResult 0, and only
    // OnFailed(0,404) tells of the error. A refused connection answers false with 12029 in both
    // nResult and OnFailed. A URL that cannot be split leaves 1 in nResult and the handler hears
    // nothing.
    EXPECT_EQ(manager.Request(&task), c.result == 0);
    EXPECT_EQ(task.nResult, c.result);
    EXPECT_EQ(Calls(recorder), c.trace);
  }
}

TEST_F(NetResManagerTest, QueuedTaskRegistersItsHandlerAndRunsOnAnEngineThread) {
  CNetResManager manager(nullptr);
  TraceHandler recorder;
  stRequestTask task = TaskFor(TestServer::Url(L"/bytes/2000"), &recorder, false);
  EXPECT_TRUE(manager.Request(&task));
  EXPECT_EQ(task.pManager, &manager);
  EXPECT_FALSE(manager.IsCancelled(&task));
  // Request returns before the transfer is over, so the trace is compared only after an ending has
  // been recorded.
  ASSERT_TRUE(WaitUntil([&] { return recorder.Ended() > 0; }));
  EXPECT_EQ(Calls(recorder), Trace({"OnHeaders", "OnResponse(2000,0,200)", "OnData", "OnData(0)",
                                    "OnComplete(null)"}));
  EXPECT_EQ(recorder.Trace(nullptr).body, TestServer::Pattern(0, 2000));
  for (DWORD thread : recorder.Trace(nullptr).threads) EXPECT_NE(thread, GetCurrentThreadId());
  // Ending tasks do not take the handler out of the registry.
  EXPECT_FALSE(manager.RegisterHandler(&recorder));
}

// Two gates fix the order between the threads. The engine thread opens inData from within OnData
// and then blocks on goOn, so Unregister runs while that first piece is still being reported.
// Gates and recorder are declared outside the block because the manager's destructor still waits
// for a transfer that uses them.
TEST_F(NetResManagerTest, HandlerUnregisteredMidTransferHearsNothingMore) {
  Gate inData;
  Gate goOn;
  TraceHandler recorder;
  recorder.onCall = [&](const char* call, stRequestTask*) {
    // Only the first OnData stops at the gate; once inData is open, further calls pass straight
    // through.
    if (std::string(call) == "OnData" && !inData.IsOpen()) {
      inData.Open();
      goOn.Wait();
    }
  };
  {
    CNetResManager manager(nullptr);
    stRequestTask task =
        TaskFor(TestServer::Url(L"/chunk=20000/pause=5/bytes/300000"), &recorder, false);
    ASSERT_TRUE(manager.Request(&task));
    ASSERT_TRUE(inData.Wait());
    EXPECT_TRUE(manager.Unregister(&recorder));
    // This has to happen before the block ends, since the manager's destructor waits for the
    // transfer whose thread is held at this gate.
    goOn.Open();
    // The manager's end waits for the transfer, which goes on unheard.
  }
  // Neither OnComplete nor OnFailed comes after Unregister, so a handler that leaves cannot count
  // on an ending call.
  EXPECT_EQ(Calls(recorder), Trace({"OnHeaders", "OnResponse(300000,0,200)", "OnData"}));
  // Only the piece that was being reported when the handler left.
  const std::string body = recorder.Trace(nullptr).body;
  EXPECT_LT(body.size(), 300000u);
  EXPECT_EQ(body, TestServer::Pattern(0, body.size()));
}

TEST_F(NetResManagerTest, DestroyingTheManagerWaitsForTheRunningDownload) {
  Gate started;
  TraceHandler recorder;
  recorder.onCall = [&](const char* call, stRequestTask*) {
    if (std::string(call) == "OnData") started.Open();
  };
  auto manager = std::make_unique<CNetResManager>(nullptr);
  stRequestTask task =
      TaskFor(TestServer::Url(L"/chunk=2000/pause=30/bytes/40000"), &recorder, false);
  ASSERT_TRUE(manager->Request(&task));
  ASSERT_TRUE(started.Wait());
  // The body comes in 20 chunks of 2000 bytes with pauses, so the reset begins mid-transfer. The
  // full trace is there right afterwards without any waiting, which shows that the destructor lets
  // the download finish and does not abort it.
  manager.reset();
  EXPECT_EQ(Calls(recorder), Trace({"OnHeaders", "OnResponse(40000,0,200)", "OnData", "OnData(0)",
                                    "OnComplete(null)"}));
  EXPECT_EQ(recorder.Trace(nullptr).body, TestServer::Pattern(0, 40000));
}

struct ModuleStep {
  const char* name;
  bool acquire;
  // A shared manager exists afterwards.
  bool exists;
};

// The reference count over the steps is 0, 0, 1, 2, 1, 0, 1, 0. The first two rows matter for the
// third: if a surplus release took the count below zero, one acquire would not bring it to 1.
TEST(NetResModule, SharedManagerLivesFromFirstAcquireToLastRelease) {
  const ModuleStep steps[] = {
      {"release without a reference changes nothing", false, false},
      {"and again", false, false},
      {"first acquire makes the manager", true, true},
      {"second acquire reuses it", true, true},
      {"one release of two keeps it", false, true},
      {"last release destroys it", false, false},
      {"a later acquire makes it again", true, true},
      {"and its release destroys it", false, false},
  };
  // The steps count from zero, so no other code in the process may hold a reference when this test
  // starts.
  ASSERT_EQ(SharedNetResManager(), nullptr);
  CNetResManager* current = nullptr;
  for (const ModuleStep& step : steps) {
    SCOPED_TRACE(step.name);
    // Both functions answer true at each step, even for a release without a reference, so the
    // result does not tell whether anything changed.
    EXPECT_TRUE(step.acquire ? AcquireNetResManager() : ReleaseNetResManager());
    CNetResManager* shared = SharedNetResManager();
    EXPECT_EQ(shared != nullptr, step.exists);
    // Addresses are compared only between neighbouring steps that both have a manager. After a
    // destruction, current is null and the new manager is checked for having no cache instead, as
    // its address may or may not repeat.
    if (shared && current) {
      EXPECT_EQ(shared, current);
    } else if (shared) {
      EXPECT_EQ(shared->Cache(), nullptr);
    }
    current = shared;
  }
}

}  // namespace
