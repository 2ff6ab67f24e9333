// The real updater started with every launch parameter a client could get wrong: none, quoted,
// not base64, not JSON, not an object, members missing or of the wrong type, a package digest
// that does not match, sources it cannot use. An argument it cannot read opens the window with
// no update; one it can read but not use ends in the failure message.
#include <gtest/gtest.h>

#include <cwctype>

#include "base/TextEncoding.h"
#include "tests/fault/FaultCase.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

std::wstring ReferenceDigest() {
  const std::string hex = Sha256Hex(ReferencePackage());
  return std::wstring(hex.begin(), hex.end());
}

// The JSON members the client sends, written out by hand.
std::wstring Members(const std::wstring& url, const std::wstring& path) {
  return L"{\"url\":" + url + L",\"path\":" + path + L"}";
}

// A "path" that names no client directory: the package, one file called `leaf`, must land
// nowhere, least of all in the current directory, the root of the current drive or the system's
// own folders. The window opens as without a launch parameter, and nothing is downloaded.
void NoInstallDirectory(Scene& s, const std::wstring& path, const std::wstring& leaf) {
  s.path = path;
  zipfixture::ZipBuilder zip;
  zip.Add(WideToAnsiString(leaf), "escaped\r\n");
  s.url = s.Serve(zip.Bytes());
  s.sentinels.insert(leaf);
}

const FaultCase kLaunchCases[] = {
    {"NoArgument", [](Scene& s) { s.argument = L""; }, Outcome::kIdle},
    {"ArgumentInQuotes", [](Scene& s) { s.argument = L"\"" + LaunchArgument(s.Json()) + L"\""; },
     Outcome::kIdle},
    {"NotBase64", [](Scene& s) { s.argument = L"%%%no-base64%%%"; }, Outcome::kIdle},
    {"Base64OfBinaryBytes",
     [](Scene& s) { s.argument = Base64(std::string("\x01\xFF\xFE\x80{\x00}", 7)); },
     Outcome::kIdle},
    {"JsonWithoutBase64", [](Scene& s) { s.argument = s.Json(); }, Outcome::kIdle},
    {"JsonArray", [](Scene& s) { s.argument = LaunchArgument(L"[" + s.Json() + L"]"); },
     Outcome::kIdle},
    {"JsonString", [](Scene& s) { s.argument = LaunchArgument(JsonString(s.url)); },
     Outcome::kIdle},
    {"JsonNumber", [](Scene& s) { s.argument = LaunchArgument(L"42"); }, Outcome::kIdle},
    {"JsonNull", [](Scene& s) { s.argument = LaunchArgument(L"null"); }, Outcome::kIdle},
    {"JsonCutOff",
     [](Scene& s) {
       const std::wstring json = s.Json();
       s.argument = LaunchArgument(json.substr(0, json.size() / 2));
     },
     Outcome::kIdle},
    {"NoUrl",
     [](Scene& s) { s.argument = LaunchArgument(L"{\"path\":" + JsonString(s.installDir) + L"}"); },
     Outcome::kIdle},
    {"NoPath",
     [](Scene& s) { s.argument = LaunchArgument(L"{\"url\":" + JsonString(s.url) + L"}"); },
     Outcome::kIdle},
    {"UrlNotAString",
     [](Scene& s) { s.argument = LaunchArgument(Members(L"42", JsonString(s.installDir))); },
     Outcome::kIdle},
    {"UrlNull",
     [](Scene& s) { s.argument = LaunchArgument(Members(L"null", JsonString(s.installDir))); },
     Outcome::kIdle},
    {"PathNotAString",
     [](Scene& s) {
       s.argument =
           LaunchArgument(Members(JsonString(s.url), L"[" + JsonString(s.installDir) + L"]"));
     },
     Outcome::kIdle},
    {"PathAnObject",
     [](Scene& s) { s.argument = LaunchArgument(Members(JsonString(s.url), L"{\"dir\":true}")); },
     Outcome::kIdle},
    {"MemberNamesInCapitals",
     [](Scene& s) {
       s.argument = LaunchArgument(L"{\"URL\":" + JsonString(s.url) + L",\"PATH\":" +
                                   JsonString(s.installDir) + L"}");
     },
     Outcome::kIdle},
    {"DigestThatDoesNotMatch", [](Scene& s) { s.sha256 = std::wstring(64, L'0'); },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"DigestThatMatchesInCapitals", [](Scene& s) { s.sha256 = Upper(ReferenceDigest()); },
     Outcome::kFinished},
    {"DigestTooShort", [](Scene& s) { s.sha256 = ReferenceDigest().substr(1); }, Outcome::kIdle},
    {"DigestNotHexadecimal", [](Scene& s) { s.sha256 = std::wstring(64, L'g'); }, Outcome::kIdle},
    {"DigestNotAString",
     [](Scene& s) {
       const std::wstring json = s.Json();
       s.argument = LaunchArgument(json.substr(0, json.size() - 1) + L",\"sha256\":42}");
     },
     Outcome::kIdle},
    {"ExtraMembersAndAComment",
     [](Scene& s) {
       s.argument = LaunchArgument(L"{/* from the client */ \"version\":\"1.1\",\"url\":" +
                                   JsonString(s.url) + L",\"force\":true,\"path\":" +
                                   JsonString(s.installDir) + L"}");
     },
     Outcome::kFinished},
    {"MoreWordsAfterTheArgument",
     [](Scene& s) { s.argument = LaunchArgument(s.Json()) + L" --silent \"C:\\other\""; },
     Outcome::kFinished},
    {"UrlOfOneCharacter", [](Scene& s) { s.url = L"x"; }, Outcome::kFailure,
     FailureCause::kBadSource},
    {"UrlWithoutHttp", [](Scene& s) { s.url = L"ftp://127.0.0.1/Kivaro-1.1.zip"; },
     Outcome::kFailure, FailureCause::kBadSource},
    {"UrlWithHttpInCapitals", [](Scene& s) { s.url = L"HTTP" + s.url.substr(4); },
     Outcome::kFailure, FailureCause::kBadSource},
    {"UrlThatIsNoAddress", [](Scene& s) { s.url = L"http"; }, Outcome::kFailure,
     FailureCause::kDownload},
    {"UrlOnAPortNobodyListensOn", [](Scene& s) { s.url = L"http://127.0.0.1:1/Kivaro-1.1.zip"; },
     Outcome::kFailure, FailureCause::kDownload},
    // "游戏" in the path: the client encodes the JSON in the machine's code page (936).
    {"ChinesePath",
     [](Scene& s) {
       s.installDir = s.box.Path(L"install\\\u6e38\u620f\\Kivaro");
       s.ExpectUpdated();
     },
     Outcome::kFinished},
    {"PathWithAClosingBackslash", [](Scene& s) { s.path = s.installDir + L"\\"; },
     Outcome::kFinished},
    {"EmptyPath", [](Scene& s) { NoInstallDirectory(s, L"", L"escape-empty-path.txt"); },
     Outcome::kIdle},
    {"RelativePath",
     [](Scene& s) { NoInstallDirectory(s, L"Kivaro", L"escape-relative-path.txt"); },
     Outcome::kIdle},
    {"RootOfTheCurrentDrive",
     [](Scene& s) { NoInstallDirectory(s, L"\\", L"escape-current-root.txt"); }, Outcome::kIdle},
    {"DriveRoot", [](Scene& s) { NoInstallDirectory(s, L"C:\\", L"escape-drive-root.txt"); },
     Outcome::kIdle},
    {"SystemDirectory",
     [](Scene& s) { NoInstallDirectory(s, L"C:\\windows\\system32", L"escape-system32.txt"); },
     Outcome::kIdle},
    {"DriveRelativePath",
     [](Scene& s) { NoInstallDirectory(s, L"C:Kivaro", L"escape-drive-relative.txt"); },
     Outcome::kIdle},
    {"UncPath",
     [](Scene& s) { NoInstallDirectory(s, L"\\\\127.0.0.1\\c$\\Kivaro", L"escape-unc.txt"); },
     Outcome::kIdle},
    {"DevicePath",
     [](Scene& s) { NoInstallDirectory(s, L"\\\\?\\" + s.installDir, L"escape-device.txt"); },
     Outcome::kIdle},
    {"ClimbingPath",
     [](Scene& s) {
       NoInstallDirectory(s, s.installDir + L"\\..\\..\\updater", L"escape-climbing.txt");
     },
     Outcome::kIdle},
    // A real directory of the machine, but not the client's: its program is not there.
    {"DirectoryWithoutTheClient",
     [](Scene& s) {
       s.oldFiles.erase(L"Kivaro.exe");
       NoInstallDirectory(s, s.installDir, L"escape-not-client.txt");
     },
     Outcome::kIdle},
};

class LaunchFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(LaunchFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Launch, LaunchFaults, testing::ValuesIn(kLaunchCases));

}  // namespace
}  // namespace fault
