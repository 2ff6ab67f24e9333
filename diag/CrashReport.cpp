#include "diag/CrashReport.h"

#include <dbghelp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <wchar.h>

#include <cstddef>
#include <new>

namespace {

// MiniDumpWriteDump as DBGHELP.DLL exports it; the DLL is looked for only when a fault happens.
using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE process, DWORD processId, HANDLE file,
                                          MINIDUMP_TYPE dumpType,
                                          PMINIDUMP_EXCEPTION_INFORMATION exceptionParam,
                                          PMINIDUMP_USER_STREAM_INFORMATION userStreamParam,
                                          PMINIDUMP_CALLBACK_INFORMATION callbackParam);

// Everything one report needs, in static storage: the faulting thread may be short of stack,
// and the heap may be what broke.
struct DumpContext {
  EXCEPTION_POINTERS* exceptionPointers;
  wchar_t dumpPath[2 * MAX_PATH];
  wchar_t programFolder[MAX_PATH];  // ends in "\"
  wchar_t programFile[MAX_PATH];
  wchar_t dumpFolder[2 * MAX_PATH];  // the final path of tmp\ beside the program
  // Nothing sets it. The updater's one window is the update window; a box with no owner and
  // no caption from a crashing elevated process would only hold the crash on a click.
  bool reportFailures;
  // Why no dump was written; empty when it was.
  wchar_t failure[2 * MAX_PATH + 128];
};

// The dump holds the elevated process's memory: administrators and SYSTEM alone may read it, and
// nothing of the folder around it is inherited. tmp\, when the dump has to make it, starts the
// same; the updater's log later lets Users read the folder. Built at start-up: a fault may
// come when the heap is broken.
struct DumpSecurity {
  static constexpr DWORD kAclBytes = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + 16);
  alignas(DWORD) BYTE fileAcl[kAclBytes];
  alignas(DWORD) BYTE folderAcl[kAclBytes];
  SECURITY_DESCRIPTOR file;
  SECURITY_DESCRIPTOR folder;
  SECURITY_ATTRIBUTES fileAttributes;
  SECURITY_ATTRIBUTES folderAttributes;
  bool ready;
};

DumpContext g_context;
DumpSecurity g_security;
// ERROR_REPARSE_POINT_ENCOUNTERED, which the toolchain's headers do not name.
constexpr DWORD kErrorLinkInPath = 4395;
DumpContext* g_activeContext;
// Null before start-up and after exit.
CRITICAL_SECTION* g_reportLock;
// The thread whose report is under way, so that a fault inside the report is recognised.
volatile DWORD g_reportingThread;

// Formats into a fixed buffer; false, with the text left empty, when the text does not fit.
// Formats use "%ls": the wide functions of msvcrt and of mingw's own stdio read "%s" differently.
template <std::size_t N>
bool FormatText(wchar_t (&out)[N], const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int length = _vsnwprintf(out, N, format, args);
  va_end(args);
  if (length < 0 || static_cast<std::size_t>(length) >= N) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

// The impersonated thread's own token, or the process's when the thread has none.
HANDLE OpenReportToken() {
  const DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), access, TRUE, &token)) return token;
  if (GetLastError() == ERROR_NO_TOKEN && OpenProcessToken(GetCurrentProcess(), access, &token)) {
    return token;
  }
  return nullptr;
}

// Fills programFolder and programFile from the program's own path and loads DBGHELP.DLL from
// the system folder alone: a copy beside the program, where others may write, must never run
// in the crashing elevated process.
HMODULE LoadDbgHelp(DumpContext& context) {
  DWORD length = GetModuleFileNameW(nullptr, context.programFolder, MAX_PATH);
  wchar_t* lastSlash =
      length > 0 && length < MAX_PATH ? wcsrchr(context.programFolder, L'\\') : nullptr;
  if (lastSlash) {
    lstrcpynW(context.programFile, lastSlash + 1, MAX_PATH);
    lastSlash[1] = L'\0';
  } else {
    // Without its own path the program has no folder: the dump goes to the current directory.
    context.programFolder[0] = L'\0';
    context.programFile[0] = L'\0';
  }
  HMODULE module = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // ERROR_INVALID_PARAMETER: a Windows that does not know the flag. The full path then; dumpPath
  // is free until the dump's name is formed.
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  const wchar_t kFileName[] = L"\\dbghelp.dll";
  const UINT folder = GetSystemDirectoryW(context.dumpPath, MAX_PATH);
  if (folder == 0 || folder + ARRAYSIZE(kFileName) > MAX_PATH) return nullptr;
  lstrcpynW(context.dumpPath + folder, kFileName, ARRAYSIZE(kFileName));
  return LoadLibraryExW(context.dumpPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A protected DACL in `acl`: Administrators and SYSTEM full control, with `inheritance`.
bool BuildAdministratorsOnly(BYTE* acl, DWORD size, DWORD inheritance, SECURITY_DESCRIPTOR& sd,
                             SECURITY_ATTRIBUTES& attributes) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof(admins);
  DWORD systemSize = sizeof(system);
  PACL list = reinterpret_cast<PACL>(acl);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize) ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) ||
      !InitializeAcl(list, size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(list, ACL_REVISION, inheritance, FILE_ALL_ACCESS, admins) ||
      !AddAccessAllowedAceEx(list, ACL_REVISION, inheritance, FILE_ALL_ACCESS, system) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  attributes = {sizeof(attributes), &sd, FALSE};
  return true;
}

// Whatever the token, the process that creates the dump gets the write access it asks for: a
// DACL without its own user shuts out only other readers.
void BuildDumpSecurity(DumpSecurity& security) {
  security.ready = BuildAdministratorsOnly(security.fileAcl, sizeof(security.fileAcl), 0,
                                           security.file, security.fileAttributes) &&
                   BuildAdministratorsOnly(security.folderAcl, sizeof(security.folderAcl),
                                           OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                           security.folder, security.folderAttributes);
}

// Opens tmp\ beside the program, made when missing, held without FILE_SHARE_DELETE while the
// dump is written, and never a link: a standard user may own the program's folder, and the
// elevated process must not write its memory wherever a link planted there leads. The program's
// folder itself is taken where it leads. Leaves the folder's final path in context.dumpFolder,
// or the reason in context.failure.
HANDLE HoldDumpFolder(DumpContext& context, HANDLE& programFolder) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const wchar_t* folder = context.programFolder[0] ? context.programFolder : L".";
  programFolder = CreateFileW(folder, FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD length = programFolder == INVALID_HANDLE_VALUE
                     ? 0
                     : GetFinalPathNameByHandleW(programFolder, context.dumpFolder, MAX_PATH, 0);
  if (length == 0 || length >= MAX_PATH ||
      !FormatText(context.dumpPath, L"%ls\\tmp", context.dumpFolder)) {
    FormatText(context.failure, L"Failed to open the folder '%ls' (error %lu)", folder,
               GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  CreateDirectoryW(context.dumpPath, g_security.ready ? &g_security.folderAttributes : nullptr);
  HANDLE tmp = CreateFileW(context.dumpPath,
                           FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD error = GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (tmp != INVALID_HANDLE_VALUE) {
    // Wine follows a host link even so: a folder that ends anywhere but where it was named is
    // one.
    length = GetFinalPathNameByHandleW(tmp, context.dumpFolder, 2 * MAX_PATH, 0);
    error = kErrorLinkInPath;
    if (length > 0 && length < 2 * MAX_PATH && GetFileInformationByHandle(tmp, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        CompareStringOrdinal(context.dumpFolder, -1, context.dumpPath, -1, TRUE) == CSTR_EQUAL) {
      return tmp;
    }
    CloseHandle(tmp);
  }
  FormatText(context.failure, L"Failed to create the mini-dump file in '%ls' (error %lu)",
             context.dumpPath, error);
  return INVALID_HANDLE_VALUE;
}

// The time in seconds since 1970-01-01 UTC; its low 32 bits, read as signed, name the dump.
long DumpTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // 116444736000000000: 1970-01-01 counted in 100 ns steps from 1601-01-01.
  return static_cast<long>(
      static_cast<DWORD>((ticks.QuadPart - 116444736000000000ULL) / 10000000ULL));
}

// Enables SeDebugPrivilege on the token. True only when it is enabled now; previous then holds
// the state to restore.
bool EnableDebugPrivilege(HANDLE token, TOKEN_PRIVILEGES& previous, DWORD& previousSize) {
  TOKEN_PRIVILEGES wanted = {};
  if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &wanted.Privileges[0].Luid)) {
    return false;
  }
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  previousSize = sizeof(previous);
  // The call succeeds even when the token does not hold the privilege; only the last error says.
  return AdjustTokenPrivileges(token, FALSE, &wanted, sizeof(wanted), &previous, &previousSize) &&
         GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

// Writes the dump of the fault in context.exceptionPointers into tmp\ beside the program.
// Leaves the reason in context.failure when no dump was written.
void WriteDump(DumpContext& context, HANDLE token) {
  context.failure[0] = L'\0';
  HMODULE dbghelp = LoadDbgHelp(context);
  if (!dbghelp) {
    FormatText(context.failure, L"Call to LoadLibrary failed to find DBGHELP.DLL.");
    return;
  }
  auto writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (!writeDump) {
    FormatText(context.failure,
               L"Call to GetProcAddress failed to find MiniDumpWriteDump. The DBGHELP.DLL is "
               L"possibly outdated.");
    return;
  }
  // Both stay open until the process ends: held, the folder cannot be swapped for a link.
  HANDLE programFolder = INVALID_HANDLE_VALUE;
  const HANDLE dumpFolder = HoldDumpFolder(context, programFolder);
  if (dumpFolder == INVALID_HANDLE_VALUE) return;
  if (!FormatText(context.dumpPath, L"%ls\\%ls.%ld.dmp", context.dumpFolder, context.programFile,
                  DumpTime())) {
    FormatText(context.failure, L"Failed to create the mini-dump file '%ls\\%ls' (error %lu)",
               context.dumpFolder, context.programFile, ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  // CREATE_NEW: a name already there, a link planted under it included, is never written
  // through.
  HANDLE file = CreateFileW(context.dumpPath, GENERIC_WRITE, 0,
                            g_security.ready ? &g_security.fileAttributes : nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    FormatText(context.failure, L"Failed to create the mini-dump file '%ls' (error %lu)",
               context.dumpPath, error);
    return;
  }
  MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), context.exceptionPointers,
                                              FALSE};
  TOKEN_PRIVILEGES previous = {};
  DWORD previousSize = 0;
  bool privileged = EnableDebugPrivilege(token, previous, previousSize);
  BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                           &exception, nullptr, nullptr);
  DWORD error = GetLastError();
  if (privileged) AdjustTokenPrivileges(token, FALSE, &previous, previousSize, nullptr, nullptr);
  if (!written) {
    FormatText(context.failure, L"Failed to save the mini-dump file to '%ls' (error %lu)",
               context.dumpPath, error);
  }
  CloseHandle(file);
}

}  // namespace

LONG WINAPI CrashReportFilter(EXCEPTION_POINTERS* exceptionPointers) {
  DumpContext* context = g_activeContext;
  if (!context) return EXCEPTION_EXECUTE_HANDLER;
  const DWORD thread = GetCurrentThreadId();
  // A fault inside the report itself (in DBGHELP, say) brings its thread back here where the
  // system hands such a fault to the filter again; the report can no longer be trusted, so the
  // process ends at once. (Wine does not: it ends the process with the fault's code.)
  if (g_reportingThread == thread) TerminateProcess(GetCurrentProcess(), 0);
  // One report per process: the shared context holds one fault. A thread that faults while
  // another reports waits here until that report ends the process.
  CRITICAL_SECTION* lock = g_reportLock;
  if (lock) EnterCriticalSection(lock);
  g_reportingThread = thread;
  context->exceptionPointers = exceptionPointers;
  HANDLE token = OpenReportToken();
  if (!token) {
    g_reportingThread = 0;
    if (lock) LeaveCriticalSection(lock);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The token stays open: the process ends right after.
  WriteDump(*context, token);
  if (context->failure[0] && context->reportFailures) {
    MessageBoxW(nullptr, context->failure, nullptr, MB_OK);
  }
  TerminateProcess(GetCurrentProcess(), 0);
  return EXCEPTION_CONTINUE_SEARCH;
}

namespace {

// The last exit routine of the program, having been registered before all the others.
void DeleteReportLock() {
  CRITICAL_SECTION* lock = g_reportLock;
  g_reportLock = nullptr;
  if (lock) {
    DeleteCriticalSection(lock);
    delete lock;
  }
}

// Installs the filter during static initialisation. Priority 101, the first one open to
// programs, runs it before every initialiser of default priority, so that a fault in any of
// them is reported too.
struct CrashReportStartup {
  CrashReportStartup() {
    BuildDumpSecurity(g_security);
    g_activeContext = &g_context;
    SetUnhandledExceptionFilter(CrashReportFilter);
    CRITICAL_SECTION* lock = new (std::nothrow) CRITICAL_SECTION;
    if (lock) {
      InitializeCriticalSection(lock);
      g_reportLock = lock;
      atexit(DeleteReportLock);
    }
  }
};

CrashReportStartup g_crashReportStartup __attribute__((init_priority(101)));

}  // namespace
