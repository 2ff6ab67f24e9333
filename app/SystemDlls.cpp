// The exe's DLLs: it imports only Known DLLs (and comctl32, which its manifest's activation
// context resolves); every other system DLL is delay-loaded through the hook below, so that
// none can be taken from the program's folder, where anyone who can write there could plant
// one to run elevated before wWinMain.
#include <windows.h>
#include <delayimp.h>

#include "base/SystemLibrary.h"

namespace {

// Loads each delay-loaded DLL from the system folder. A DLL that is not there fails the call
// into it: the helper's own fallback, a plain LoadLibraryA, would search the program's folder.
FARPROC WINAPI LoadDelayedFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  wchar_t name[MAX_PATH] = {};
  for (int i = 0; i + 1 < MAX_PATH && info->szDll[i] != '\0'; ++i) {
    name[i] = static_cast<unsigned char>(info->szDll[i]);
  }
  HMODULE module = LoadSystemLibrary(name);
  if (module == nullptr) {
    ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
  }
  return reinterpret_cast<FARPROC>(module);
}

// Before any initialiser of default priority, and so before anything they might load.
struct RestrictDllSearch {
  RestrictDllSearch() { RestrictDllSearchToSystemFolder(); }
};
RestrictDllSearch g_restrictDllSearch __attribute__((init_priority(101)));

}  // namespace

// Read by the delay-load helper of mingw-w64's runtime.
PfnDliHook __pfnDliNotifyHook2 = LoadDelayedFromSystemFolder;
