#include "base/InstallPath.h"

#include <windows.h>

#include <cwchar>

#include "base/WindowsName.h"

namespace {

constexpr wchar_t kRefusedCharacters[] = L"<>:\"/|?*";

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
