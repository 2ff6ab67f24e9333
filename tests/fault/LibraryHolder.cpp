// Stands in for a program that has one of the client's DLLs loaded while the update runs:
//   LibraryHolder.exe IMAGE MARKER
// maps IMAGE, writes the file MARKER once it is in, and waits until it is ended.
#include <windows.h>

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 3) return 2;
  // Mapped as an image without running its code: the loader holds the file as it holds any DLL.
  if (LoadLibraryExW(args[1], nullptr, DONT_RESOLVE_DLL_REFERENCES) == nullptr) return 1;
  const HANDLE marker = CreateFileW(args[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  Sleep(INFINITE);
  return 0;
}
