// The file download against the local test server: what ends up in the target file, what the
// answer is, and every progress call, for the answers a package server can give.
#include "net/HttpDownload.h"

#include "net/NetResManager.h"
#include "net/RequestTask.h"
#include "tests/net/NetResTestFiles.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using netres_test::TempDir;

struct ProgressCall {
  uint32_t received;
  uint32_t lengthLow;
  int32_t lengthHigh;
  bool operator==(const ProgressCall& o) const {
    return received == o.received && lengthLow == o.lengthLow && lengthHigh == o.lengthHigh;
  }
};

// The progress context: every call, and whether to go on.
struct Progress {
  std::vector<ProgressCall> calls;
  std::vector<DWORD> threads;
  size_t stopAt = SIZE_MAX;

  static bool Callback(uint32_t received, uint32_t lengthLow, int32_t lengthHigh, void* context) {
    Progress* self = static_cast<Progress*>(context);
    self->calls.push_back({received, lengthLow, lengthHigh});
    self->threads.push_back(GetCurrentThreadId());
    return self->calls.size() < self->stopAt;
  }
};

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
      {"cut off before its length: the part is deleted",
       TestServer::Url(L"/cut=100000/bytes/300000"), false, "<missing>"},
      {"connection reset mid-body: the part is deleted",
       TestServer::Url(L"/abort/cut=100000/chunk=10000/pause=20/bytes/300000"), false, "<missing>"},
      {"status 206: written, not accepted, deleted", TestServer::Url(L"/status=206/bytes/1000"),
       false, "<missing>"},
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
    EXPECT_EQ(HttpDownloadToFile(c.url.c_str(), m_target.c_str(), &Progress::Callback, &progress),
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
    uint32_t lengthLow;
    int32_t lengthHigh;
  } cases[] = {
      {"with a length", L"/chunk=10000/bytes/200000", 200000, 0},
      {"without a length", L"/nolength/chunk=10000/bytes/200000", 0xFFFFFFFFu, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    ASSERT_TRUE(HttpDownloadToFile(TestServer::Url(c.path).c_str(), m_target.c_str(),
                                   &Progress::Callback, &progress));
    ASSERT_GE(progress.calls.size(), 2u);
    // Strictly growing with every piece, then once more with the same final count.
    for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
      EXPECT_EQ(progress.calls[i].lengthLow, c.lengthLow);
      EXPECT_EQ(progress.calls[i].lengthHigh, c.lengthHigh);
      if (i + 2 < progress.calls.size()) {
        EXPECT_LT(progress.calls[i].received, progress.calls[i + 1].received);
      }
    }
    const size_t n = progress.calls.size();
    EXPECT_EQ(progress.calls[n - 2].received, 200000u);
    EXPECT_EQ(progress.calls[n - 1], (ProgressCall{200000u, c.lengthLow, c.lengthHigh}));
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
  EXPECT_FALSE(HttpDownloadToFile(TestServer::Url(L"/bytes/300000").c_str(), m_target.c_str(),
                                  &Progress::Callback, &progress));
  EXPECT_TRUE(progress.calls.empty());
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
    m_context.filePath = m_target.c_str();
    m_context.progressCallback = &Progress::Callback;
    m_context.progressContext = &m_progress;
  }

  TempDir m_dir;
  std::wstring m_target;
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
  uint32_t total = 0;
  for (uint32_t piece : counter.pieces) {
    total += piece;
    expected.push_back({total, 50000, 0});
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
  EXPECT_EQ(m_progress.calls, (std::vector<ProgressCall>{{3, 5, 0}, {6, 5, 0}}));
}

TEST_F(DownloadHandlerTest, ResumeAppendsToAnExistingFile) {
  ASSERT_TRUE(testfiles::WriteWholeFile(m_target, "head-"));
  m_context.resume = TRUE;
  m_handler.OnResponse(&m_task, 4, 0, 206);
  EXPECT_EQ(m_handler.OnData(reinterpret_cast<const uint8_t*>("tail"), 4, &m_task), 4);
  m_handler.OnComplete(nullptr, &m_task);
  EXPECT_EQ(testfiles::WholeFile(m_target), "head-tail");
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
  again.filePath = target.c_str();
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
