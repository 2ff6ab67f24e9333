// The run's log on real files: one run's lines and the previous run's kept aside, the stamp of
// every line, the 1 MB limit, lines from many threads at once, a file in its folder's place, and
// URLs written without their credentials.
#include "base/RunLog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "base/TextEncoding.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

namespace {

std::string ReadAll(const std::wstring& path) {
  std::string bytes;
  return testfiles::ReadWholeFile(path, bytes) ? bytes : std::string();
}

// The lines of a log, their stamps taken off; empty when it does not start with the UTF-8 mark.
std::vector<std::string> Texts(const std::string& bytes) {
  std::vector<std::string> texts;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0) return texts;
  for (size_t at = 3; at < bytes.size();) {
    const size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = bytes.substr(at, end - at);
    const size_t text = line.find("  ");
    texts.push_back(text == std::string::npos ? "(no stamp) " + line : line.substr(text + 2));
    at = end + 2;
  }
  return texts;
}

class RunLogFiles : public testing::Test {
 protected:
  void TearDown() override { RunLog::Stop(); }
  std::wstring Log() const { return dir_.path() + L"\\update.log"; }
  void Run(const std::string& text) {
    RunLog::StartIn(dir_.path());
    RunLog::Line(text);
    RunLog::Stop();
  }
  testfiles::TempFolder dir_{L"runlog"};
};

TEST_F(RunLogFiles, EachRunStartsAFreshLogAndKeepsThePreviousOneAside) {
  Run("run 1");
  EXPECT_EQ(Texts(ReadAll(Log())), std::vector<std::string>{"run 1"});
  Run("run 2");
  Run("run 3");
  EXPECT_EQ(Texts(ReadAll(Log())), std::vector<std::string>{"run 3"});
  EXPECT_EQ(Texts(ReadAll(Log() + L".1")), std::vector<std::string>{"run 2"});
  EXPECT_FALSE(ReadAll(Log() + L".2").size()) << "only one earlier log is kept";
}

TEST_F(RunLogFiles, EveryLineCarriesTheUtcTimeAndTheWritersIds) {
  SYSTEMTIME before;
  GetSystemTime(&before);
  RunLog::StartIn(dir_.path());
  EXPECT_EQ(RunLog::Path(), Log());
  RunLog::Line(L"wide \u6e38\u620f");
  RunLog::Line(WideToAnsiString(L"ansi \u6e38\u620f"));
  RunLog::Line(std::string("two\r\nlines"));
  DWORD workerId = 0;
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    RunLog::Line("from the worker");
  });
  worker.join();
  RunLog::Stop();
  EXPECT_EQ(RunLog::Path(), L"");

  const std::string bytes = ReadAll(Log());
  EXPECT_EQ(Texts(bytes), (std::vector<std::string>{"wide \xE6\xB8\xB8\xE6\x88\x8F",
                                                    "ansi \xE6\xB8\xB8\xE6\x88\x8F", "two  lines",
                                                    "from the worker"}));
  char day[16];
  std::snprintf(day, sizeof day, "%04u-%02u-%02u ", before.wYear, before.wMonth, before.wDay);
  const std::string main = " pid " + std::to_string(GetCurrentProcessId()) + " tid " +
                           std::to_string(GetCurrentThreadId()) + "  ";
  const std::string other =
      " pid " + std::to_string(GetCurrentProcessId()) + " tid " + std::to_string(workerId) + "  ";
  size_t at = 3;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string line = bytes.substr(at, bytes.find("\r\n", at) - at);
    EXPECT_EQ(line.compare(0, 11, day), 0) << line;
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[19], '.');
    EXPECT_EQ(line[23], 'Z');
    EXPECT_EQ(line.compare(24, (i < 3 ? main : other).size(), i < 3 ? main : other), 0) << line;
    at += line.size() + 2;
  }
}

TEST_F(RunLogFiles, ALogStopsAtOneMegabyteWithALineThatSaysSo) {
  RunLog::StartIn(dir_.path());
  const std::string text(200, 'x');
  for (int i = 0; i < 8000; ++i) RunLog::Line(text);
  RunLog::Stop();
  const std::string bytes = ReadAll(Log());
  EXPECT_LE(bytes.size(), 1024u * 1024u);
  EXPECT_GT(bytes.size(), 1024u * 1024u - 600);
  const std::vector<std::string> texts = Texts(bytes);
  ASSERT_GT(texts.size(), 4000u);
  EXPECT_EQ(texts.back(), "the log is full: later lines are left out");
  EXPECT_EQ(texts[texts.size() - 2], text);
  Run("next run");
  EXPECT_EQ(Texts(ReadAll(Log())), std::vector<std::string>{"next run"});
  EXPECT_LE(ReadAll(Log() + L".1").size(), 1024u * 1024u);
}

// update.log.1 is always the previous run's log and at most 1 MB: a larger one (an older
// program's) is cut to its last 1 MB from a whole line on, and one already there never stops
// the rotation.
TEST_F(RunLogFiles, ThePreviousLogIsAlwaysTheLastRunsAndAtMostOneMegabyte) {
  std::string big = "\xEF\xBB\xBF";
  for (int i = 0; big.size() < 1536 * 1024; ++i) big += "line " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(testfiles::WriteWholeFile(Log(), big));
  ASSERT_TRUE(testfiles::WriteWholeFile(Log() + L".1", std::string(1536 * 1024, 'o')));
  Run("run 1");
  const std::string kept = ReadAll(Log() + L".1");
  EXPECT_LE(kept.size(), 1024u * 1024u);
  EXPECT_GT(kept.size(), 1024u * 1024u - 64);
  const std::vector<std::string> texts = Texts(kept);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(big.compare(big.size() - kept.size() + 3, std::string::npos, kept, 3), 0)
      << "the last bytes of the big log";
  EXPECT_EQ(kept.compare(3, 5, "line "), 0) << "from a whole line on";
  Run("run 2");
  EXPECT_EQ(Texts(ReadAll(Log() + L".1")), std::vector<std::string>{"run 1"});
}

// A link where the log lives is never written through: a folder that is one leaves the log off
// and is named for the refusal; a log or previous log that is one is left alone.
struct LogLinkCase {
  const char* name;
  const wchar_t* link;  // below the test's folder
  bool logged;          // this run's log is written all the same
};
const LogLinkCase kLogLinkCases[] = {
    {"the log's folder", L"tmp", false},
    {"the previous log", L"tmp\\update.log", false},
    {"the log kept before", L"tmp\\update.log.1", true},
};

TEST_F(RunLogFiles, ALinkIsNeverWrittenThrough) {
  for (const auto& c : kLogLinkCases) {
    SCOPED_TRACE(c.name);
    testfiles::TempFolder scratch;
    const std::wstring outside = scratch.slashed() + L"outside";
    const std::wstring tmp = scratch.slashed() + L"tmp";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(testfiles::WriteWholeFile(outside + L"\\update.log", "outside"));
    if (std::wstring(c.link) != L"tmp") {
      ASSERT_TRUE(CreateDirectoryW(tmp.c_str(), nullptr));
      ASSERT_TRUE(testfiles::WriteWholeFile(tmp + L"\\update.log",
                                            "\xEF\xBB\xBF"
                                            "before\r\n"));
    }
    ASSERT_TRUE(testfiles::MakeHostLink(
        scratch.slashed() + c.link,
        outside + (std::wstring(c.link) == L"tmp" ? L"" : L"\\update.log")));
    RunLog::StartIn(tmp);
    RunLog::Line("this run");
    EXPECT_EQ(RunLog::Path().empty(), !c.logged);
    EXPECT_EQ(RunLog::RefusedFolder(), std::wstring(c.link) == L"tmp" ? tmp : L"");
    RunLog::Stop();
    EXPECT_EQ(testfiles::ListTree(outside), std::vector<std::wstring>{L"update.log"});
    EXPECT_EQ(ReadAll(outside + L"\\update.log"), "outside");
    testfiles::RemoveHostLink(scratch.slashed() + c.link);
  }
}

TEST_F(RunLogFiles, LinesFromManyThreadsStayWhole) {
  RunLog::StartIn(dir_.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        RunLog::Line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                     std::string(50, static_cast<char>('a' + t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  RunLog::Stop();
  const std::vector<std::string> texts = Texts(ReadAll(Log()));
  ASSERT_EQ(texts.size(), 8u * 300u);
  std::vector<int> next(8, 0);
  for (const std::string& text : texts) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &t, &i), 2) << text;
    ASSERT_TRUE(t >= 0 && t < 8) << text;
    EXPECT_EQ(i, next[t]++) << "a thread's lines out of order";
    EXPECT_EQ(text.substr(text.size() - 50), std::string(50, static_cast<char>('a' + t))) << text;
  }
}

// A file where the log's folder belongs (anyone who can write beside the program may have put
// it there) is moved aside, kept whole, and the log starts in a folder of its own; its second
// line, after the run's first, tells where the file went. A folder made says so too.
TEST_F(RunLogFiles, AFileInTheFolderPlaceIsMovedAsideAndTheLogGoesOn) {
  const std::wstring folder = dir_.path() + L"\\tmp";
  const std::string shown = testfiles::Utf8(folder);
  ASSERT_TRUE(testfiles::WriteWholeFile(folder, "not a folder"));
  RunLog::StartIn(folder);
  EXPECT_EQ(RunLog::Path(), folder + L"\\update.log");
  RunLog::Line("start");
  RunLog::Line("next");
  RunLog::Stop();
  EXPECT_EQ(testfiles::WholeFile(folder + L".aside"), "not a folder");
  EXPECT_EQ(
      Texts(ReadAll(folder + L"\\update.log")),
      (std::vector<std::string>{
          "start", "log folder: " + shown + " was a file: moved aside to tmp.aside", "next"}));
  testfiles::RemoveTree(folder);
  RunLog::StartIn(folder);
  RunLog::Line("start");
  RunLog::Stop();
  EXPECT_EQ(
      Texts(ReadAll(folder + L"\\update.log")),
      (std::vector<std::string>{"start", "log folder: " + shown + " made with its own DACL"}));
}

// Any program of the session can read the debugger output: it gets no more of a URL than the
// log does.
TEST_F(RunLogFiles, DebugOutputGoesToTheDebuggerAndTheLogWithoutSecrets) {
  DebugOutputCapture capture;
  if (!capture.listening()) GTEST_SKIP() << "another listener holds the debugger output";
  RunLog::StartIn(dir_.path());
  RunLog::DebugOutput(std::string("URLCrack Failed[http://host/p?sig=secret]\n"));
  RunLog::DebugOutput(std::wstring(L"wide line"));
  RunLog::Stop();
  const std::vector<std::string> seen = capture.Lines();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "URLCrack Failed[http://host/p?(hidden)]\n"),
            seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "wide line"), seen.end());
  EXPECT_EQ(Texts(ReadAll(Log())),
            (std::vector<std::string>{"URLCrack Failed[http://host/p?(hidden)]", "wide line"}));
}

struct UrlCase {
  const char* name;
  const wchar_t* text;
  const wchar_t* logged;
};
const UrlCase kUrlCases[] = {
    {"plain", L"http://cdn.example/Kivaro-1.1.zip", L"http://cdn.example/Kivaro-1.1.zip"},
    {"signed link", L"https://cdn.example/p.zip?Expires=1&Signature=abc&Key-Pair-Id=K",
     L"https://cdn.example/p.zip?(hidden)"},
    {"fragment", L"http://h/p.zip#token", L"http://h/p.zip?(hidden)"},
    {"user and password", L"http://user:pw@host:8080/p.zip", L"http://host:8080/p.zip"},
    {"at sign in the path stays", L"http://host/a@b.zip", L"http://host/a@b.zip"},
    {"within a line", L"download: http://h/p?x=1 failed", L"download: http://h/p?(hidden) failed"},
    {"two in a line", L"from http://a/x?1 to https://u:p@b/y?2",
     L"from http://a/x?(hidden) to https://b/y?(hidden)"},
    {"in brackets", L"[http://h/p?q]", L"[http://h/p?(hidden)]"},
    {"apostrophe in the path", L"url http://h/it's/p.zip?token=SECRET, path C:\\K",
     L"url http://h/it's/p.zip?(hidden) path C:\\K"},
    {"quote and bracket in the query", L"get http://h/p?a=\"x\"&b=[SECRET] done",
     L"get http://h/p?(hidden) done"},
    {"quoted", L"'http://h/p?token=SECRET'", L"'http://h/p?(hidden)'"},
    {"written twice", L"http://h/p?(hidden)", L"http://h/p?(hidden)"},
    {"written twice, then a comma", L"url http://h/p?(hidden), path C:\\K",
     L"url http://h/p?(hidden), path C:\\K"},
    {"no URL", L"a question? yes", L"a question? yes"},
};

TEST(RunLogUrls, CredentialsStayOut) {
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunLog::WithoutCredentials(c.text), c.logged);
  }
  EXPECT_EQ(RunLog::UrlForLog(std::string("http://h/p?sig=1")), "http://h/p?(hidden)");
}

}  // namespace
