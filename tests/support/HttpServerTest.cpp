// The local test server seen from a Wine process through plain WinHTTP: every answer the other
// tests build on (bodies, lengths, breaks, stalls, redirects, TLS, files, counters) arrives as
// the URL asked for it.
#include <windows.h>
#include <winhttp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace {

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem().c_str(); }
};

bool HasHeader(const std::string& headers, const std::string& line) {
  return headers.find("\r\n" + line + "\r\n") != std::string::npos;
}

struct BodyCase {
  const char* name;
  const wchar_t* path;
  DWORD status;
  std::string body;
  const char* lengthHeader;  // nullptr: no Content-Length header at all
};

TEST_F(HttpServer, AnswersAsTheUrlAsks) {
  const BodyCase kCases[] = {
      {"200 with length", L"/bytes/100000", 200, TestServer::Pattern(0, 100000),
       "Content-Length: 100000"},
      {"seeded pattern", L"/bytes/1000?seed=7", 200, TestServer::Pattern(0, 1000, 7),
       "Content-Length: 1000"},
      {"options in the query", L"/bytes/300?nolength", 200, TestServer::Pattern(0, 300), nullptr},
      {"no length", L"/nolength/bytes/50000", 200, TestServer::Pattern(0, 50000), nullptr},
      {"chunked", L"/chunked/chunk=999/bytes/5000", 200, TestServer::Pattern(0, 5000), nullptr},
      {"length 0", L"/bytes/0", 200, "", "Content-Length: 0"},
      {"slow pieces", L"/chunk=1000/pause=20/bytes/5000", 200, TestServer::Pattern(0, 5000),
       "Content-Length: 5000"},
      {"headers, then a stall", L"/stall=300/at=10/bytes/20", 200, TestServer::Pattern(0, 20),
       "Content-Length: 20"},
      {"404", L"/status/404", 404, "status 404\n", "Content-Length: 11"},
      {"500", L"/status/500", 500, "status 500\n", "Content-Length: 11"},
      {"206 with a body", L"/status=206/bytes/10", 206, TestServer::Pattern(0, 10),
       "Content-Length: 10"},
      {"redirect followed", L"/redirect/302/bytes/10", 200, TestServer::Pattern(0, 10),
       "Content-Length: 10"},
      {"file name after the count", L"/bytes/10/Kivaro-1.2.zip", 200, TestServer::Pattern(0, 10),
       "Content-Length: 10"},
      {"bad test URL", L"/nonsense/bytes/10", 400,
       "bad test URL: unknown action or option 'nonsense'\n", "Content-Length: 50"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer::Response r = TestServer::Get(TestServer::Url(c.path));
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.lengthHeader) {
      EXPECT_TRUE(HasHeader(r.headers, c.lengthHeader)) << r.headers;
    } else {
      EXPECT_EQ(r.headers.find("Content-Length"), std::string::npos) << r.headers;
    }
  }
}

// Under Wine, a body that breaks off before its announced length reads as a short, successful
// end of data, with no error: only the count tells it apart.
TEST_F(HttpServer, CutOffBodyEndsEarly) {
  for (const wchar_t* path : {L"/cut=1000/bytes/5000", L"/abort/cut=1000/bytes/5000"}) {
    SCOPED_TRACE(path);
    TestServer::Response r = TestServer::Get(TestServer::Url(path));
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(HasHeader(r.headers, "Content-Length: 5000")) << r.headers;
    EXPECT_EQ(r.body, TestServer::Pattern(0, 1000));
    EXPECT_EQ(r.error, 0u);
  }
}

// Wine 8's WinHTTP bounds the wait for the response headers only by
// WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT (unlimited unless set); the receive time-out of
// WinHttpSetTimeouts bounds only the reads of the body. A time-out reads as WSAETIMEDOUT there
// (Windows: ERROR_WINHTTP_TIMEOUT).
TEST_F(HttpServer, StallRunsIntoTheTimeouts) {
  struct StallCase {
    const char* name;
    const wchar_t* path;
    int responseTimeout;  // 0: not set
    DWORD status;
  };
  const StallCase kCases[] = {
      {"before the headers, response time-out set", L"/stall/5000", 300, 0},
      {"after the headers", L"/stall=5000/bytes/10", 0, 200},
      {"after the first bytes", L"/stall=5000/at=5/bytes/10", 0, 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer::Response r = TestServer::Get(TestServer::Url(c.path), 0, 300, c.responseTimeout);
    EXPECT_THAT(r.error, ::testing::AnyOf(DWORD(WSAETIMEDOUT), DWORD(ERROR_WINHTTP_TIMEOUT)));
    EXPECT_EQ(r.status, c.status);
  }
  // Without the response time-out the stall outlasts the 300 ms receive time-out: the answer is
  // the server closing without a response.
  TestServer::Response r = TestServer::Get(TestServer::Url(L"/stall/800"), 0, 300);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
  EXPECT_EQ(r.status, 0u);
}

TEST_F(HttpServer, ClosedPortRefuses) {
  TestServer::Response r = TestServer::Get(TestServer::ClosedPortUrl());
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST_F(HttpServer, EchoShowsTheRequestAsSent) {
  TestServer::Response r = TestServer::Get(TestServer::Url(L"/echo/Kivaro.zip?sig=a%20b&x=1"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body.rfind("GET /echo/Kivaro.zip?sig=a%20b&x=1 HTTP/1.1\r\n", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("\r\nHost: 127.0.0.1:" + std::to_string(TestServer::HttpPort()) + "\r\n"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(r.body.substr(r.body.size() - 4), "\r\n\r\n");
}

// The header lines a request adds reach the server as WinHTTP writes them, the empty
// "Cookie: " line of the updater's requests included.
TEST_F(HttpServer, EchoShowsAddedHeaderLines) {
  HINTERNET session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", TestServer::HttpPort(), 0);
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", L"/echo", nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(WinHttpAddRequestHeaders(request, L"X-Kivaro: 1", DWORD(-1),
                                       WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON));
  BOOL cookieAdded = WinHttpAddRequestHeaders(request, L"Cookie: ", DWORD(-1),
                                              WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON);
  ASSERT_TRUE(WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));
  std::string body;
  char buffer[4096];
  DWORD read = 0;
  while (WinHttpReadData(request, buffer, sizeof(buffer), &read) && read > 0) {
    body.append(buffer, read);
  }
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  EXPECT_NE(body.find("\r\nX-Kivaro: 1\r\n"), std::string::npos) << body;
  // What Wine does with an empty header value, shown rather than assumed.
  RecordProperty("cookie_line_added", cookieAdded ? "yes" : "no");
  RecordProperty("cookie_line_sent", body.find("\r\nCookie:") != std::string::npos ? "yes" : "no");
  std::printf("empty Cookie line: added=%d, sent=%s\n", cookieAdded,
              body.find("\r\nCookie:") != std::string::npos ? "yes" : "no");
}

// One session's requests to one host share a kept-alive connection, and the tag counters see it.
TEST_F(HttpServer, KeptAliveConnectionIsCountedOnce) {
  std::wstring tag = TestServer::NewTag(L"reuse");
  HINTERNET session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", TestServer::HttpPort(), 0);
  for (int i = 0; i < 3; ++i) {
    std::wstring path = L"/tag=" + tag + L"/bytes/100";
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    ASSERT_TRUE(WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                   WINHTTP_NO_REQUEST_DATA, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));
    char buffer[256];
    DWORD read = 0;
    while (WinHttpReadData(request, buffer, sizeof(buffer), &read) && read > 0) {
    }
    WinHttpCloseHandle(request);
  }
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  TestServer::Stats stats = TestServer::ReadStats(tag);
  EXPECT_EQ(stats.requests, 3u);
  EXPECT_EQ(stats.connections, 1u);
  EXPECT_EQ(stats.peak, 1u);
}

TEST_F(HttpServer, ServesManyClientsAtOnce) {
  std::wstring tag = TestServer::NewTag(L"parallel");
  const int kClients = 6;
  std::vector<TestServer::Response> results(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      results[i] =
          TestServer::Get(TestServer::Url(L"/tag=" + tag + L"/chunk=100/pause=400/bytes/300"));
    });
  }
  for (auto& t : clients) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, TestServer::Pattern(0, 300));
  }
  TestServer::Stats stats = TestServer::ReadStats(tag);
  EXPECT_EQ(stats.requests, unsigned(kClients));
  EXPECT_EQ(stats.connections, unsigned(kClients));
  EXPECT_EQ(stats.peak, unsigned(kClients));
  EXPECT_EQ(TestServer::ReadStats(TestServer::NewTag(L"never")).requests, 0u);
}

TEST_F(HttpServer, ServesFilesOnlyBelowItsRoots) {
  const testfiles::TempFolder folder;
  std::wstring path = folder.slashed() + TestServer::NewTag(L"served") + L" 包.bin";
  std::string content = TestServer::Pattern(0, 70000, 3);
  ASSERT_TRUE(testfiles::WriteWholeFile(path, content));

  std::wstring url = TestServer::FileUrl(path);
  ASSERT_FALSE(url.empty());
  TestServer::Response whole = TestServer::Get(url);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body, content);
  TestServer::Response cut = TestServer::Get(TestServer::FileUrl(path, L"/cut=100"));
  EXPECT_EQ(cut.body, content.substr(0, 100));
  DeleteFileW(path.c_str());

  EXPECT_EQ(TestServer::Get(TestServer::Url(L"/file/etc/passwd")).status, 404u);
  EXPECT_EQ(TestServer::Get(url).status, 404u);  // gone
}

// HTTPS really speaks TLS: the test CA, once trusted in the prefix, passes WinHTTP's checks; the
// untrusted CA fails with the secure-failure error unless the request waives the checks.
TEST_F(HttpServer, HttpsTrustedAndUntrusted) {
  ASSERT_TRUE(TestServer::TrustTestCa());
  TestServer::Response trusted = TestServer::Get(TestServer::HttpsUrl(L"/bytes/20000"));
  EXPECT_EQ(trusted.error, 0u);
  EXPECT_EQ(trusted.status, 200u);
  EXPECT_EQ(trusted.body, TestServer::Pattern(0, 20000));

  // Wine 8 finds the unknown CA (12045) but answers ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
  // Windows answers ERROR_WINHTTP_SECURE_FAILURE.
  TestServer::Response untrusted = TestServer::Get(TestServer::UntrustedHttpsUrl(L"/bytes/10"));
  EXPECT_THAT(untrusted.error, ::testing::AnyOf(DWORD(ERROR_WINHTTP_SECURE_CHANNEL_ERROR),
                                                DWORD(ERROR_WINHTTP_SECURE_FAILURE)));
  EXPECT_EQ(untrusted.status, 0u);

  TestServer::Response waived = TestServer::Get(
      TestServer::UntrustedHttpsUrl(L"/bytes/10"),
      SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
          SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
  EXPECT_EQ(waived.error, 0u);
  EXPECT_EQ(waived.body, TestServer::Pattern(0, 10));

  // Plain HTTP sent to the TLS port gets no HTTP answer.
  std::wstring plain = L"http://127.0.0.1:" + std::to_wstring(TestServer::HttpsPort()) + L"/ping";
  TestServer::Response mismatch = TestServer::Get(plain, 0, 2000);
  EXPECT_NE(mismatch.error, 0u);
  EXPECT_EQ(mismatch.status, 0u);
}

TEST_F(HttpServer, HttpsRedirectAndEcho) {
  ASSERT_TRUE(TestServer::TrustTestCa());
  TestServer::Response r = TestServer::Get(TestServer::Url(L"/scheme=https/redirect/302/echo"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("Host: 127.0.0.1:" + std::to_string(TestServer::HttpsPort())),
            std::string::npos)
      << r.body;
}

}  // namespace
