// Plays the updater for the process-control tests, where the updater itself must be named in a
// block or be the child of a named process: waits for the test's go, ends the block's
// processes, tells the test it lived through it and ends with exit code 7.
//   process_close_tool.exe BLOCK INSTALLDIR GO_EVENT DONE_EVENT
#include <windows.h>
#include <shellapi.h>

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/system/ProcessControl.h"

namespace {
constexpr int kSurvived = 7;
constexpr DWORD kPatienceMs = 30000;
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 5) return 2;
  const std::string block = WideToAnsiString(args[1]);
  const std::string installDir = WideToAnsiString(args[2]);
  UniqueKernelHandle go(OpenEventW(SYNCHRONIZE, FALSE, args[3]));
  UniqueKernelHandle done(OpenEventW(EVENT_MODIFY_STATE, FALSE, args[4]));
  LocalFree(args);
  if (!go || !done) return 3;
  if (WaitForSingleObject(go.get(), kPatienceMs) != WAIT_OBJECT_0) return 4;
  CloseBlockProcesses(block, installDir);
  SetEvent(done.get());
  return kSurvived;
}
