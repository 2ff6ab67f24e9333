// System registration against the prefix's real registry and shell.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TextEncoding.h"
#include "install/system/Registry.h"
#include "install/system/Shortcut.h"
#include "install/system/SystemRegistration.h"
#include "tests/support/TestFiles.h"

namespace {

// The trailing backslash lets a product name be appended directly as a subkey. The Run path has
// none, because there the product is a value name inside the key.
const wchar_t kUninstallRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Holds the data as raw bytes, so a comparison also covers the length and the terminating NUL.
struct RegValue {
  bool found = false;
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// The caller names the registry view, so a 32-bit test can look into either one without being
// redirected. A missing key, a missing value and a failed read all come back as found == false.
RegValue ReadValue(REGSAM view, const std::wstring& key, const std::wstring& name) {
  RegValue value;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) {
    return value;
  }
  DWORD size = 0;
  // The first query has no buffer and only learns the size in bytes; the second fills the resized
  // vector. For the text 1.0 that is 8 bytes: three characters and the NUL, two bytes each.
  if (RegQueryValueExW(h, name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.found = RegQueryValueExW(h, name.c_str(), nullptr, &value.type, value.bytes.data(),
                                   &size) == ERROR_SUCCESS;
  }
  RegCloseKey(h);
  return value;
}

bool KeyExists(REGSAM view, const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(h);
  return true;
}

// Removes the key together with its values, but Windows refuses if it still has subkeys. The
// result is ignored, so cleanup of an absent key does not fail a test.
void DeleteKey64(const std::wstring& key) {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
}

// The exact bytes of a REG_SZ holding `text`, terminating NUL included.
std::vector<BYTE> SzBytes(const std::wstring& text) {
  // c_str() guarantees a NUL after the last character, so reading size() + 1 characters stays
  // within the string.
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(wchar_t));
}

// FALSE asks the shell not to create the folder. The zeroed buffer makes a failed lookup return an
// empty string.
std::wstring SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
  return path;
}

// loaded starts as E_FAIL, so a link object that could not be created counts as a link that could
// not be loaded.
struct LinkInfo {
  HRESULT loaded = E_FAIL;
  std::wstring path, arguments, workDir, description;
  int showCmd = 0;
};

// Loads the .lnk through IPersistFile and then reads the fields from the same object's
// IShellLinkW. Callers must check loaded first: after a failure the strings are just empty.
LinkInfo ReadLink(const std::wstring& file) {
  LinkInfo info;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      info.loaded = persist->Load(file.c_str(), STGM_READ);
      persist->Release();
    }
    if (SUCCEEDED(info.loaded)) {
      wchar_t buffer[1024] = {};
      // SLGP_RAWPATH returns the path as stored, without expanding environment variables.
      link->GetPath(buffer, 1024, nullptr, SLGP_RAWPATH);
      info.path = buffer;
      // Cleared before each getter, so one that fails yields an empty string and not the text of
      // the field before it.
      buffer[0] = 0;
      link->GetArguments(buffer, 1024);
      info.arguments = buffer;
      buffer[0] = 0;
      link->GetWorkingDirectory(buffer, 1024);
      info.workDir = buffer;
      buffer[0] = 0;
      link->GetDescription(buffer, 1024);
      info.description = buffer;
      link->GetShowCmd(&info.showCmd);
    }
    link->Release();
  }
  // COM is closed only after both interfaces have been released, since they must not be used or
  // released afterwards.
  CoUninitialize();
  return info;
}

// What IShellLinkW itself keeps as the path when it is handed `path` unchanged.
std::wstring PathKeptFor(const std::wstring& path) {
  std::wstring kept;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    wchar_t buffer[1024] = {};
    // Nothing is saved to disk. Setting and reading back on one object gives the shell's own form
    // of the path, so the expectation follows the shell that runs the test.
    link->SetPath(path.c_str());
    link->GetPath(buffer, 1024, nullptr, SLGP_RAWPATH);
    kept = buffer;
    link->Release();
  }
  CoUninitialize();
  return kept;
}

TEST(Registry, ThirtyTwoBitUpdaterOnSixtyFourBitWindowsWritesTheSixtyFourBitView) {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  // Only a 32-bit process on 64-bit Windows has its HKLM\Software access redirected. Anywhere else
  // the checks on the two views would prove nothing, so the test stops here.
  ASSERT_TRUE(wow64) << "the test prefix is a 64-bit one, like the players' Windows";
  EXPECT_TRUE(IsWow64());

  // The unique name keeps keys left by an earlier run from failing the check that the key is
  // absent.
  const std::wstring key = std::wstring(L"Software\\KivaroTest\\") + testfiles::UniqueName(L"View");
  ASSERT_FALSE(RegKeyExistsLM(key));
  // Setting a value under a missing key creates the key first.
  ASSERT_TRUE(RegSetStringLM(key, L"Name", L"\u76d2\u5b50 box"));
  EXPECT_TRUE(RegKeyExistsLM(key));

  // Reads back through this file's own helper with an explicit view, so a mistake shared by the
  // Registry functions cannot hide itself. The two Chinese characters would show a loss in a
  // narrow conversion.
  RegValue value = ReadValue(KEY_WOW64_64KEY, key, L"Name");
  ASSERT_TRUE(value.found);
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value.bytes, SzBytes(L"\u76d2\u5b50 box"));
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY, key)) << "nothing under WOW6432Node";

  // The child goes first because a key with subkeys cannot be deleted. For the same reason the
  // shared parent stays if another child is still under it.
  DeleteKey64(key);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KivaroTest", KEY_WOW64_64KEY, 0);
}

// The second create meets an existing key and must still report success. DeleteKey64 reaches only
// the 64-bit view, so the last check also fails if the functions worked in the 32-bit one.
TEST(Registry, CreateKeyAnswersForExistingAndNewKeys) {
  const std::wstring key = std::wstring(L"Software\\") + testfiles::UniqueName(L"KivaroCreate");
  EXPECT_TRUE(RegCreateKeyLM(key));
  EXPECT_TRUE(RegCreateKeyLM(key));
  EXPECT_TRUE(RegKeyExistsLM(key));
  DeleteKey64(key);
  EXPECT_FALSE(RegKeyExistsLM(key));
}

TEST(SystemRegistration, UninstallEntryWritesFiveValuesInTheSixtyFourBitView) {
  const std::wstring product = testfiles::UniqueName(L"KivaroUninstall");
  const std::string productAnsi = WideToAnsiString(product);
  const std::wstring key = kUninstallRoot + product;
  const std::wstring folder = SpecialFolder(CSIDL_PROGRAMS) + L"\\" + product;
  // The folder has to exist before the call, because WriteUninstallEntry does not create it and
  // the shortcut checked below is saved there.
  CreateDirectoryW(folder.c_str(), nullptr);

  WriteUninstallEntry(productAnsi, "Kivaro Games", "1.2.3.4", "C:\\Games\\Kivaro", "Kivaro.exe");

  struct Expected {
    const wchar_t* name;
    std::wstring data;
  };
  // The uninstaller and icon paths are built from the install folder, the latter with the
  // program's file name. This folder has no blank, so the command line is expected without quotes.
  const Expected kValues[] = {
      {L"DisplayName", product},
      {L"UninstallString", L"C:\\Games\\Kivaro\\uninstall.exe"},
      {L"DisplayIcon", L"C:\\Games\\Kivaro\\Kivaro.exe"},
      {L"Publisher", L"Kivaro Games"},
      {L"DisplayVersion", L"1.2.3.4"},
  };
  for (const auto& v : kValues) {
    SCOPED_TRACE(v.name);
    RegValue value = ReadValue(KEY_WOW64_64KEY, key, v.name);
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.bytes, SzBytes(v.data));
  }
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY, key));

  // The uninstall shortcut lands in the product's Programs subfolder.
  const std::wstring title = L"\u5378\u8f7d" + product;
  LinkInfo link = ReadLink(folder + L"\\" + title + L".lnk");
  ASSERT_TRUE(SUCCEEDED(link.loaded));
  EXPECT_EQ(link.path, L"C:\\Games\\Kivaro\\uninstall.exe");
  EXPECT_EQ(link.arguments, L"");
  EXPECT_EQ(link.workDir, L"C:\\Games\\Kivaro");
  EXPECT_EQ(link.description, title);
  EXPECT_EQ(link.showCmd, SW_SHOWNORMAL);

  // The link is deleted before its folder because RemoveDirectoryW removes only an empty
  // directory.
  DeleteFileW((folder + L"\\" + title + L".lnk").c_str());
  RemoveDirectoryW(folder.c_str());
  DeleteKey64(key);
}

// The folder is deliberately not made, so the shortcut has nowhere to go. The registry values must
// be written all the same.
TEST(SystemRegistration, UninstallKeyIsWrittenWhenItsShortcutFolderIsMissing) {
  const std::wstring product = testfiles::UniqueName(L"KivaroNoFolder");
  const std::wstring key = kUninstallRoot + product;
  const std::wstring folder = SpecialFolder(CSIDL_PROGRAMS) + L"\\" + product;

  WriteUninstallEntry(WideToAnsiString(product), "Kivaro Games", "1.0", "C:\\Kivaro", "Kivaro.exe");

  EXPECT_TRUE(ReadValue(KEY_WOW64_64KEY, key, L"DisplayVersion").found);
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the folder is not created";
  DeleteKey64(key);
}

// Without quotes, Windows could read C:\Program as the program and the rest as arguments. The
// quotes therefore belong to UninstallString and the Run value, but not to DisplayIcon.
TEST(SystemRegistration, CommandLinesWithBlanksAreQuoted) {
  const std::wstring product = testfiles::UniqueName(L"KivaroBlank");
  const std::wstring key = kUninstallRoot + product;
  WriteUninstallEntry(WideToAnsiString(product), "Kivaro Games", "1.0", "C:\\Program Files\\Kivaro",
                      "Kivaro.exe");
  SetAutoRun("C:\\Program Files\\Kivaro\\Kivaro.exe", WideToAnsiString(product));

  EXPECT_EQ(ReadValue(KEY_WOW64_64KEY, key, L"UninstallString").bytes,
            SzBytes(L"\"C:\\Program Files\\Kivaro\\uninstall.exe\""));
  EXPECT_EQ(ReadValue(KEY_WOW64_64KEY, key, L"DisplayIcon").bytes,
            SzBytes(L"C:\\Program Files\\Kivaro\\Kivaro.exe"))
      << "an icon location is a path, not a command line";
  EXPECT_EQ(ReadValue(KEY_WOW64_64KEY, kRunKey, product).bytes,
            SzBytes(L"\"C:\\Program Files\\Kivaro\\Kivaro.exe\""));

  DeleteKey64(key);
  HKEY run = nullptr;
  // The Run key is shared with other programs, so only this product's value is removed and the key
  // itself stays.
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &run);
  RegDeleteValueW(run, product.c_str());
  RegCloseKey(run);
}

TEST(SystemRegistration, AutoRunWritesTheClientPathUnderRun) {
  const std::wstring product = testfiles::UniqueName(L"KivaroRun");
  SetAutoRun("C:\\Kivaro\\Kivaro.exe", WideToAnsiString(product));

  RegValue value = ReadValue(KEY_WOW64_64KEY, kRunKey, product);
  ASSERT_TRUE(value.found);
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value.bytes, SzBytes(L"C:\\Kivaro\\Kivaro.exe"));
  EXPECT_FALSE(ReadValue(KEY_WOW64_32KEY, kRunKey, product).found) << "nothing under WOW6432Node";

  HKEY run = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &run);
  RegDeleteValueW(run, product.c_str());
  RegCloseKey(run);
}

// Covers how CreateShortcut takes its target apart: a leading quoted part becomes the path without
// its quotes, and what follows the blank becomes the arguments. For example,
// "C:\Kivaro\Kivaro.exe" -silent -x gives the bare path and -silent -x.
TEST(Shortcut, TargetsAreSplitIntoPathAndArguments) {
  const testfiles::TempFolder links(L"links");
  const std::wstring& folder = links.path();

  struct Case {
    const char* name;
    const wchar_t* target;
    std::wstring path;
    std::wstring arguments;
  };
  const Case kCases[] = {
      {"quoted path, blank, arguments", L"\"C:\\Kivaro\\Kivaro.exe\" -silent -x",
       L"C:\\Kivaro\\Kivaro.exe", L"-silent -x"},
      {"unquoted path", L"C:\\Kivaro\\Kivaro.exe", L"C:\\Kivaro\\Kivaro.exe", L""},
      // One quote: the whole text is the path, kept as the shell link keeps such a path.
      {"single double quote", L"\"C:\\Kivaro\\Kivaro.exe -silent",
       PathKeptFor(L"\"C:\\Kivaro\\Kivaro.exe -silent"), L""},
      {"quoted path alone", L"\"C:\\Kivaro\\Kivaro.exe\"", L"C:\\Kivaro\\Kivaro.exe", L""},
  };
  // Gives each case its own file, link0 to link3, so no case can read a link written by another.
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = L"link" + std::to_wstring(n++);
    // Zero means success; the refusals in the next test return an error code instead.
    ASSERT_EQ(CreateShortcut(c.target, folder.c_str(), name.c_str(), L"C:\\Kivaro", L"Kivaro"), 0u);
    LinkInfo link = ReadLink(folder + L"\\" + name + L".lnk");
    ASSERT_TRUE(SUCCEEDED(link.loaded));
    EXPECT_EQ(link.path, c.path);
    EXPECT_EQ(link.arguments, c.arguments);
    EXPECT_EQ(link.workDir, L"C:\\Kivaro");
    EXPECT_EQ(link.description, L"Kivaro");
    EXPECT_EQ(link.showCmd, SW_SHOWNORMAL);
    DeleteFileW((folder + L"\\" + name + L".lnk").c_str());
  }

  // A null target points the link at this program.
  ASSERT_EQ(CreateShortcut(nullptr, folder.c_str(), L"self", nullptr, nullptr), 0u);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(ReadLink(folder + L"\\self.lnk").path, self);
  DeleteFileW((folder + L"\\self.lnk").c_str());
}

// 87 is ERROR_INVALID_PARAMETER, returned when the folder or the name is null. A null working
// directory or description is allowed, as the self link above shows.
TEST(Shortcut, NullFolderOrNameIsRefusedAndMissingFolderFailsAtTheSave) {
  EXPECT_EQ(CreateShortcut(L"C:\\a.exe", nullptr, L"x", nullptr, nullptr), 87u);
  EXPECT_EQ(CreateShortcut(L"C:\\a.exe", L"C:\\", nullptr, nullptr, nullptr), 87u);

  const testfiles::TempFolder temp;
  const std::wstring missing = temp.slashed() + L"missing";
  // Any nonzero code will do here, since the failure comes from the save. The attribute check then
  // confirms that the folder was not created on the way.
  EXPECT_NE(CreateShortcut(L"C:\\a.exe", missing.c_str(), L"x", nullptr, nullptr), 0u);
  EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
