// The launch parameter's "path": every form a client (or anyone who can start the updater) might
// send, accepted or refused, and the rule that the directory must already be the client's.
#include "base/InstallPath.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestFiles.h"

namespace {

// The test makes none of the folders named in the rows, so a row has to be accepted or refused for
// the form of its text.
struct PathCase {
  const char* name;
  // Null in the one row whose text depends on MAX_PATH; the test builds that path itself.
  const wchar_t* path;
  bool accepted;
};

// An accepted row says only that the form is right: the system directory passes here, and whether
// a folder is the client's is for HoldsClient to answer. Some refused rows are second spellings of
// a plain path. Win32 drops a closing dot or blank from a name, so "system32." would open
// system32, and ".." climbs out of the folder the text seems to name.
const PathCase kPathCases[] = {
    {"program files", L"C:\\Program Files\\Kivaro", true},
    {"one component", L"D:\\Kivaro", true},
    {"lower-case drive", L"c:\\games\\Kivaro", true},
    {"one closing backslash", L"C:\\Program Files\\Kivaro\\", true},
    {"chinese components", L"C:\\\u6e38\u620f\\Kivaro", true},
    {"dots inside a name", L"C:\\Games\\Kivaro.v2\\bin", true},
    {"short name", L"C:\\PROGRA~1\\Kivaro", true},
    {"system directory by syntax", L"C:\\windows\\system32", true},
    {"empty", L"", false},
    {"root of the current drive", L"\\", false},
    {"rooted without a drive", L"\\Program Files\\Kivaro", false},
    {"drive root", L"C:\\", false},
    {"drive alone", L"C:", false},
    {"drive-relative", L"C:Kivaro", false},
    {"relative", L"Kivaro", false},
    {"dot-relative", L".\\Kivaro", false},
    {"parent-relative", L"..\\Kivaro", false},
    {"UNC", L"\\\\server\\share\\Kivaro", false},
    {"UNC of this machine", L"\\\\127.0.0.1\\c$\\Kivaro", false},
    {"win32 file namespace", L"\\\\?\\C:\\Program Files\\Kivaro", false},
    {"device namespace", L"\\\\.\\C:\\Program Files\\Kivaro", false},
    {"device namespace unc", L"\\\\?\\UNC\\server\\share\\Kivaro", false},
    {"dot component", L"C:\\Program Files\\.\\Kivaro", false},
    {"dot-dot component", L"C:\\Program Files\\Kivaro\\..\\..\\windows", false},
    {"closing dot-dot", L"C:\\Program Files\\..", false},
    {"three dots", L"C:\\...\\Kivaro", false},
    {"closing dot", L"C:\\windows\\system32.", false},
    {"closing blank", L"C:\\windows \\system32", false},
    {"empty component", L"C:\\Program Files\\\\Kivaro", false},
    {"two closing backslashes", L"C:\\Program Files\\Kivaro\\\\", false},
    {"forward slashes", L"C:/Program Files/Kivaro", false},
    {"mixed slashes", L"C:\\Program Files/Kivaro", false},
    {"alternate data stream", L"C:\\Program Files\\Kivaro:stream", false},
    {"wildcard", L"C:\\Program Files\\Kiv*", false},
    {"question mark", L"C:\\Program Files\\Kivaro?", false},
    {"control character", L"C:\\Program Files\\Kiv\naro", false},
    {"quote", L"C:\\Program Files\\\"Kivaro\"", false},
    {"device name", L"C:\\Kivaro\\NUL", false},
    {"digit drive", L"1:\\Kivaro", false},
    {"at MAX_PATH", nullptr, false},
};

TEST(InstallPath, Table) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(c.name);
    // For the null row, 3 characters of drive root and 257 of name make 260, which is MAX_PATH
    // itself and leaves no place for the closing NUL in a buffer of that size.
    const std::wstring path =
        c.path != nullptr ? c.path : L"C:\\" + std::wstring(MAX_PATH - 3, L'k');
    EXPECT_EQ(IsFullyQualifiedLocalPath(path), c.accepted);
  }
}

TEST(InstallPath, LongestPathBelowMaxPathIsAccepted) {
  // 3 + 256 = 259 characters, one fewer than the refused row of the table, so the two tests
  // together fix the limit to a single character.
  EXPECT_TRUE(IsFullyQualifiedLocalPath(L"C:\\" + std::wstring(MAX_PATH - 4, L'k')));
}

// What lies in the directory decides, and only the right kind of entry counts.
struct PresenceCase {
  const char* name;
  const wchar_t* file;       // created as a file in the directory, or null
  const wchar_t* directory;  // created as a directory in the directory, or null
  // Empty means that no name is reserved: in the last row the folder is there, but it counts for
  // nothing.
  const wchar_t* reserved;   // the reserved folder's name given to the check
  bool accepted;
};

// Both signs of a client also appear as the wrong kind of entry, Kivaro.exe as a directory and
// .kivaro-swap as a file. A check that looked only for the name would accept those two rows.
const PresenceCase kPresenceCases[] = {
    {"client program", L"Kivaro.exe", nullptr, L"", true},
    {"client program in other case", L"KIVARO.EXE", nullptr, L"", true},
    {"reserved folder of an interrupted update", nullptr, L".kivaro-swap", L".kivaro-swap", true},
    {"empty directory", nullptr, nullptr, L".kivaro-swap", false},
    {"other files only", L"version.txt", nullptr, L".kivaro-swap", false},
    {"client program is a directory", nullptr, L"Kivaro.exe", L"", false},
    {"reserved folder is a file", L".kivaro-swap", nullptr, L".kivaro-swap", false},
    {"reserved folder without a reserved name", nullptr, L".kivaro-swap", L"", false},
};

TEST(InstallPath, DirectoryMustHoldTheClient) {
  for (const auto& c : kPresenceCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that an entry made for one cannot decide the next.
    testfiles::TempFolder dir(L"install-path");
    if (c.file != nullptr) {
      HANDLE file = CreateFileW((dir.path() + L"\\" + c.file).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      // The file was opened with share mode 0. It has to be closed before the check, or opening it
      // for reading there would fail with a sharing violation.
      CloseHandle(file);
    }
    if (c.directory != nullptr) {
      ASSERT_TRUE(CreateDirectoryW((dir.path() + L"\\" + c.directory).c_str(), nullptr));
    }
    EXPECT_EQ(HoldsClient(dir.path(), L"Kivaro.exe", c.reserved), c.accepted);
    // One closing backslash is an accepted form in the path table, so it must not change the
    // answer, in the refused rows either.
    EXPECT_EQ(HoldsClient(dir.path() + L"\\", L"Kivaro.exe", c.reserved), c.accepted)
        << "with a closing backslash";
  }
}

TEST(InstallPath, MissingDirectoryAndBadFormsHoldNoClient) {
  testfiles::TempFolder dir(L"install-path");
  EXPECT_FALSE(HoldsClient(dir.path() + L"\\missing", L"Kivaro.exe", L".kivaro-swap"));
  // A real client directory named through a form the rules refuse is still refused.
  HANDLE file = CreateFileW((dir.path() + L"\\Kivaro.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // The control for the refusals that follow: the same folder is accepted in its plain form, so it
  // is the spelling that refuses them and not a missing program.
  ASSERT_TRUE(HoldsClient(dir.path(), L"Kivaro.exe", L""));
  EXPECT_FALSE(HoldsClient(L"\\\\?\\" + dir.path(), L"Kivaro.exe", L""));
  EXPECT_FALSE(HoldsClient(dir.path() + L"\\.\\", L"Kivaro.exe", L""));
  // Win32 folds "sub\.." away as text before it opens anything. Although no "sub" was made, this
  // path leads to the same folder, and a lookup of Kivaro.exe through it would succeed.
  EXPECT_FALSE(HoldsClient(dir.path() + L"\\sub\\..", L"Kivaro.exe", L""));
}

}  // namespace
