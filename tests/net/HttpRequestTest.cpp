// Synchronous runs of whole tasks against the local server: what the handler sees for every kind
// of answer, what goes out on the wire, proxies, and HTTPS.
#include "net/HttpRequest.h"

#include "base/TextEncoding.h"
#include "net/Connection.h"
#include "tests/net/EngineRecorder.h"
#include "tests/support/TestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::AnyOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Calls = std::vector<std::string>;

// Runs whole request tasks against a local test server and compares the recorded handler calls,
// the received body and the echoed request with what they should be. A test fills a stRequestTask,
// Run ties it to the fixture's handler and manager, and Trace reads the result back once Request
// has returned. Table tests use a TraceHandler per row and call the manager directly; they leave
// bSync at its default and read the trace at once, so they rely on that default being synchronous.
// The /echo path turns the request into the response body, which is how headers, cookies, post
// data and proxy use are checked.
class HttpRequestTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a server that did not start shows
  // up as its own problem text and not as a series of connection errors.
  void SetUp() override { ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem(); }

  // Runs `task` synchronously through the recording manager; answers Request's answer.
  bool Run(stRequestTask& task) {
    // Overwrites whatever handler and mode the test had set. The run has to be synchronous because
    // the tests keep the task on their stack and read the trace as soon as this returns. The
    // answer does not tell the HTTP outcome: a 404 or a body cut short still gives true with
    // nResult 0, so tests look at the trace for that.
    task.pHandler = &handler;
    task.bSync = TRUE;
    return manager.Request(&task);
  }
  TaskTrace Trace() { return handler.Trace(nullptr); }
  // The request as the server's /echo received it.
  std::string Echoed() { return Trace().body; }

  // Declared before the manager, so it is destroyed after it and outlives anything the manager
  // does while shutting down.
  TraceHandler handler;
  RecordingManager manager;
};

std::string Text(uint32_t value) { return std::to_string(value); }

// HTTPS with a certificate name that Wine's WinHTTP accepts: it matches DNS names only.
std::wstring TrustedHttpsUrl(const std::wstring& path) {
  return L"https://localhost:" + std::to_wstring(TestServer::HttpsPort()) + path;
}

// Every certificate failure comes back from WinHttpSendRequest as the secure-failure error on
// Windows; Wine's WinHTTP reports the same refusal as a secure-channel error.
const auto kSecureFailure = AnyOf(static_cast<std::string>("OnFailed(12175,0)"),
                                  static_cast<std::string>("OnFailed(12157,0)"));

// A row lists one "OnData" however many pieces the body comes in: 5000 bytes sent as paused pieces
// of 1000 still have a single entry. The empty piece that closes a whole body is listed apart, as
// "OnData(0)".
struct OutcomeCase {
  const char* name;
  std::wstring path;
  // The whole trace the handler receives.
  Calls calls;
  // Body bytes the handler receives, all of the server's pattern.
  size_t bodyBytes;
};

TEST_F(HttpRequestTest, EveryOutcomeGivesItsWholeTrace) {
  // The first two OnResponse values when the answer announces no length: the largest unsigned
  // 32-bit number and -1. A real Content-Length of 0 gives "0,0" instead, so an empty body and an
  // unknown length stay distinguishable.
  const std::string all = "4294967295,-1";
  // Here 200 and 206 are the statuses that reach OnResponse; others, 204 and 300 included, end in
  // OnFailed(0,status) with no OnComplete. A body cut after OnResponse gets both OnFailed and
  // OnComplete, with error 0 because the stream merely ended early. What tells a whole body from a
  // cut one is "OnData(0)".
  const OutcomeCase cases[] = {
      {"200 with a length",
       L"/bytes/100000",
       {"OnHeaders", "OnResponse(100000,0,200)", "OnData", "OnData(0)", "OnComplete(null)"},
       100000},
      {"206 is taken like 200",
       L"/status=206/bytes/300",
       {"OnHeaders", "OnResponse(300,0,206)", "OnData", "OnData(0)", "OnComplete(null)"},
       300},
      {"Content-Length 0",
       L"/bytes/0",
       {"OnHeaders", "OnResponse(0,0,200)", "OnData(0)", "OnComplete(null)"},
       0},
      {"no length: read to the end of the stream",
       L"/nolength/bytes/150000",
       {"OnHeaders", "OnResponse(" + all + ",200)", "OnData", "OnData(0)", "OnComplete(null)"},
       150000},
      {"no length, slow pieces",
       L"/nolength/chunk=1000/pause=20/bytes/5000",
       {"OnHeaders", "OnResponse(" + all + ",200)", "OnData", "OnData(0)", "OnComplete(null)"},
       5000},
      {"chunked: no length",
       L"/chunked/chunk=4096/bytes/20000",
       {"OnHeaders", "OnResponse(" + all + ",200)", "OnData", "OnData(0)", "OnComplete(null)"},
       20000},
      {"body cut before its length",
       L"/cut=1000/bytes/5000",
       {"OnHeaders", "OnResponse(5000,0,200)", "OnData", "OnFailed(0,200)", "OnComplete(null)"},
       1000},
      {"cut right after the headers",
       L"/cut=0/bytes/5000",
       {"OnHeaders", "OnResponse(5000,0,200)", "OnFailed(0,200)", "OnComplete(null)"},
       0},
      {"404", L"/status/404", {"OnHeaders", "OnFailed(0,404)"}, 0},
      {"500 with a body", L"/status/500", {"OnHeaders", "OnFailed(0,500)"}, 0},
      {"204", L"/status/204", {"OnHeaders", "OnFailed(0,204)"}, 0},
      {"redirect followed by WinHTTP",
       L"/redirect/302/bytes/10",
       {"OnHeaders", "OnResponse(10,0,200)", "OnData", "OnData(0)", "OnComplete(null)"},
       10},
      {"300 is not followed", L"/status/300", {"OnHeaders", "OnFailed(0,300)"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceHandler caseHandler;
    stRequestTask task;
    task.strUrl = TestServer::Url(c.path);
    task.pHandler = &caseHandler;
    // True is expected for the failing rows too: the exchange with the server ran to its end, and
    // the HTTP failure is told to the handler alone.
    EXPECT_TRUE(manager.Request(&task));
    EXPECT_EQ(task.nResult, 0u);
    const TaskTrace trace = caseHandler.Trace(nullptr);
    EXPECT_THAT(trace.calls, ElementsAreArray(c.calls));
    // For the 404 and 500 rows bodyBytes is 0, so this also checks that the body of an error
    // answer is not passed to the handler.
    EXPECT_TRUE(SameBody(trace.body, TestServer::Pattern(0, c.bodyBytes)));
  }
}

TEST_F(HttpRequestTest, BodyCutByAResetIsAFailedTransfer) {
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/abort/chunk=1000/pause=20/cut=3000/bytes/10000");
  // The answer is left unchecked, since several endings are accepted below.
  Run(task);
  const TaskTrace trace = Trace();
  // A reset throws away what the system had received but not yet handed over, and fails the
  // read it interrupts; whatever it hits, the transfer never counts as complete.
  const Calls start = {"OnHeaders", "OnResponse(10000,0,200)"};
  // Builds a whole expected trace from the common start and one possible ending. The matcher keeps
  // its own copy of the elements, so returning it after the local vector is gone is fine.
  auto with = [&](Calls tail) {
    Calls calls = start;
    calls.insert(calls.end(), tail.begin(), tail.end());
    return ElementsAreArray(calls);
  };
  // Three endings, depending on when the reset is noticed: the stream just ends early (error 0,
  // then OnComplete), a read fails with 10054, the socket's connection-reset error, after some
  // data, or it fails before any data was handed over. The two 10054 endings have no OnComplete.
  EXPECT_THAT(trace.calls,
              AnyOf(with({"OnData", "OnFailed(0,200)", "OnComplete(null)"}),
                    with({"OnData", "OnFailed(10054,200)"}), with({"OnFailed(10054,200)"})));
  // 3000 is only the upper bound, as the server sends no more before the reset. Whatever did
  // arrive must still be an unbroken beginning of the pattern.
  EXPECT_LE(trace.body.size(), 3000u);
  EXPECT_TRUE(SameBody(trace.body, TestServer::Pattern(0, trace.body.size())));
}

TEST_F(HttpRequestTest, ExecuteHandsTheCacheEntryBackWithEveryPiece) {
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/chunk=1000/pause=5/bytes/4000");
  ASSERT_TRUE(Run(task));
  // Checks the manager's side of the run, not the handler's: the same sequence is reported to it,
  // with a plain "OnComplete" at the end where the handler's trace has "OnComplete(null)".
  EXPECT_THAT(manager.Reports(), ElementsAreArray(Calls{"OnHeaders", "OnResponse(4000,0,200)",
                                                        "OnData", "OnData(0)", "OnComplete"}));
}

TEST_F(HttpRequestTest, HeadersComeAsOneZeroEndedTextOfCrlfLines) {
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/header=X-Kivaro%3A%20yes/bytes/10");
  ASSERT_TRUE(Run(task));
  const std::wstring headers = Trace().headers;
  // A search with rfind from position 0 can match at index 0 alone, so comparing with 0 means
  // "starts with". The same form is used for request lines further down.
  EXPECT_EQ(headers.rfind(L"HTTP/1.1 200", 0), 0u) << headers.c_str();
  EXPECT_NE(headers.find(L"\r\nX-Kivaro: yes\r\n"), std::wstring::npos);
  EXPECT_NE(headers.find(L"\r\nContent-Length: 10\r\n"), std::wstring::npos);
  // The last four characters are the end of the last header line and the empty line after it; a
  // terminating zero counted into the text would break this.
  EXPECT_EQ(headers.substr(headers.size() - 4), L"\r\n\r\n");
}

TEST_F(HttpRequestTest, DefaultTaskGoesOutAsAPlainGet) {
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/echo");
  ASSERT_TRUE(Run(task));
  const std::string request = Echoed();
  // Exactly these lines, in WinHTTP's order: the cookie line goes out even with no cookie, the
  // session's agent text is the task's empty one, and nothing names a proxy or a body.
  const std::string expected =
      "GET /echo HTTP/1.1\r\nCookie: \r\nUser-Agent: \r\nHost: 127.0.0.1:" +
      std::to_string(TestServer::HttpPort()) + "\r\nConnection: Keep-Alive\r\n\r\n";
  EXPECT_EQ(request, expected);
}

TEST_F(HttpRequestTest, QueryReachesTheServerAndTheFragmentDoesNot) {
  stRequestTask task;
  // The escaped slash in the query has to arrive as %2F, exactly as written, because decoding it
  // would change a signed link. The part after # belongs to the client and must not be sent.
  task.strUrl = TestServer::Url(L"/echo/Kivaro-1.2.zip?sig=a%2Fb&exp=99#part");
  ASSERT_TRUE(Run(task));
  EXPECT_EQ(Echoed().rfind("GET /echo/Kivaro-1.2.zip?sig=a%2Fb&exp=99 HTTP/1.1\r\n", 0), 0u)
      << Echoed();
}

TEST_F(HttpRequestTest, QueryChoosesTheFileThatIsFetched) {
  // A signed link: the same path, the query says which body.
  stRequestTask task;
  // The length comes from the path, so a lost query would still bring 3000 bytes. Comparing them
  // with the pattern of seed 7 is what shows that the query arrived.
  task.strUrl = TestServer::Url(L"/bytes/3000/Kivaro-1.2.zip?seed=7&sig=x");
  ASSERT_TRUE(Run(task));
  EXPECT_TRUE(SameBody(Trace().body, TestServer::Pattern(0, 3000, 7)));
}

struct RequestLineCase {
  const char* name;
  int32_t method;
  const char* expectedStart;
};

TEST_F(HttpRequestTest, MethodTwoPostsAndEveryOtherValueGets) {
  const RequestLineCase cases[] = {
      {"1", 1, "GET /echo HTTP/1.1\r\n"},   {"2", 2, "POST /echo HTTP/1.1\r\n"},
      {"3", 3, "GET /echo HTTP/1.1\r\n"},   {"0", 0, "GET /echo HTTP/1.1\r\n"},
      {"-1", -1, "GET /echo HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceHandler caseHandler;
    stRequestTask task;
    task.strUrl = TestServer::Url(L"/echo");
    task.nMethod = c.method;
    task.pHandler = &caseHandler;
    ASSERT_TRUE(manager.Request(&task));
    EXPECT_EQ(caseHandler.Trace(nullptr).body.rfind(c.expectedStart, 0), 0u)
        << caseHandler.Trace(nullptr).body;
  }
}

TEST_F(HttpRequestTest, PostSendsTheBodyWithItsLength) {
  static const char kBody[] = "name=kivaro&v=1.2";
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/echo");
  task.nMethod = 2;
  task.pBody = reinterpret_cast<const uint8_t*>(kBody);
  // Leaves out the terminating zero of the array: 17 characters, the number expected in
  // Content-Length and cut from the end of the echoed request below.
  task.nBodyLength = sizeof(kBody) - 1;
  ASSERT_TRUE(Run(task));
  const std::string request = Echoed();
  EXPECT_THAT(request, HasSubstr("\r\nContent-Length: 17\r\n"));
  EXPECT_EQ(request.substr(request.size() - 17), kBody);
}

TEST_F(HttpRequestTest, StreamedBodyIsAskedForPieceByPiece) {
  static const char kFirst[] = "head-";
  // The pieces are 6, 6 and 3 bytes long, 15 together, which must agree with nStreamLength. With
  // the 5 bytes of pBody sent first, the announced Content-Length is 20.
  handler.bodyPieces = {"part1-", "part2-", "end"};
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/echo");
  task.nMethod = 2;
  task.pBody = reinterpret_cast<const uint8_t*>(kFirst);
  task.nBodyLength = 5;
  task.nStreamLength = 15;
  ASSERT_TRUE(Run(task));
  const TaskTrace trace = Trace();
  // Three pieces lead to four OnRequestBody calls, the last one made when the pieces are used up.
  // The length in OnResponse is taken from the trace because the echoed request's size varies, for
  // instance with the port number.
  EXPECT_THAT(
      trace.calls,
      ElementsAreArray(Calls{
          "OnRequestBody(0)", "OnRequestBody(0)", "OnRequestBody(0)", "OnRequestBody(0)",
          "OnHeaders", "OnResponse(" + Text(static_cast<uint32_t>(trace.body.size())) + ",0,200)",
          "OnData", "OnData(0)", "OnComplete(null)"}));
  EXPECT_THAT(trace.body, HasSubstr("\r\nContent-Length: 20\r\n"));
  EXPECT_EQ(trace.body.substr(trace.body.size() - 20), "head-part1-part2-end");
}

TEST_F(HttpRequestTest, HeaderAndCookieTextsStartAtTheirIndexes) {
  struct Case {
    const char* name;
    uint32_t headersStart;
    uint32_t cookiesStart;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The indexes count characters. "X-One: 1" with its line end is 10 long, so 10 starts the second
  // header line and 20 is the end; in "a=1; b=2" index 5 is the "b" and 8 the end. An index past
  // the end acts like an empty text and does not fail the request.
  const Case cases[] = {
      {"whole texts",
       0,
       0,
       {"\r\nX-One: 1\r\n", "\r\nX-Two: 2\r\n", "\r\nCookie: a=1; b=2\r\n"},
       {}},
      {"from the second line", 10, 5, {"\r\nX-Two: 2\r\n", "\r\nCookie: b=2\r\n"}, {"X-One"}},
      {"at the end", 20, 8, {}, {"X-One", "X-Two", "a=1", "b=2"}},
      {"beyond the end", 1000, 1000, {}, {"X-One", "X-Two", "a=1", "b=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceHandler caseHandler;
    stRequestTask task;
    task.strUrl = TestServer::Url(L"/echo");
    task.strHeaders = L"X-One: 1\r\nX-Two: 2\r\n";
    task.strCookies = L"a=1; b=2";
    task.nHeadersStart = c.headersStart;
    task.nCookiesStart = c.cookiesStart;
    task.pHandler = &caseHandler;
    ASSERT_TRUE(manager.Request(&task));
    const std::string request = caseHandler.Trace(nullptr).body;
    for (const auto& text : c.present) EXPECT_THAT(request, HasSubstr(text));
    for (const auto& text : c.absent) EXPECT_THAT(request, Not(HasSubstr(text)));
    // Holds for every row: the cookie line goes out even when the start index leaves no cookie
    // text.
    EXPECT_THAT(request, HasSubstr("\r\nCookie:"));
  }
}

TEST_F(HttpRequestTest, UserAgentOfTheTaskNamesItsSession) {
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/echo");
  task.strUserAgent = L"Kivaro Updater/1.0";
  ASSERT_TRUE(Run(task));
  EXPECT_THAT(Echoed(), HasSubstr("\r\nUser-Agent: Kivaro Updater/1.0\r\n"));
}

// A time-out error: WinHTTP's own on Windows, the socket's under Wine.
const auto kTimedOut =
    AnyOf(static_cast<uint32_t>(ERROR_WINHTTP_TIMEOUT), static_cast<uint32_t>(WSAETIMEDOUT));

TEST_F(HttpRequestTest, ReceiveTimeOutBoundsTheWaitForTheHeaders) {
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/stall/10000");
  task.nReceiveTimeout = 300;
  const DWORD start = ::GetTickCount();
  EXPECT_FALSE(Run(task));
  // Well before the server would give up by itself.
  EXPECT_LT(::GetTickCount() - start, 8000u);
  EXPECT_THAT(task.nResult, kTimedOut);
  // The error differs between Windows and Wine, so the expected text is built from nResult, which
  // was checked just before. Status -1 marks a failure while waiting for the headers; a connection
  // that is refused gives 0 instead.
  EXPECT_THAT(Trace().calls, ElementsAreArray(Calls{"OnFailed(" + Text(task.nResult) + ",-1)"}));
}

TEST_F(HttpRequestTest, BodyThatStallsPastTheReceiveTimeOutFailsTheTransfer) {
  stRequestTask task;
  // The server sends 1000 of the 5000 bytes and then falls silent for 10 s, far beyond the 300 ms
  // allowed for a receive.
  task.strUrl = TestServer::Url(L"/chunk=1000/stall=10000/at=1000/bytes/5000");
  task.nReceiveTimeout = 300;
  Run(task);
  const TaskTrace trace = Trace();
  // The read, or the wait for data after the first piece, runs into the time-out and fails the
  // transfer with it; never a complete body.
  EXPECT_THAT(trace.calls,
              AnyOf(ElementsAreArray(Calls{"OnHeaders", "OnResponse(5000,0,200)",
                                           "OnFailed(" + Text(task.nResult) + ",200)"}),
                    ElementsAreArray(Calls{"OnHeaders", "OnResponse(5000,0,200)", "OnData",
                                           "OnFailed(" + Text(task.nResult) + ",200)"})));
  EXPECT_THAT(task.nResult, kTimedOut);
  EXPECT_TRUE(SameBody(trace.body, TestServer::Pattern(0, trace.body.size())));
}

TEST_F(HttpRequestTest, HandlerThatAnswersMinusOneStopsTheTransferAtOnce) {
  // The handler answers -1 to its first piece. A stop asked for this way is not a failure: Request
  // answers true and there is no OnFailed, yet OnComplete still comes. The missing "OnData(0)" is
  // the sign that the body is not whole.
  handler.stopAfter = 1;
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/bytes/1000000");
  EXPECT_TRUE(Run(task));
  const TaskTrace trace = Trace();
  EXPECT_THAT(trace.calls, ElementsAreArray(Calls{"OnHeaders", "OnResponse(1000000,0,200)",
                                                  "OnData", "OnComplete(null)"}));
  EXPECT_THAT(manager.Reports(), ElementsAreArray(Calls{"OnHeaders", "OnResponse(1000000,0,200)",
                                                        "OnData", "OnComplete"}));
  // One piece: what WinHTTP had at hand, never the whole body.
  EXPECT_LT(trace.body.size(), 1000000u);
  EXPECT_TRUE(SameBody(trace.body, TestServer::Pattern(0, trace.body.size())));
}

struct EarlyFailureCase {
  const char* name;
  std::wstring url;
  uint32_t result;
  Calls calls;
};

TEST_F(HttpRequestTest, FailuresBeforeAResponse) {
  // An address that cannot be used gives result 1 and no handler call at all, so a caller learns
  // of it from nResult or Request's answer only. From the connection attempt on, the handler is
  // told as well.
  const EarlyFailureCase cases[] = {
      {"not a URL", L"not a url", 1, {}},
      {"empty URL", L"", 1, {}},
      {"unknown scheme", L"ftp://127.0.0.1/x", 1, {}},
      {"refused connection",
       TestServer::ClosedPortUrl(L"/bytes/10"),
       ERROR_WINHTTP_CANNOT_CONNECT,
       {"OnFailed(12029,0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceHandler caseHandler;
    stRequestTask task;
    task.strUrl = c.url;
    task.pHandler = &caseHandler;
    // Ties the two ways of reporting together: Request answers true exactly when nResult is 0.
    EXPECT_EQ(manager.Request(&task), c.result == 0);
    EXPECT_EQ(task.nResult, c.result);
    EXPECT_THAT(caseHandler.Trace(nullptr).calls, ElementsAreArray(c.calls));
  }
}

struct ProxyCase {
  const char* name;
  int32_t mode;
  const wchar_t* bypass;
  // True: the test server, acting as the proxy, received the request in absolute form;
  // false: it went straight to the refusing port.
  bool throughProxy;
};

// The proxy is the test server itself; the target is a refusing port, so a request that does
// not go through the proxy fails to connect.
const ProxyCase kProxyCases[] = {
    {"no proxy", 1, L"", false},
    {"named proxy", 3, L"", true},
    {"named proxy, local names bypassed", 3, L"<local>", false},
    {"discover: the prefix names no proxy", 0, L"", false},
    {"any other mode: the system default", 2, L"", false},
};

std::wstring ProxyTarget() {
  // The host has to be a name without a dot, since that is what the "<local>" bypass entry
  // matches; with the numeric address the bypass row would test something else.
  return L"http://localhost:" + std::to_wstring(TestServer::ClosedPort()) + L"/echo";
}

// A client sends the full address in the request line only when it talks to a proxy, so the echoed
// line proves the way taken. A direct request ends at the closed port with 12029, the
// cannot-connect error.
void CheckProxyOutcome(const ProxyCase& c, const TaskTrace& trace) {
  if (c.throughProxy) {
    const std::string line = "GET " + WideToAnsiString(ProxyTarget()) + " HTTP/1.1\r\n";
    EXPECT_EQ(trace.body.rfind(line, 0), 0u) << trace.body;
  } else {
    EXPECT_THAT(trace.calls, ElementsAreArray(Calls{"OnFailed(12029,0)"}));
  }
}

TEST_F(HttpRequestTest, ProxyModesOfASynchronousTask) {
  for (const auto& c : kProxyCases) {
    SCOPED_TRACE(c.name);
    TraceHandler caseHandler;
    stRequestTask task;
    task.strUrl = ProxyTarget();
    task.nProxyMode = c.mode;
    // The proxy is named in every row, also for modes that should not use it, so that the mode and
    // the bypass text alone decide the outcome.
    task.strProxy = L"127.0.0.1:" + std::to_wstring(TestServer::HttpPort());
    task.strProxyBypass = c.bypass;
    task.strProxyUser = L"player";
    task.strProxyPassword = L"secret";
    task.pHandler = &caseHandler;
    manager.Request(&task);
    CheckProxyOutcome(c, caseHandler.Trace(nullptr));
  }
}

TEST(HttpRequestProxy, ModeOneSetsNoCredentialsAndEveryOtherModeSetsThem) {
  for (int32_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    // Nothing goes over the network here: the handles are only opened and the option read back.
    // Session, connection and request are declared in that order so that they are destroyed in
    // reverse, children before the handle they came from.
    CHttpSession session;
    ASSERT_EQ(session.Open(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr), 0u);
    CConnection connection;
    ASSERT_EQ(connection.Connect(session, L"localhost", 80), 0u);
    CHttpRequest request;
    ASSERT_EQ(request.Open(connection, L"/", L"GET", 0), 0u);
    EXPECT_EQ(request.SetProxy(mode, L"127.0.0.1:3128", L"<local>", L"player", L"secret"), 0u);
    wchar_t user[64] = {};
    // WinHTTP takes the size in bytes, not characters, and writes the used size back, so it is set
    // anew for each mode.
    DWORD size = sizeof(user);
    ASSERT_TRUE(::WinHttpQueryOption(request.Handle(), WINHTTP_OPTION_PROXY_USERNAME, user, &size));
    EXPECT_STREQ(user, mode == 1 ? L"" : L"player");
  }
}

TEST_F(HttpRequestTest, TaskWithoutManagerRunsAndReportsToNobody) {
  stRequestTask task;
  task.strUrl = TestServer::Url(L"/bytes/1000");
  task.pHandler = &handler;
  // Runs the task without a manager. The transfer succeeds, but the handler hears nothing although
  // it is set, so its calls depend on a manager being there. The second run shows that the same
  // task can be used again.
  EXPECT_EQ(RunTaskSync(&task), 0u);
  EXPECT_TRUE(Trace().calls.empty());
  EXPECT_EQ(RunTaskSync(&task), 0u);
}

TEST_F(HttpRequestTest, HttpsSpeaksTls) {
  // Must come before the request: the server's certificate is issued by the test authority and
  // would otherwise be refused.
  ASSERT_TRUE(TestServer::TrustTestCa());
  // The TLS listener answers an HTTPS request...
  stRequestTask secure;
  secure.strUrl = TrustedHttpsUrl(L"/bytes/20000");
  ASSERT_TRUE(Run(secure));
  EXPECT_THAT(Trace().calls, ElementsAreArray(Calls{"OnHeaders", "OnResponse(20000,0,200)",
                                                    "OnData", "OnData(0)", "OnComplete(null)"}));
  EXPECT_TRUE(SameBody(Trace().body, TestServer::Pattern(0, 20000)));

  // ...but not plain HTTP, and an HTTPS request to the plain listener finds no TLS there.
  for (const std::wstring& url :
       {L"http://localhost:" + std::to_wstring(TestServer::HttpsPort()) + L"/bytes/10",
        L"https://localhost:" + std::to_wstring(TestServer::HttpPort()) + L"/bytes/10"}) {
    SCOPED_TRACE(std::string(url.begin(), url.end()));
    TraceHandler caseHandler;
    stRequestTask task;
    task.strUrl = url;
    task.pHandler = &caseHandler;
    manager.Request(&task);
    // How a mismatch of TLS and plain HTTP fails is left open. What must never appear is the empty
    // closing piece, which would mean that a body was read to its end.
    EXPECT_THAT(caseHandler.Trace(nullptr).calls, Not(::testing::Contains("OnData(0)")));
  }
}

TEST_F(HttpRequestTest, UntrustedCertificateIsASecureFailure) {
  stRequestTask task;
  task.strUrl =
      L"https://localhost:" + std::to_wstring(TestServer::UntrustedHttpsPort()) + L"/bytes/10";
  EXPECT_FALSE(Run(task));
  EXPECT_THAT(task.nResult, AnyOf(12175u, 12157u));
  // Fatal, because the next line reads the first element. One call also means that no headers were
  // seen: the refusal comes before any response.
  ASSERT_EQ(Trace().calls.size(), 1u);
  EXPECT_THAT(Trace().calls[0], kSecureFailure);
}

TEST_F(HttpRequestTest, RedirectFromHttpsToHttpIsNotFollowed) {
  ASSERT_TRUE(TestServer::TrustTestCa());
  stRequestTask task;
  task.strUrl = TrustedHttpsUrl(L"/scheme=http/redirect/301/bytes/10");
  // The answer is not checked, as the accepted endings differ: a 301 handed back is a finished
  // exchange, while 12156 is an error of the receive.
  Run(task);
  // Windows hands the 301 itself back; Wine's WinHTTP fails the receive with its
  // redirect-failed error instead.
  EXPECT_THAT(Trace().calls, AnyOf(ElementsAreArray(Calls{"OnHeaders", "OnFailed(0,301)"}),
                                   ElementsAreArray(Calls{"OnFailed(12156,-1)"})));
}

TEST_F(HttpRequestTest, RedirectFromHttpToHttpsIsFollowed) {
  ASSERT_TRUE(TestServer::TrustTestCa());
  stRequestTask task;
  task.strUrl = TestServer::Url(
      L"/status=301/header=Location%3A%20" + std::wstring(L"https%3A%2F%2Flocalhost%3A") +
      std::to_wstring(TestServer::HttpsPort()) + L"%2Fbytes%2F7/bytes/10");
  ASSERT_TRUE(Run(task));
  EXPECT_THAT(Trace().calls, ElementsAreArray(Calls{"OnHeaders", "OnResponse(7,0,200)", "OnData",
                                                    "OnData(0)", "OnComplete(null)"}));
}

}  // namespace
