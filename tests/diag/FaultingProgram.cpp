// A program that faults on purpose, carrying the crash filter the way the updater does (by
// linking updater_diag). The one argument says where the fault happens:
//   main         a write through a null pointer on the main thread
//   thread       the same on a second thread, the main thread waiting for it
//   two          two threads released together, both writing through a null pointer
//   static       in a static initialiser of default priority
//   exit         in a static destructor, after the entry point has returned
//   impersonate  on the main thread while it impersonates itself (it then has its own token)
//   preloaded    on the main thread, after loading the system's DBGHELP.DLL by its full path
//   none         no fault at all
// Each faulting thread first prints "fault <thread id>" on stdout. Without a fault, or when the
// fault is not caught, the exit code is 3, never 0.
#include <windows.h>
#include <process.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

const wchar_t* Mode() {
  static wchar_t mode[32];
  if (!mode[0]) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args && count > 1) lstrcpynW(mode, args[1], 32);
    LocalFree(args);
  }
  return mode;
}

bool ModeIs(const wchar_t* mode) { return wcscmp(Mode(), mode) == 0; }

__attribute__((noinline)) void Fault() {
  char line[32];
  int length = snprintf(line, sizeof(line), "fault %lu\n", GetCurrentThreadId());
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, length, &written, nullptr);
  // Volatile both ways: the compiler may neither know the address nor drop the write.
  volatile int* volatile target = nullptr;
  *target = 1;
}

unsigned __stdcall FaultOnThread(void* release) {
  if (release) WaitForSingleObject(release, INFINITE);
  Fault();
  return 0;
}

struct FaultDuringStartAndExit {
  FaultDuringStartAndExit() {
    if (ModeIs(L"static")) Fault();
  }
  ~FaultDuringStartAndExit() {
    if (ModeIs(L"exit")) Fault();
  }
};

FaultDuringStartAndExit g_faultDuringStartAndExit;

HANDLE StartThread(HANDLE release) {
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, FaultOnThread, release, 0, nullptr));
}

}  // namespace

int main() {
  if (ModeIs(L"main")) {
    Fault();
  } else if (ModeIs(L"impersonate")) {
    if (ImpersonateSelf(SecurityImpersonation)) Fault();
  } else if (ModeIs(L"preloaded")) {
    wchar_t path[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(path, MAX_PATH - 16);
    if (length && LoadLibraryW(lstrcatW(path, L"\\DBGHELP.DLL"))) Fault();
  } else if (ModeIs(L"thread")) {
    HANDLE thread = StartThread(nullptr);
    WaitForSingleObject(thread, INFINITE);
  } else if (ModeIs(L"two")) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[] = {StartThread(release), StartThread(release)};
    SetEvent(release);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  }
  return 3;
}
