// Stands in for the update window when the updater's own entry point (app/WinMain.cpp) is built
// for the test of a window that cannot be created: Create always fails, and the destructor
// leaves "<program>.deleted" beside the program, so the test sees that the run shut down.
#pragma once

#include <windows.h>

#include <string>

class CMainWnd {
 public:
  ~CMainWnd() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    HANDLE mark = CreateFileW((std::wstring(path) + L".deleted").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  }
  void ReadLaunchParameter(const wchar_t*) {}
  HWND Create(HWND, const wchar_t*, DWORD, DWORD, int, int, int, int) { return nullptr; }
  void SetResizable(bool) {}
  void CenterWindow() {}
};
