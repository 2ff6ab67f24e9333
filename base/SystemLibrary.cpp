#include "base/SystemLibrary.h"

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

}  // namespace

bool RestrictDllSearchToSystemFolder() {
  // Looked up, not imported: Windows 7 has the call only with KB2533623.
  const auto restrict = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (restrict != nullptr&& restrict(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
  SetDllDirectoryW(L"");
  return false;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // ERROR_INVALID_PARAMETER: a Windows that does not know the flag.
  if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  const std::wstring path = SystemLibraryPath(SystemFolder(), name);
  if (path.empty()) return nullptr;
  // The altered search order starts the DLL's own imports in the system folder too.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::wstring SystemLibraryPath(const std::wstring& systemFolder, const std::wstring& name) {
  if (systemFolder.empty() || name.empty()) return std::wstring();
  std::wstring path = systemFolder + L"\\" + name;
  return path.size() < MAX_PATH ? path : std::wstring();
}
