#include "tests/support/PlantedDlls.h"

#include <windows.h>

#include "base/UniqueHandle.h"
#include "tests/support/TestFiles.h"

namespace planted {
namespace {

// Every system DLL the updater loads after its start, delay-loaded or explicitly, but two that
// Wine's own DLLs resolve from the program's folder whatever the program does (Windows' do not):
// version.dll, which Wine's user32 imports, before any code of the program runs; bcrypt.dll,
// which Wine's crypt32 imports, loaded by Wine's WinHTTP through a load that ignores the
// process's default DLL folders.
const wchar_t* const kPlantedNames[] = {L"dbghelp", L"dwmapi", L"gdiplus", L"winhttp"};

bool PreferNative(const std::wstring& program) {
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  HKEY opened = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &opened, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  UniqueRegKey overrides(opened);
  const wchar_t order[] = L"native,builtin";
  for (const wchar_t* name : kPlantedNames) {
    if (RegSetValueExW(overrides.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                       sizeof order) != ERROR_SUCCESS) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PlantSystemDlls(const std::wstring& folder, const std::wstring& program) {
  const std::wstring marker = testfiles::BinFile(L"test_marker_dll.dll");
  for (const wchar_t* name : kPlantedNames) {
    const std::wstring planted = folder + L"\\" + name + L".dll";
    if (!CopyFileW(marker.c_str(), planted.c_str(), FALSE)) return false;
  }
  return PreferNative(program);
}

std::vector<std::wstring> LoadedPlantedDlls(const std::wstring& folder) {
  std::vector<std::wstring> loaded;
  for (const wchar_t* name : kPlantedNames) {
    const std::wstring mark = folder + L"\\" + name + L".dll.loaded";
    if (GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES) loaded.push_back(name);
  }
  return loaded;
}

}  // namespace planted
