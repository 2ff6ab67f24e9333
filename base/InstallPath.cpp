#include "base/InstallPath.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

namespace {

constexpr wchar_t kRefusedCharacters[] = L"<>:\"/|?*";

bool IsDeviceName(const std::wstring& component) {
  // "NUL.txt" is the device as much as "NUL": only the part before the first dot counts.
  std::wstring stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         stem[3] >= L'0' && stem[3] <= L'9';
}

bool IsPlainComponent(const std::wstring& component) {
  if (component.empty()) return false;
  // Windows drops closing dots and blanks: "..", "..." and "system32." would all name another
  // directory than they seem to.
  if (component.back() == L'.' || component.back() == L' ') return false;
  for (wchar_t c : component) {
    if (c < 32 || std::wcschr(kRefusedCharacters, c) != nullptr) return false;
  }
  return !IsDeviceName(component);
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsFullyQualifiedLocalPath(const std::wstring& path) {
  if (path.size() < 4 || path.size() >= MAX_PATH) return false;
  const wchar_t drive = path[0];
  if (!((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z'))) return false;
  if (path[1] != L':' || path[2] != L'\\') return false;
  std::wstring rest = path.substr(3);
  if (rest.back() == L'\\') rest.pop_back();
  if (rest.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = rest.find(L'\\', start);
    if (!IsPlainComponent(rest.substr(start, slash - start))) return false;
    if (slash == std::wstring::npos) return true;
    start = slash + 1;
  }
}

bool HoldsClient(const std::wstring& path, const std::wstring& clientExe,
                 const std::wstring& reservedFolder) {
  if (!IsFullyQualifiedLocalPath(path)) return false;
  // A mapped network drive is a UNC path under another name.
  const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) == DRIVE_REMOTE) return false;
  std::wstring directory = path;
  if (directory.back() != L'\\') directory += L'\\';
  if (!clientExe.empty() && IsFile(directory + clientExe)) return true;
  return !reservedFolder.empty() && IsDirectory(directory + reservedFolder);
}
