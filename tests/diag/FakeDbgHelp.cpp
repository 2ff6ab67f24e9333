// A stand-in for DBGHELP.DLL, copied under that name beside a faulting program. It leaves the
// mark file "DBGHELP.mark" beside itself: "loaded" when it is loaded, then one line for each
// MiniDumpWriteDump call saying what the call received, so that a test sees which DBGHELP.DLL
// the crash filter used and how it called it. Built three ways:
//   FAKE_DBGHELP_WRITES  MiniDumpWriteDump writes "FAKE" into the dump file and succeeds
//   FAKE_DBGHELP_FAILS   MiniDumpWriteDump fails with ERROR_DISK_FULL
//   (none of them)       no MiniDumpWriteDump at all
#include <windows.h>
#include <dbghelp.h>
#include <stdio.h>
#include <string.h>

#if defined(FAKE_DBGHELP_WRITES) || defined(FAKE_DBGHELP_FAILS)
#define FAKE_DBGHELP_EXPORTS 1
#endif

namespace {

wchar_t g_markPath[MAX_PATH];

void Mark(const char* line) {
  HANDLE file = CreateFileW(g_markPath, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
  CloseHandle(file);
}

#ifdef FAKE_DBGHELP_EXPORTS
// "on" or "off" for SeDebugPrivilege in the token, "none" without a token.
const char* DebugPrivilege(HANDLE token) {
  if (!token) return "none";
  LUID debug;
  LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &debug);
  union {
    TOKEN_PRIVILEGES privileges;
    BYTE bytes[4096];
  } buffer;
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenPrivileges, &buffer, sizeof(buffer), &size)) return "?";
  for (DWORD i = 0; i < buffer.privileges.PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = buffer.privileges.Privileges[i];
    if (p.Luid.LowPart == debug.LowPart && p.Luid.HighPart == debug.HighPart) {
      return p.Attributes & SE_PRIVILEGE_ENABLED ? "on" : "off";
    }
  }
  return "absent";
}

const char* ThreadTokenPrivilege() {
  HANDLE token = nullptr;
  OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  const char* state = DebugPrivilege(token);
  if (token) CloseHandle(token);
  return state;
}

const char* ProcessTokenPrivilege() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  const char* state = DebugPrivilege(token);
  if (token) CloseHandle(token);
  return state;
}
#endif

}  // namespace

#ifdef FAKE_DBGHELP_EXPORTS
extern "C" __declspec(dllexport) BOOL WINAPI
    MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE dumpType,
                      PMINIDUMP_EXCEPTION_INFORMATION exceptionParam,
                      PMINIDUMP_USER_STREAM_INFORMATION userStreams,
                      PMINIDUMP_CALLBACK_INFORMATION callback) {
  const bool sameProcess = GetProcessId(process) == processId && processId == GetCurrentProcessId();
  const EXCEPTION_RECORD* record =
      exceptionParam ? exceptionParam->ExceptionPointers->ExceptionRecord : nullptr;
  char line[512];
  snprintf(line, sizeof(line),
           "MiniDumpWriteDump process=%s file=%s type=%d thread=%lu code=%08lx client=%d "
           "streams=%s callback=%s debug-privilege: thread-token=%s process-token=%s\n",
           sameProcess ? "self" : "other", GetFileType(file) == FILE_TYPE_DISK ? "disk" : "other",
           static_cast<int>(dumpType), exceptionParam ? exceptionParam->ThreadId : 0,
           record ? record->ExceptionCode : 0, exceptionParam ? exceptionParam->ClientPointers : -1,
           userStreams ? "some" : "none", callback ? "some" : "none", ThreadTokenPrivilege(),
           ProcessTokenPrivilege());
  Mark(line);
#if defined(FAKE_DBGHELP_WRITES)
  DWORD written = 0;
  WriteFile(file, "FAKE", 4, &written, nullptr);
  return TRUE;
#else
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
#endif
}
#endif

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DWORD length = GetModuleFileNameW(module, g_markPath, MAX_PATH);
    wchar_t* lastSlash = length < MAX_PATH ? wcsrchr(g_markPath, L'\\') : nullptr;
    if (!lastSlash) return FALSE;
    lstrcpynW(lastSlash + 1, L"DBGHELP.mark",
              static_cast<int>(MAX_PATH - (lastSlash + 1 - g_markPath)));
    Mark("loaded\n");
  }
  return TRUE;
}
