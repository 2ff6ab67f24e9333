// Holds the Wine desktop open for a whole test run. Wine closes a desktop shortly after its last
// program has gone, and the next program to start then starts the desktop again, which keeps
// that program's stdout and stderr: ctest would wait on them as long as the desktop lives.
// scripts/wine-session starts this program first, off ctest's pipes, and ends it with the
// wineserver.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A message-only window is enough to make this process a user of the desktop.
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
