// The launch parameter as the client sends it: base64 of a JSON object in the receiver's ANSI
// code page. Runs under code page 936, the players' Windows.
#include "base/LaunchParameters.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TextEncoding.h"
#include "tests/support/RealUpdater.h"

namespace {

// The command-line tail for a JSON text given as bytes.
std::wstring Arg(const std::string& json) { return realupdater::Base64(json); }

// Without the closing "=" characters, which a JSON text one byte past a multiple of three
// needs two of.
std::wstring ArgWithoutPadding(std::string json) {
  while (json.size() % 3 != 1) json += ' ';
  // The blanks were added after the closing brace, where JSON ignores them. kValid has 57 bytes,
  // so one blank makes 58, and 58 bytes give 80 characters of base64 that end in "==".
  std::wstring arg = realupdater::Base64(json);
  // Exactly two characters may go, which holds only because the length was brought to one past a
  // multiple of three: 80 become 78 here.
  return arg.substr(0, arg.size() - 2);
}

// Collects what this process writes to the debugger output while it lives. OutputDebugString
// raises a printing exception that a vectored handler sees first, in this thread, before the
// call returns; both Wine and Windows raise it with the text in the ANSI code page.
class DebugPrintTrap {
 public:
  // The 1 puts this handler at the front of the list, ahead of the vectored handlers already
  // there.
  DebugPrintTrap() { handler_ = AddVectoredExceptionHandler(1, &DebugPrintTrap::Handler); }
  ~DebugPrintTrap() { RemoveVectoredExceptionHandler(handler_); }
  // Hands over the lines collected so far and empties the list, so a second call returns only what
  // was printed in between. The bytes become wide text here and not in the handler, which does no
  // more than copy them.
  std::vector<std::wstring> Take() {
    std::vector<std::wstring> lines;
    for (const std::string& line : Lines()) lines.push_back(AnsiToWideString(line));
    Lines().clear();
    return lines;
  }

 private:
  // A vectored handler is a plain function that gets no pointer to the object, so the list is one
  // for the whole process. A trap has to be emptied with Take() before the next one starts, or its
  // lines would be counted there.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    // The parameters of a print exception are the text's length and then its address. The count is
    // checked before the second one is read, and exceptions of other kinds are left alone.
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
      // The text belongs to the caller of OutputDebugString, so it is copied now and the pointer
      // is not kept.
      Lines().emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
    }
    // The exception is only watched, never handled: the search goes on to the handler inside
    // OutputDebugString, which lets that call return as usual.
    return EXCEPTION_CONTINUE_SEARCH;
  }
  void* handler_ = nullptr;
};

const std::string kValid = R"({"url":"http://127.0.0.1/Kivaro.zip","path":"C:\\Kivaro"})";
const std::string kDigest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Widening character by character is enough because the digest is plain ASCII. kDigest has to stay
// above this line, since globals of one file are initialized from top to bottom.
const std::wstring kDigestW(kDigest.begin(), kDigest.end());
// What Outcome returns for kValid: the doubled backslash of the JSON text has become a single one.
const std::wstring kDecoded = L"url=http://127.0.0.1/Kivaro.zip path=C:\\Kivaro";

// The value goes in as raw JSON, without quotes added, so a row can pass an object, a string or
// null. The rest is kValid's url and path, which leaves the delta as the only reason for a
// refusal.
std::string WithDelta(const std::string& value) {
  return R"({"url":"http://127.0.0.1/Kivaro.zip","path":"C:\\Kivaro","delta":)" + value + "}";
}

// Raw JSON as in WithDelta: a row for a string brings its own escaped quotes, and a row for a
// number or an array does without.
std::string WithSha256(const std::string& value) {
  return R"({"url":"http://127.0.0.1/Kivaro.zip","path":"C:\\Kivaro","sha256":)" + value + "}";
}

// The whole outcome of one decoding, as one text: the values as the program reads them
// (through the ANSI code page), or "refused"; then " logged" when the text was not base64 of
// JSON. Either way the debugger output must get one line with the command line's length, never
// the command line (a signed link's query is a credential); any other lines that went there
// follow in brackets.
std::wstring NotReadable(size_t length) {
  return L"launch parameter not readable: " + std::to_wstring(length) +
         L" characters are not base64 of JSON";
}

std::wstring Readable(size_t length) {
  return L"launch parameter: " + std::to_wstring(length) + L" characters of base64 of JSON";
}

std::wstring Outcome(const std::wstring& commandLine) {
  DebugPrintTrap trap;
  // The old values serve both outcomes. After a refusal they must still be there. After a success
  // without a sha256 the old digest must be gone, or " sha256=old digest" would appear in the text
  // and the row would fail.
  const LaunchParameters before{"old url", "old path", "old digest", "", ""};
  LaunchParameters out = before;
  std::wstring outcome;
  if (DecodeLaunchParameter(commandLine.c_str(), out)) {
    outcome = L"url=" + AnsiToWideString(out.url) + L" path=" + AnsiToWideString(out.path);
    if (!out.sha256.empty()) outcome += L" sha256=" + AnsiToWideString(out.sha256);
    // One filled member is enough to show the pair, so a delta that came out half filled cannot
    // pass for none.
    if (!out.deltaUrl.empty() || !out.deltaSha256.empty()) {
      outcome +=
          L" delta=" + AnsiToWideString(out.deltaUrl) + L" " + AnsiToWideString(out.deltaSha256);
    }
  } else {
    const bool untouched = out.url == before.url && out.path == before.path &&
                           out.sha256 == before.sha256 && out.deltaUrl.empty();
    outcome = untouched ? L"refused" : L"refused, but the result was changed";
  }
  const std::vector<std::wstring> lines = trap.Take();
  // The whole list is compared, so the expected line has to be the only one. The length is that of
  // the full command line, words after a blank included.
  if (lines == std::vector<std::wstring>{NotReadable(commandLine.size())}) {
    return outcome + L" logged";
  }
  if (lines == std::vector<std::wstring>{Readable(commandLine.size())}) return outcome;
  // Other lines become part of the outcome, so the row fails and the failure message shows what
  // was printed.
  for (const std::wstring& line : lines) outcome += L" [" + line + L"]";
  return outcome;
}

struct LaunchCase {
  const char* name;
  std::wstring commandLine;
  std::wstring outcome;
};

// "refused logged" is for text that is not base64 of JSON, plain "refused" for JSON whose members
// or root do not fit. The sha256 rows with a blank or a "g" keep 64 characters, so only the check
// of each digit can refuse them. In the UTF-8 row, the six bytes of two Chinese characters are
// read as three double-byte characters of code page 936. The NUL row gives its length, 9, because
// a string built without it would end at the NUL.
std::vector<LaunchCase> Cases() {
  return {
      {"no argument", L"", L"refused logged"},
      {"argument in double quotes", L"\"" + Arg(kValid) + L"\"", L"refused logged"},
      {"valid", Arg(kValid), kDecoded},
      {"valid without padding", ArgWithoutPadding(kValid), kDecoded},
      {"further words after a blank", Arg(kValid) + L" --silent now", kDecoded},
      {"Chinese path in the ANSI code page",
       Arg("{\"url\":\"http://127.0.0.1/\xD3\xCE\xCF\xB7.zip\","
           "\"path\":\"C:\\\\\xD3\xCE\xCF\xB7\\\\\xBA\xD0\xD7\xD3\"}"),
       L"url=http://127.0.0.1/游戏.zip path=C:\\游戏\\盒子"},
      {"Chinese path sent in UTF-8 arrives altered",
       Arg(u8R"({"url":"http://127.0.0.1/Kivaro.zip","path":"C:\\游戏\\盒子"})"),
       L"url=http://127.0.0.1/Kivaro.zip path=C:\\\x5A13\x544A\x5799\\\x9429\x6391\x74D9"},
      {"Chinese path as JSON escapes",
       Arg(R"({"url":"http://127.0.0.1/Kivaro.zip","path":"C:\\\u6E38\u620F"})"),
       L"url=http://127.0.0.1/Kivaro.zip path=C:\\游戏"},
      {"path missing", Arg(R"({"url":"http://127.0.0.1/Kivaro.zip"})"), L"refused"},
      {"url missing", Arg(R"({"path":"C:\\Kivaro"})"), L"refused"},
      {"path is a number", Arg(R"({"url":"http://127.0.0.1/Kivaro.zip","path":7})"), L"refused"},
      {"url is null", Arg(R"({"url":null,"path":"C:\\Kivaro"})"), L"refused"},
      {"member names are case-sensitive",
       Arg(R"({"URL":"http://127.0.0.1/Kivaro.zip","Path":"C:\\Kivaro"})"), L"refused"},
      {"extra members are ignored",
       Arg(R"({"version":3,"url":"http://127.0.0.1/Kivaro.zip","x":[1,{}],"path":"C:\\Kivaro"})"),
       kDecoded},
      {"comments are accepted",
       Arg("{/* from the client */ \"url\":\"http://127.0.0.1/Kivaro.zip\", // the package\n"
           "\"path\":\"C:\\\\Kivaro\"}"),
       kDecoded},
      {"empty url is accepted", Arg(R"({"url":"","path":"C:\\Kivaro"})"), L"url= path=C:\\Kivaro"},
      {"text ends at its first NUL", Arg(kValid + std::string("\0{garbage", 9)), kDecoded},
      {"array at the root", Arg(R"(["url","path"])"), L"refused"},
      {"number at the root", Arg("42"), L"refused"},
      {"string at the root", Arg(R"("url")"), L"refused"},
      {"null at the root", Arg("null"), L"refused"},
      {"not JSON", Arg("hello"), L"refused logged"},
      {"JSON cut short", Arg(R"({"url":"http://127.0.0.1/Kivaro.zip",)"), L"refused logged"},
      {"nesting past the reader's limit", Arg(std::string(2000, '[')), L"refused logged"},
      {"sha256 in lower case", Arg(WithSha256("\"" + kDigest + "\"")),
       kDecoded + L" sha256=" + kDigestW},
      {"sha256 in upper case is kept lower-cased",
       Arg(WithSha256("\"00112233445566778899AABBCCDDEEFF00112233445566778899AaBbCcDdEeFf\"")),
       kDecoded + L" sha256=" + kDigestW},
      {"sha256 of 63 digits", Arg(WithSha256("\"" + kDigest.substr(1) + "\"")), L"refused"},
      {"sha256 of 65 digits", Arg(WithSha256("\"" + kDigest + "0\"")), L"refused"},
      {"sha256 with a non-hex digit", Arg(WithSha256("\"" + kDigest.substr(1) + "g\"")),
       L"refused"},
      {"sha256 with a blank", Arg(WithSha256("\" " + kDigest.substr(1) + "\"")), L"refused"},
      {"sha256 empty", Arg(WithSha256("\"\"")), L"refused"},
      {"sha256 as a number", Arg(WithSha256("1234")), L"refused"},
      {"sha256 as null", Arg(WithSha256("null")), L"refused"},
      {"sha256 as an array", Arg(WithSha256("[\"" + kDigest + "\"]")), L"refused"},
      {"delta",
       Arg(WithDelta(R"({"url":"http://127.0.0.1/\u589e\u91cf.zip","sha256":")" + kDigest + "\"}")),
       kDecoded + L" delta=http://127.0.0.1/增量.zip " + kDigestW},
      {"delta's sha256 in upper case is kept lower-cased",
       Arg(WithDelta(
           R"({"url":"d","sha256":"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"})")),
       kDecoded + L" delta=d " + kDigestW},
      {"delta without its sha256", Arg(WithDelta(R"({"url":"http://127.0.0.1/d.zip"})")),
       L"refused"},
      {"delta without its url", Arg(WithDelta("{\"sha256\":\"" + kDigest + "\"}")), L"refused"},
      {"delta with a short sha256",
       Arg(WithDelta("{\"url\":\"d\",\"sha256\":\"" + kDigest.substr(1) + "\"}")), L"refused"},
      {"delta as a string", Arg(WithDelta("\"http://127.0.0.1/d.zip\"")), L"refused"},
      {"delta as null", Arg(WithDelta("null")), L"refused"},
  };
}

TEST(DecodeLaunchParameter, Table) {
  // Under another code page the GBK bytes would decode to other characters and rows would fail for
  // no fault of the decoder, so the test stops here.
  ASSERT_EQ(GetACP(), 936u) << "the Chinese cases are written for code page 936";
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.commandLine), c.outcome);
  }
}

TEST(DecodeLaunchParameter, NullCommandLineIsNoArgument) {
  DebugPrintTrap trap;
  LaunchParameters out{"old url", "old path", "", "", ""};
  EXPECT_FALSE(DecodeLaunchParameter(nullptr, out));
  EXPECT_EQ(out.url, "old url");
  // Null is reported like the empty command line, with a length of 0.
  EXPECT_EQ(trap.Take(), std::vector<std::wstring>{NotReadable(0)});
}

}  // namespace
