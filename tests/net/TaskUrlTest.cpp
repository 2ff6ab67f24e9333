// Splitting a task's URL into what its request is opened with.
#include "net/TaskUrl.h"

#include <gtest/gtest.h>

namespace {

// Checks what a request is opened with: SplitTaskUrl's parts, the flags that OpenRequestFlags
// derives from them, and the verb TaskVerb picks from the task's method. The rows of this table
// are URLs that must split; the ones that must not are in a test of their own.
struct SplitCase {
  const char* name;
  const wchar_t* url;
  INTERNET_SCHEME scheme;
  const wchar_t* host;
  INTERNET_PORT port;
  const wchar_t* objectName;
  uint32_t flags;
};

// The secure flag follows the scheme, not the port: http on 443 has flags 0. The object name keeps
// the query as written, escapes included, and stays empty when the URL has no path.
TEST(TaskUrl, SplitsSchemeHostPortAndObjectName) {
  const SplitCase cases[] = {
      {"HTTP, default port", L"http://127.0.0.1/Kivaro-1.2.zip", INTERNET_SCHEME_HTTP, L"127.0.0.1",
       80, L"/Kivaro-1.2.zip", 0},
      {"HTTPS, default port", L"https://localhost/pkg/Kivaro-1.2.zip", INTERNET_SCHEME_HTTPS,
       L"localhost", 443, L"/pkg/Kivaro-1.2.zip", WINHTTP_FLAG_SECURE},
      {"port written in the URL", L"https://localhost:8443/a", INTERNET_SCHEME_HTTPS, L"localhost",
       8443, L"/a", WINHTTP_FLAG_SECURE},
      {"HTTP on port 443 stays plain", L"http://localhost:443/a", INTERNET_SCHEME_HTTP,
       L"localhost", 443, L"/a", 0},
      {"query of a signed link is kept", L"http://localhost:8080/Kivaro.zip?sig=a%2Fb&exp=9",
       INTERNET_SCHEME_HTTP, L"localhost", 8080, L"/Kivaro.zip?sig=a%2Fb&exp=9", 0},
      {"fragment is dropped", L"http://localhost/a?x=1#top", INTERNET_SCHEME_HTTP, L"localhost", 80,
       L"/a?x=1", 0},
      {"fragment without query", L"http://localhost/a#top", INTERNET_SCHEME_HTTP, L"localhost", 80,
       L"/a", 0},
      {"no path", L"http://localhost:8080", INTERNET_SCHEME_HTTP, L"localhost", 8080, L"", 0},
      {"host keeps its case", L"HTTP://LocalHost/A", INTERNET_SCHEME_HTTP, L"LocalHost", 80, L"/A",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskUrl url;
    ASSERT_TRUE(SplitTaskUrl(c.url, url));
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.objectName, c.objectName);
    EXPECT_EQ(OpenRequestFlags(url), c.flags);
  }
}

TEST(TaskUrl, TextsThatAreNoHttpUrlCannotBeSplit) {
  for (const wchar_t* text :
       {L"", L"not a url", L"ftp://localhost/a", L"http://localhost:99999/"}) {
    // The length identifies the text in a failure message: 0, 9, 17 and 23, all different.
    SCOPED_TRACE(std::wstring(text).size());
    TaskUrl url;
    ::SetLastError(0);
    // The last error was set to 0 just before, so a nonzero value afterwards comes from the
    // refused split. Port 99999 is refused because a port ends at 65535.
    EXPECT_FALSE(SplitTaskUrl(text, url));
    EXPECT_NE(::GetLastError(), 0u);
  }
}

// GET is the fallback for any other number tried, negative ones included, so an unknown method is
// not an error.
TEST(TaskUrl, OnlyMethodTwoPosts) {
  for (int32_t method : {-1, 0, 1, 2, 3, 100}) {
    stRequestTask task;
    task.nMethod = method;
    EXPECT_STREQ(TaskVerb(task), method == 2 ? L"POST" : L"GET") << method;
  }
}

}  // namespace
