// The file download against the local test server: what ends up in the target file, what the
// answer is, and every progress call, for the answers a package server can give.
#include "net/HttpDownload.h"

#include "net/NetResManager.h"
#include "net/RequestTask.h"
#include "tests/net/NetResTestFiles.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "net/PartialDownload.h"
#include "tests/support/HostLink.h"

namespace {

using netres_test::TempDir;

struct ProgressCall {
  uint64_t received;
  int64_t length;
  uint32_t retry = 0;
  bool operator==(const ProgressCall& o) const {
    return received == o.received && length == o.length && retry == o.retry;
  }
};

// The progress context: every call, and whether to go on.
struct Progress {
  std::vector<ProgressCall> calls;
  std::vector<DWORD> threads;
  size_t stopAt = SIZE_MAX;

  static bool Callback(const DownloadProgress& progress, void* context) {
    Progress* self = static_cast<Progress*>(context);
    self->calls.push_back({progress.received, progress.length, progress.retry});
    self->threads.push_back(GetCurrentThreadId());
    return self->calls.size() < self->stopAt;
  }
};

// Waits short enough for a table of broken servers; the schedule itself is the rule's default.
DownloadRules QuickRules(bool keepPartial = false) {
  DownloadRules rules;
  rules.keepPartial = keepPartial;
  rules.retryWaitsMs = {50, 50};
  return rules;
}

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem();
    ASSERT_TRUE(AcquireNetResManager());
    m_target = m_dir.wpath() + L"\\tmp\\install.zip";
  }
  void TearDown() override { ReleaseNetResManager(); }

  TempDir m_dir;
  std::wstring m_target;
};

// The old file the target path held before the download, and what each answer leaves there.
const char kOld[] = "the previous package, longer than some of the new ones";

struct DownloadCase {
  const char* name;
  std::wstring url;
  bool ok;
  // Expected content of the target file afterwards; "<missing>" once a failure deleted it.
  std::string file;
};

TEST_F(HttpDownloadTest, AnswerAndTargetFileForEachKindOfResponse) {
  const std::string pattern = TestServer::Pattern(0, 300000);
  const DownloadCase cases[] = {
      {"status 200 with a length", TestServer::Url(L"/bytes/300000"), true, pattern},
      {"no Content-Length: read to the end of the stream",
       TestServer::Url(L"/nolength/bytes/300000"), true, pattern},
      {"chunked", TestServer::Url(L"/chunked/chunk=7000/bytes/300000"), true, pattern},
      {"Content-Length 0", TestServer::Url(L"/bytes/0"), true, ""},
      {"shorter than the old file", TestServer::Url(L"/bytes/10"), true,
       TestServer::Pattern(0, 10)},
      {"query reaches the server", TestServer::Url(L"/bytes/5000/Kivaro-1.2.zip?seed=7"), true,
       TestServer::Pattern(0, 5000, 7)},
      {"redirect followed", TestServer::Url(L"/redirect/302/bytes/1000"), true,
       TestServer::Pattern(0, 1000)},
      {"cut off before its length every time: the part is deleted",
       TestServer::Url(L"/cut=100000/bytes/300000"), false, "<missing>"},
      {"connection reset mid-body every time: the part is deleted",
       TestServer::Url(L"/abort/cut=100000/chunk=10000/pause=20/bytes/300000"), false, "<missing>"},
      {"status 206 without a range: never written", TestServer::Url(L"/status=206/bytes/1000"),
       false, kOld},
      {"status 404", TestServer::Url(L"/status/404"), false, kOld},
      {"status 500", TestServer::Url(L"/status/500"), false, kOld},
      {"refused connection", TestServer::ClosedPortUrl(L"/bytes/10"), false, kOld},
      {"not a URL", L"no url at all", false, kOld},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreateDirectoryW((m_dir.wpath() + L"\\tmp").c_str(), nullptr);
    ASSERT_TRUE(testfiles::WriteWholeFile(m_target, kOld));
    Progress progress;
    EXPECT_EQ(HttpDownloadToFile(c.url.c_str(), m_target.c_str(), &Progress::Callback, &progress,
                                 nullptr, QuickRules()),
              c.ok);
    EXPECT_EQ(testfiles::WholeFile(m_target), c.file);
    // The file is closed again whatever happened.
    HANDLE again = CreateFileW(m_target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
}

TEST_F(HttpDownloadTest, ProgressIsToldEveryPieceOnTheCallingThread) {
  const struct {
    const char* name;
    const wchar_t* path;
    int64_t length;
  } cases[] = {
      {"with a length", L"/chunk=10000/bytes/200000", 200000},
      {"without a length", L"/nolength/chunk=10000/bytes/200000", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    ASSERT_TRUE(HttpDownloadToFile(TestServer::Url(c.path).c_str(), m_target.c_str(),
                                   &Progress::Callback, &progress));
    ASSERT_GE(progress.calls.size(), 2u);
    // Strictly growing with every piece, then once more with the same final count.
    for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
      EXPECT_EQ(progress.calls[i].length, c.length);
      if (i + 2 < progress.calls.size()) {
        EXPECT_LT(progress.calls[i].received, progress.calls[i + 1].received);
      }
    }
    const size_t n = progress.calls.size();
    EXPECT_EQ(progress.calls[n - 2].received, 200000u);
    EXPECT_EQ(progress.calls[n - 1], (ProgressCall{200000u, c.length}));
    EXPECT_EQ(progress.threads, std::vector<DWORD>(n, GetCurrentThreadId()));
  }
}

TEST_F(HttpDownloadTest, WholeMissingDirectoryChainIsCreated) {
  const std::wstring target = m_dir.wpath() + L"\\a\\b\\c\\\u5b89\u88c5\u5305.zip";
  EXPECT_TRUE(
      HttpDownloadToFile(TestServer::Url(L"/bytes/777").c_str(), target.c_str(), nullptr, nullptr));
  EXPECT_EQ(testfiles::WholeFile(target), TestServer::Pattern(0, 777));
}

TEST_F(HttpDownloadTest, TargetHeldOpenElsewhereFailsAndIsLeftAlone) {
  CreateDirectoryW((m_dir.wpath() + L"\\tmp").c_str(), nullptr);
  ASSERT_TRUE(testfiles::WriteWholeFile(m_target, kOld));
  HANDLE held = CreateFileW(m_target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Progress progress;
  DownloadOutcome outcome;
  EXPECT_FALSE(HttpDownloadToFile(TestServer::Url(L"/bytes/300000").c_str(), m_target.c_str(),
                                  &Progress::Callback, &progress, &outcome));
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_TRUE(outcome.fileFailed);
  EXPECT_EQ(outcome.error, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
  EXPECT_EQ(testfiles::WholeFile(m_target), kOld);
}

TEST_F(HttpDownloadTest, ProgressThatSaysStopEndsTheDownloadAsAFailure) {
  Progress progress;
  progress.stopAt = 1;
  EXPECT_FALSE(HttpDownloadToFile(TestServer::Url(L"/chunk=1000/pause=10/bytes/100000").c_str(),
                                  m_target.c_str(), &Progress::Callback, &progress));
  EXPECT_EQ(progress.calls.size(), 1u);
  EXPECT_EQ(testfiles::WholeFile(m_target), "<missing>");
}

// One byte every half second keeps every read inside its time-out, yet the download gives up
// once a whole window has brought fewer than kPaceMinBytes, and leaves no part behind.
TEST_F(HttpDownloadTest, TricklingServerEndsAsAFailureAfterOneWindow) {
  CreateDirectoryW((m_dir.wpath() + L"\\tmp").c_str(), nullptr);
  ASSERT_TRUE(testfiles::WriteWholeFile(m_target, kOld));
  Progress progress;
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(HttpDownloadToFile(TestServer::Url(L"/chunk=1/pause=500/bytes/100000").c_str(),
                                  m_target.c_str(), &Progress::Callback, &progress));
  EXPECT_GE(GetTickCount64() - start, kPaceWindowMs) << "given up before a whole window";
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_LT(progress.calls.back().received, kPaceMinBytes);
  EXPECT_EQ(testfiles::WholeFile(m_target), "<missing>");
}

// Every way a transfer breaks and goes on, against a server that says so in its URL (a tag of
// the case's own makes "cut=H,-" cut only the case's first request). N bytes, cut at H.
struct ResumeCase {
  const char* name;
  const wchar_t* options;
  bool ok;
  uint32_t resumes;
  uint64_t received;    // body bytes over the network, every answer counted
  uint32_t pieces = 0;  // answers that brought bytes; 0: not checked
  uint64_t longestAnswer = kLongestAnswerBytes;
};

constexpr uint64_t kN = 300000;
constexpr uint64_t kH = 150000;

TEST_F(HttpDownloadTest, BrokenTransfersGoOnFromTheBytesOnDisk) {
  const ResumeCase cases[] = {
      {"cut once, ranges and a strong ETag: resumed at the cut", L"/ranges/etag=v1/cut=150000,-",
       true, 1, kN, 2},
      {"cut once, ranges and Last-Modified only: resumed at the cut",
       L"/ranges/modified=1700000000/cut=150000,-", true, 1, kN, 2},
      {"reset once: resumed at the reset",
       L"/ranges/etag=v1/abort/chunk=10000/pause=10/cut=150000,-", true, 1, kN, 2},
      {"cut once, only a weak ETag: fetched whole again", L"/ranges/etag=W%2Fv1/cut=150000,-", true,
       1, kN + kH, 2},
      {"cut once, no ranges: fetched whole again", L"/etag=v1/cut=150000,-", true, 1, kN + kH, 2},
      {"validator changed meanwhile: the 200 starts over",
       L"/ranges/etag=a,b/flip=100,-/cut=150000,-", true, 1, kN + kH, 2},
      {"206 from the start to a request from the cut: starts over",
       L"/ranges/etag=v1/status=200,206/cut=150000,-/"
       L"header=Content-Range%3A%20bytes%200-299999%2F300000",
       true, 1, kN + kH, 2},
      {"chunked cut between chunks: the request for the rest gets it",
       L"/ranges/etag=v1/chunked/chunk=10000/cut=150000,-", true, 1, kN, 2},
      {"chunked whole: the request for the rest is told there is none",
       L"/ranges/etag=v1/chunked/chunk=10000", true, 0, kN, 1},
      {"cut every time without ranges: gives up after its resumes", L"/cut=150000", false, 2,
       3 * kH},
      {"longer than one answer: ranged pieces, no resume used", L"/ranges/etag=v1", true, 0, kN, 3,
       100000},
      {"pieces and a cut in the second", L"/ranges/etag=v1/cut=-,-,150000,-", true, 1, kN, 4,
       100000},
      {"longer than one answer without ranges: not fetched", L"", false, 0, 0, 0, 100000},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(m_target.c_str());
    const std::wstring url =
        TestServer::Url(L"/tag=" + TestServer::NewTag(L"resume") + c.options + L"/bytes/300000");
    DownloadRules rules = QuickRules();
    rules.longestAnswer = c.longestAnswer;
    DownloadOutcome outcome;
    EXPECT_EQ(HttpDownloadToFile(url.c_str(), m_target.c_str(), nullptr, nullptr, &outcome, rules),
              c.ok);
    const std::string file = testfiles::WholeFile(m_target);
    EXPECT_TRUE(file == (c.ok ? TestServer::Pattern(0, kN) : "<missing>")) << file.size();
    EXPECT_EQ(outcome.resumes, c.resumes);
    EXPECT_EQ(outcome.received, c.received);
    if (c.pieces) {
      EXPECT_EQ(outcome.pieces, c.pieces);
    }
    EXPECT_EQ(outcome.tooLarge, c.longestAnswer < kN && !c.ok);
    EXPECT_FALSE(testfiles::PathExists(m_target + L".resume"));
  }
}

// A 6 s silence is longer than the 5 s receive time-out but far within the pace rule: mid-body
// and before the first byte, the download goes on after it.
TEST_F(HttpDownloadTest, PauseLongerThanTheReceiveTimeoutIsResumed) {
  const struct {
    const char* name;
    const wchar_t* options;
    uint64_t resumedAt;
  } cases[] = {
      {"mid-body", L"/ranges/etag=v1/at=150000/stall=6000", kH},
      {"before the headers", L"/delay=6000,-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring url =
        TestServer::Url(L"/tag=" + TestServer::NewTag(L"pause") + c.options + L"/bytes/300000");
    DownloadOutcome outcome;
    Progress progress;
    EXPECT_TRUE(HttpDownloadToFile(url.c_str(), m_target.c_str(), &Progress::Callback, &progress,
                                   &outcome));
    EXPECT_TRUE(testfiles::WholeFile(m_target) == TestServer::Pattern(0, kN));
    EXPECT_EQ(outcome.resumes, 1u);
    EXPECT_EQ(outcome.received, kN);
    // The wait for the resume is told, with the bytes it starts from.
    const auto retry = std::find_if(progress.calls.begin(), progress.calls.end(),
                                    [](const ProgressCall& call) { return call.retry != 0; });
    ASSERT_NE(retry, progress.calls.end());
    EXPECT_EQ(*retry, (ProgressCall{c.resumedAt, c.resumedAt ? static_cast<int64_t>(kN) : -1, 1}));
  }
}

// The pace rule spans the whole download: answers of 100 bytes, each cut, keep every request
// alive, yet the waits between them leave a 30 s window with fewer than 1 KB, and the download
// ends there, before its resumes are used up.
TEST_F(HttpDownloadTest, PaceRuleHoldsAcrossResumesAndTheirWaits) {
  const std::wstring url = TestServer::Url(L"/tag=" + TestServer::NewTag(L"pace") +
                                           L"/ranges/etag=v1/cut=100,200,300,400,500,600,700"
                                           L"/bytes/300000");
  DownloadOutcome outcome;
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(HttpDownloadToFile(url.c_str(), m_target.c_str(), nullptr, nullptr, &outcome));
  const ULONGLONG spent = GetTickCount64() - start;
  EXPECT_EQ(outcome.error, static_cast<uint32_t>(ERROR_WINHTTP_TIMEOUT));
  EXPECT_EQ(outcome.resumes, 4u) << "ended in the wait before the fifth resume";
  EXPECT_GE(spent, kPaceWindowMs);
  EXPECT_LT(spent, kPaceWindowMs + 4000);
}

// Across runs: what one download leaves, the next one of the same address goes on from.
TEST_F(HttpDownloadTest, PartialIsKeptWithItsRecordAndResumedByTheNextDownload) {
  const std::wstring path =
      L"/tag=" + TestServer::NewTag(L"runs") + L"/ranges/etag=v1/cut=150000/status=200,500,200";
  const std::wstring url = TestServer::Url(path + L"/bytes/300000");
  DownloadOutcome first;
  EXPECT_FALSE(HttpDownloadToFile(url.c_str(), m_target.c_str(), nullptr, nullptr, &first,
                                  QuickRules(true)));
  EXPECT_EQ(testfiles::WholeFile(m_target), TestServer::Pattern(0, kH));
  EXPECT_EQ(
      testfiles::WholeFile(m_target + L".resume"),
      "url " + testfiles::Utf8(TestServer::Url(path + L"/bytes/300000")) + "\nvalidator \"v1\"\n");

  // Another query is the same package; the earlier bytes are asked for no more.
  const std::wstring again = url + L"?token=secret";
  DownloadOutcome second;
  EXPECT_TRUE(HttpDownloadToFile(again.c_str(), m_target.c_str(), nullptr, nullptr, &second,
                                 QuickRules(true)));
  EXPECT_TRUE(testfiles::WholeFile(m_target) == TestServer::Pattern(0, kN));
  EXPECT_EQ(second.resumedFrom, kH);
  EXPECT_EQ(second.received, kN - kH);

  // A whole file kept with its record (its install failed later) is not fetched again.
  DownloadOutcome third;
  EXPECT_TRUE(HttpDownloadToFile(again.c_str(), m_target.c_str(), nullptr, nullptr, &third,
                                 QuickRules(true)));
  EXPECT_EQ(third.received, 0u);
  EXPECT_TRUE(testfiles::WholeFile(m_target) == TestServer::Pattern(0, kN));
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(m_dir.wpath() + L"\\tmp", folder), 0u);
  EXPECT_TRUE(DeleteDownloadedFile(folder, L"install.zip"));
  EXPECT_FALSE(testfiles::PathExists(m_target));
  EXPECT_FALSE(testfiles::PathExists(m_target + L".resume"));
}

// A target that is a link is never written through: the download fails with the link's error
// before a byte comes, and what the link leads to stays as it was.
TEST_F(HttpDownloadTest, TargetThatIsALinkIsNeverWrittenThrough) {
  CreateDirectoryW((m_dir.wpath() + L"\\tmp").c_str(), nullptr);
  const std::wstring outside = m_dir.wpath() + L"\\outside.zip";
  ASSERT_TRUE(testfiles::WriteWholeFile(outside, kOld));
  if (!testfiles::MakeHostLink(m_target, outside)) GTEST_SKIP() << "no host link can be made here";
  Progress progress;
  DownloadOutcome outcome;
  EXPECT_FALSE(HttpDownloadToFile(TestServer::Url(L"/bytes/300000").c_str(), m_target.c_str(),
                                  &Progress::Callback, &progress, &outcome, QuickRules(true)));
  EXPECT_TRUE(outcome.fileFailed);
  EXPECT_EQ(outcome.error, kErrorLinkInPath);
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_EQ(testfiles::WholeFile(outside), kOld);
  testfiles::RemoveHostLink(m_target);
}

// A part an earlier run left that has a second name elsewhere (a hard link) is not this
// download's alone: it is never written on, but let go, and the package comes whole as a new
// file, the other name keeping its bytes.
TEST_F(HttpDownloadTest, PartWithASecondNameIsNeverWrittenOn) {
  CreateDirectoryW((m_dir.wpath() + L"\\tmp").c_str(), nullptr);
  const std::wstring path = L"/tag=" + TestServer::NewTag(L"hardlink") + L"/ranges/etag=v1";
  const std::wstring url = TestServer::Url(path + L"/bytes/300000");
  const std::wstring outside = m_dir.wpath() + L"\\outside.zip";
  const std::string part = TestServer::Pattern(0, 1000);
  ASSERT_TRUE(testfiles::WriteWholeFile(outside, part));
  ASSERT_TRUE(CreateHardLinkW(m_target.c_str(), outside.c_str(), nullptr));
  ASSERT_TRUE(testfiles::WriteWholeFile(m_target + L".resume",
                                        "url " + testfiles::Utf8(url) + "\nvalidator \"v1\"\n"));
  DownloadOutcome outcome;
  EXPECT_TRUE(HttpDownloadToFile(url.c_str(), m_target.c_str(), nullptr, nullptr, &outcome,
                                 QuickRules(true)));
  EXPECT_EQ(outcome.resumedFrom, 0u);
  EXPECT_TRUE(testfiles::WholeFile(m_target) == TestServer::Pattern(0, 300000));
  EXPECT_TRUE(testfiles::WholeFile(outside) == part);
}

TEST_F(HttpDownloadTest, PartialOfAnotherSourceIsNeverContinued) {
  CreateDirectoryW((m_dir.wpath() + L"\\tmp").c_str(), nullptr);
  const std::wstring url =
      TestServer::Url(L"/tag=" + TestServer::NewTag(L"other") + L"/ranges/etag=v1/bytes/300000");
  const struct {
    const char* name;
    std::wstring recordUrl;
    const char* validator;
    uint64_t received;
  } cases[] = {
      {"another address: deleted, fetched from the start", TestServer::Url(L"/bytes/1"), "\"v1\"",
       kN},
      {"another validator: the If-Range brings the whole", url, "\"v0\"", kN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testfiles::WriteWholeFile(m_target, std::string(kH, 'x')));
    ASSERT_TRUE(testfiles::WriteWholeFile(
        m_target + L".resume",
        "url " + testfiles::Utf8(c.recordUrl) + "\nvalidator " + c.validator + "\n"));
    DownloadOutcome outcome;
    EXPECT_TRUE(HttpDownloadToFile(url.c_str(), m_target.c_str(), nullptr, nullptr, &outcome,
                                   QuickRules(true)));
    EXPECT_TRUE(testfiles::WholeFile(m_target) == TestServer::Pattern(0, kN));
    EXPECT_EQ(outcome.received, c.received);
    EXPECT_EQ(testfiles::WholeFile(m_target + L".resume"),
              "url " + testfiles::Utf8(url) + "\nvalidator \"v1\"\n");
  }
}

// Bytes that no validator ties to their file are no use to a later run.
TEST_F(HttpDownloadTest, PartialWithoutAValidatorIsDeleted) {
  const std::wstring url = TestServer::Url(L"/ranges/cut=150000/bytes/300000");
  EXPECT_FALSE(HttpDownloadToFile(url.c_str(), m_target.c_str(), nullptr, nullptr, nullptr,
                                  QuickRules(true)));
  EXPECT_EQ(testfiles::WholeFile(m_target), "<missing>");
  EXPECT_FALSE(testfiles::PathExists(m_target + L".resume"));
}

TEST(HttpDownload, WithoutTheSharedManagerNothingIsFetched) {
  ASSERT_EQ(SharedNetResManager(), nullptr);
  TempDir dir;
  const std::wstring target = dir.wpath() + L"\\x.zip";
  EXPECT_FALSE(HttpDownloadToFile(L"http://127.0.0.1:1/x", target.c_str(), nullptr, nullptr));
  EXPECT_FALSE(netres_test::FileExists(dir.path() + "\\x.zip"));
}

// The handler on its own, fed the way the execution feeds it, for what the network cannot
// easily show.
class DownloadHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_task.pHandler = &m_handler;
    m_task.pUserData = &m_context;
    m_target = m_dir.wpath() + L"\\out.bin";
    ASSERT_EQ(HoldFolder(m_dir.wpath(), m_folder), 0u);
    m_context.folder = &m_folder;
    m_context.fileName = L"out.bin";
    m_context.progressCallback = &Progress::Callback;
    m_context.progressContext = &m_progress;
  }

  TempDir m_dir;
  std::wstring m_target;
  CHeldFile m_folder;
  CHttpDownloadFileHandler m_handler;
  DownloadFileContext m_context;
  Progress m_progress;
  stRequestTask m_task;
};

// Counts the pieces the execution hands over, then lets the download handler write them.
class PieceCounter : public CHttpDownloadFileHandler {
 public:
  std::vector<uint32_t> pieces;
  int32_t OnData(const uint8_t* data, uint32_t length, stRequestTask* task) override {
    pieces.push_back(length);
    return CHttpDownloadFileHandler::OnData(data, length, task);
  }
};

TEST_F(DownloadHandlerTest, BodyOfKPiecesGivesKPlusOneProgressCalls) {
  ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem();
  PieceCounter counter;
  m_task.pHandler = &counter;
  m_task.bUseCache = FALSE;
  m_task.strUrl = TestServer::Url(L"/chunk=3000/pause=5/bytes/50000");
  CNetResManager manager(nullptr);
  ASSERT_TRUE(manager.Request(&m_task));
  ASSERT_FALSE(counter.pieces.empty());
  EXPECT_EQ(counter.pieces.back(), 0u);
  // One call per piece with its running total; the closing piece repeats the final count.
  std::vector<ProgressCall> expected;
  uint64_t total = 0;
  for (uint32_t piece : counter.pieces) {
    total += piece;
    expected.push_back({total, 50000});
  }
  EXPECT_EQ(total, 50000u);
  EXPECT_EQ(m_progress.calls, expected);
  EXPECT_EQ(testfiles::WholeFile(m_target), TestServer::Pattern(0, 50000));
}

TEST_F(DownloadHandlerTest, FailedWriteStopsTheTransferWithItsError) {
  m_handler.OnResponse(&m_task, 10, 0, 200);
  ASSERT_TRUE(m_context.file);
  m_context.file.reset();
  // A handle the file cannot be written through.
  m_context.file.reset(CreateFileW(m_target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_EQ(m_handler.OnData(reinterpret_cast<const uint8_t*>("0123456789"), 10, &m_task), -1);
  EXPECT_EQ(m_context.error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(m_context.received, 0u);
  m_handler.OnComplete(nullptr, &m_task);
  EXPECT_FALSE(m_context.file);
}

TEST_F(DownloadHandlerTest, PiecesBeyondTheAnnouncedLengthAreRefused) {
  m_handler.OnResponse(&m_task, 5, 0, 200);
  EXPECT_EQ(m_handler.OnData(reinterpret_cast<const uint8_t*>("abc"), 3, &m_task), 3);
  EXPECT_EQ(m_handler.OnData(reinterpret_cast<const uint8_t*>("def"), 3, &m_task), -1);
  m_handler.OnComplete(nullptr, &m_task);
  EXPECT_EQ(m_progress.calls, (std::vector<ProgressCall>{{3, 5}, {6, 5}}));
}

// What a ranged answer does to the bytes on disk ("head-" and a stale tail): appended at the
// offset asked for, replacing what lay beyond it, or refused untouched.
TEST_F(DownloadHandlerTest, RangedAnswerContinuesTheFileOnlyWhereItWasAsked) {
  const struct {
    const char* name;
    uint32_t status;
    const wchar_t* headers;
    const wchar_t* validator;
    const char* file;
  } cases[] = {
      {"206 at the offset", 206, L"Content-Range: bytes 5-8/9\r\n", L"", "head-tail"},
      {"206 of the same validator", 206, L"Content-Range: bytes 5-8/9\r\nETag: \"a\"\r\n", L"\"a\"",
       "head-tail"},
      {"206 of another validator", 206, L"Content-Range: bytes 5-8/9\r\nETag: \"b\"\r\n", L"\"a\"",
       "head-stale"},
      {"206 at another offset", 206, L"Content-Range: bytes 4-7/9\r\n", L"", "head-stale"},
      {"206 without a range", 206, L"", L"", "head-stale"},
      {"206 whose range and length differ", 206, L"Content-Range: bytes 5-9/10\r\n", L"",
       "head-stale"},
      {"200: the file starts over", 200, L"", L"", "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testfiles::WriteWholeFile(m_target, "head-stale"));
    DownloadFileContext context;
    context.folder = &m_folder;
    context.fileName = L"out.bin";
    context.resume = TRUE;
    context.offset = 5;
    context.validator = c.validator;
    m_task.pUserData = &context;
    const std::wstring headers = std::wstring(L"HTTP/1.1 206 Partial Content\r\n") + c.headers;
    m_handler.OnHeaders(headers.c_str(), static_cast<uint32_t>(headers.size() * sizeof(wchar_t)),
                        &m_task);
    m_handler.OnResponse(&m_task, 4, 0, c.status);
    m_handler.OnData(reinterpret_cast<const uint8_t*>("tail"), 4, &m_task);
    m_handler.OnComplete(nullptr, &m_task);
    EXPECT_EQ(testfiles::WholeFile(m_target), c.file);
  }
}

TEST_F(DownloadHandlerTest, ProgressWindowGetsAMessagePerPiece) {
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  m_context.progressWindow = window;
  m_context.progressMessage = WM_USER + 7;
  m_handler.OnResponse(&m_task, 6, 0, 200);
  m_handler.OnData(reinterpret_cast<const uint8_t*>("abcdef"), 6, &m_task);
  m_handler.OnData(nullptr, 0, &m_task);
  m_handler.OnComplete(nullptr, &m_task);
  std::vector<std::pair<WPARAM, LPARAM>> posted;
  MSG msg;
  while (PeekMessageW(&msg, window, WM_USER + 7, WM_USER + 7, PM_REMOVE)) {
    posted.push_back({msg.wParam, msg.lParam});
  }
  EXPECT_EQ(posted, (std::vector<std::pair<WPARAM, LPARAM>>{{6, 6}, {6, 6}}));
  DestroyWindow(window);
}

TEST_F(DownloadHandlerTest, FirstHeadersAreKept) {
  const wchar_t first[] = L"HTTP/1.1 200 OK\r\n\r\n";
  m_handler.OnHeaders(first, sizeof(first) - sizeof(wchar_t), &m_task);
  m_handler.OnHeaders(L"later", 10, &m_task);
  ASSERT_EQ(m_context.headerBytes, sizeof(first) - sizeof(wchar_t));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(m_context.headerCopy.get()),
                         m_context.headerBytes / sizeof(wchar_t)),
            L"HTTP/1.1 200 OK\r\n\r\n");
}

TEST_F(DownloadHandlerTest, CacheHitLoadsTheCachedBody) {
  const std::string cached = m_dir.path() + "\\cached";
  netres_test::WriteBytes(cached, netres_test::Bytes({'p', 'n', 'g', '!'}));
  const struct {
    const char* name;
    std::string file;
    uint32_t size;
    bool answer;
  } cases[] = {
      {"whole body", cached, 4, true},
      {"missing file", m_dir.path() + "\\none", 4, false},
      {"size 0", cached, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFileContext context;
    m_task.pUserData = &context;
    EXPECT_EQ(m_handler.OnCacheHit(c.file.c_str(), c.size, &m_task), c.answer);
    EXPECT_EQ(context.received, c.answer ? 4u : 0u);
    if (c.answer) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(context.loadedData.get()), 4), "png!");
    }
  }
}

TEST_F(DownloadHandlerTest, AnsweredFromACachingManager) {
  ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem();
  CNetResManager manager(m_dir.path().c_str());
  m_task.strUrl = TestServer::Url(L"/bytes/3000");
  ASSERT_TRUE(manager.Request(&m_task));
  EXPECT_EQ(testfiles::WholeFile(m_target), TestServer::Pattern(0, 3000));

  // The cached body is handed over in memory; the target file is only opened.
  DownloadFileContext again;
  const std::wstring target = m_dir.wpath() + L"\\again.bin";
  again.folder = &m_folder;
  again.fileName = L"again.bin";
  stRequestTask repeat = m_task;
  repeat.pUserData = &again;
  ASSERT_TRUE(manager.Request(&repeat));
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.received, 3000u);
  ASSERT_NE(again.loadedData, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again.loadedData.get()), 3000),
            TestServer::Pattern(0, 3000));
  EXPECT_EQ(testfiles::WholeFile(target), "");
}

}  // namespace
