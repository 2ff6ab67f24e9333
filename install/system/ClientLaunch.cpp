/*
 * Starts the client with the rights of the shell's process and falls back to the updater's own
 * only when there is no shell window. StartClientAsPlayer first tries to get a token, then lets
 * ChooseClientStart pick the way from what was found, and logs one line for the outcome. One Win32
 * error code is handed through the helpers by reference, so that line can tell why a token or a
 * start failed.
 */
#include "install/system/ClientLaunch.h"

#include "base/FormatString.h"
#include "base/ProgramPath.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/system/ProcessControl.h"

namespace {

// What a primary token for CreateProcessWithTokenW needs.
constexpr DWORD kPrimaryTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                                      TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

// A primary token of the process behind `shellWindow`; empty, with `error` set, when it cannot
// be had.
UniqueKernelHandle ShellToken(HWND shellWindow, DWORD& error) {
  // Stays 0 when the window no longer belongs to a process; OpenProcess is then skipped and the
  // empty handle takes the failure branch below.
  DWORD shellProcessId = 0;
  GetWindowThreadProcessId(shellWindow, &shellProcessId);
  UniqueKernelHandle process(
      shellProcessId != 0 ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId)
                          : nullptr);
  HANDLE token = nullptr;
  HANDLE primary = nullptr;
  if (!process || !OpenProcessToken(process.get(), TOKEN_DUPLICATE, &token)) {
    error = GetLastError();
    return UniqueKernelHandle();
  }
  // Owns the source token from here, so it is closed on both returns; only the duplicate goes to
  // the caller.
  UniqueKernelHandle shellToken(token);
  if (!DuplicateTokenEx(shellToken.get(), kPrimaryTokenAccess, nullptr, SecurityImpersonation,
                        TokenPrimary, &primary)) {
    error = GetLastError();
    return UniqueKernelHandle();
  }
  return UniqueKernelHandle(primary);
}

bool StartWithToken(HANDLE token, const std::wstring& program, const std::wstring& parameters,
                    DWORD& error) {
  // The quotes keep a path with spaces as one argument: C:\My Games\a.exe with -x becomes "C:\My
  // Games\a.exe" -x.
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!parameters.empty()) commandLine += L" " + parameters;
  const std::wstring folder = FolderOf(program);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // The call may write into the command line, so it gets the string's own buffer and not a
  // constant. With a null folder the client inherits the updater's current directory.
  if (!CreateProcessWithTokenW(token, 0, program.c_str(), &commandLine[0], 0, nullptr,
                               folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
    error = GetLastError();
    return false;
  }
  // Closing both handles does not end the client; nothing here waits for it.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

}  // namespace

// Without a window `shellToken` has no say: (false, true) still gives kUpdaterToken, while (true,
// false) gives kNotStarted.
ClientStartWay ChooseClientStart(bool shellWindow, bool shellToken) {
  if (!shellWindow) return ClientStartWay::kUpdaterToken;
  return shellToken ? ClientStartWay::kShellToken : ClientStartWay::kNotStarted;
}

bool StartClientAsPlayer(const std::wstring& program, const std::wstring& parameters,
                         HWND shellWindow) {
  DWORD error = 0;
  UniqueKernelHandle token;
  if (shellWindow != nullptr) token = ShellToken(shellWindow, error);
  const std::string client = WideToAnsiString(program);
  switch (ChooseClientStart(shellWindow != nullptr, static_cast<bool>(token))) {
    case ClientStartWay::kShellToken: {
      // Kept apart from the log line because the start sets `error`, which that line then formats.
      const bool started = StartWithToken(token.get(), program, parameters, error);
      RunLog::Line(started ? "client started with the shell's rights: " + client
                           : FormatString("client could not be started with the shell's rights "
                                          "(Win32 error %lu): ",
                                          error) +
                                 client);
      return started;
    }
    case ClientStartWay::kUpdaterToken: {
      const bool started = RunProgram(client, WideToAnsiString(parameters));
      RunLog::Line((started ? "client started with the updater's rights (no shell window): "
                            : "client could not be started (no shell window): ") +
                   client);
      return started;
    }
    case ClientStartWay::kNotStarted:
      break;
  }
  // Reached only when a shell window exists but ShellToken came back empty, so `error` holds the
  // code it recorded.
  RunLog::Line(FormatString("client not started: the shell's rights could not be taken (Win32 "
                            "error %lu), and the updater's are not the player's: ",
                            error) +
               client);
  return false;
}
