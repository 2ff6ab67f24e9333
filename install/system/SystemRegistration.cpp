/*
 * Registers an installed client with Windows: one call fills the product's key in the list of
 * installed programs and then saves a shortcut to uninstall.exe, another adds a start-up value.
 * Both widen their narrow arguments first and pass the program's path through one quoting helper.
 * No state is kept between calls.
 */
#include "install/system/SystemRegistration.h"

#include <windows.h>
#include <shlobj.h>

#include "base/ResourceText.h"
#include "base/TextEncoding.h"
#include "install/system/Registry.h"
#include "install/system/Shortcut.h"

namespace {

const wchar_t kUninstallRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

std::wstring CommandLineForPath(const std::wstring& path) {
  // A path with quotes already round it would get a second pair, so callers pass it bare.
  if (path.find_first_of(L" \t") == std::wstring::npos) return path;
  return L"\"" + path + L"\"";
}

void WriteUninstallEntry(const std::string& productName, const std::string& companyName,
                         const std::string& fileVersion, const std::string& installDir,
                         const std::string& clientExeName) {
  const std::wstring product = AnsiToWideString(productName);
  const std::wstring dir = AnsiToWideString(installDir);
  const std::wstring uninstaller = dir + L"\\uninstall.exe";
  const std::wstring key = kUninstallRoot + product;

  RegCreateKeyLM(key);
  RegSetStringLM(key, L"DisplayName", product);
  RegSetStringLM(key, L"UninstallString", CommandLineForPath(uninstaller));
  // An icon location, not a command line, so it stays unquoted even with blanks.
  RegSetStringLM(key, L"DisplayIcon", dir + L"\\" + AnsiToWideString(clientExeName));
  RegSetStringLM(key, L"Publisher", AnsiToWideString(companyName));
  RegSetStringLM(key, L"DisplayVersion", AnsiToWideString(fileVersion));

  wchar_t programs[MAX_PATH] = {};
  // CSIDL_PROGRAMS is the current user's Programs folder; FALSE means it is not created.
  SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAMS, FALSE);
  const std::wstring folder = std::wstring(programs) + L"\\" + product;
  const std::wstring title = ResourceText(IDS_UNINSTALL_PREFIX) + product;
  // The bare path goes in: only a target that opens with a quote is split.
  CreateShortcut(uninstaller.c_str(), folder.c_str(), title.c_str(), dir.c_str(), title.c_str());
}

void SetAutoRun(const std::string& exePath, const std::string& valueName) {
  RegSetStringLM(kRunKey, AnsiToWideString(valueName),
                 CommandLineForPath(AnsiToWideString(exePath)));
}
