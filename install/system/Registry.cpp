/*
 * Creates, checks and writes keys under HKEY_LOCAL_MACHINE, with each open or create passing its
 * access mask through WithView so that all work in the same registry view. RegSetStringLM builds
 * on the other two: it makes the key if needed, then opens it again for writing.
 */
#include "install/system/Registry.h"

#include <windows.h>

#include "base/UniqueHandle.h"

namespace {

REGSAM WithView(REGSAM access) { return IsWow64() ? (access | KEY_WOW64_64KEY) : access; }

}  // namespace

bool IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Looked up once; every thread that races here stores the same address.
  static const IsWow64ProcessFn isWow64Process = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64Process != nullptr && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool RegCreateKeyLM(const std::wstring& path) {
  HKEY key = nullptr;
  LONG status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      WithView(KEY_ALL_ACCESS), nullptr, &key, nullptr);
  // Closes the key on return; only its existence matters to the caller.
  UniqueRegKey owner(key);
  return status == ERROR_SUCCESS;
}

bool RegKeyExistsLM(const std::wstring& path) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WithView(KEY_ALL_ACCESS), &key);
  UniqueRegKey owner(key);
  return status == ERROR_SUCCESS;
}

bool RegSetStringLM(const std::wstring& path, const std::wstring& valueName,
                    const std::wstring& data) {
  // The result of the creation is not needed: if it failed, the open below fails too and gives
  // false.
  if (!RegKeyExistsLM(path)) RegCreateKeyLM(path);
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WithView(KEY_WRITE), &raw) !=
      ERROR_SUCCESS) {
    return false;
  }
  UniqueRegKey key(raw);
  // The size is in bytes and counts the NUL: "abc" gives (3 + 1) * 2 = 8.
  const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  const bool stored =
      RegSetValueExW(key.get(), valueName.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(data.c_str()), bytes) == ERROR_SUCCESS;
  // Forces the value to disk before returning; the flush does not affect the result.
  if (stored) RegFlushKey(key.get());
  return stored;
}
