// Crash reports, seen from the outside: programs that fault on purpose, each copied into a
// folder of its own, run under Wine; the test then reads what is left in that folder and its
// tmp\ (the dump and its exception, the mark a stand-in DBGHELP.DLL would leave if it were
// loaded) and the exit code.
#include <windows.h>
#include <dbghelp.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/HostLink.h"
#include "tests/support/PlantedDlls.h"
#include "tests/support/SecurityReadback.h"
#include "tests/support/TestFiles.h"

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Seconds since 1970-01-01 UTC, as the dump's name counts them.
long long NowSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  return static_cast<long long>((ticks.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

struct Entry {
  std::wstring name;
  bool directory;
};

std::vector<Entry> ListFolder(const std::wstring& folder) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

struct ProgramRun {
  DWORD exitCode = 0;
  std::string output;
  // The threads that said they were about to fault; the main thread when the output is silent.
  std::set<unsigned long> faultingThreads;
};

// Starts the program with one argument in its folder, its stdout and stderr into a pipe, and
// waits for its end. beforeStart sees the process while it is still suspended.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& argument,
                      const std::function<void(const PROCESS_INFORMATION&)>& beforeStart = {}) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::wstring commandLine = L"\"" + program + L"\" " + argument;
  std::wstring folder = program.substr(0, program.find_last_of(L'\\') + 1);
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED, nullptr, folder.c_str(), &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    run.exitCode = GetLastError();
    run.output = "could not start";
    CloseHandle(readEnd);
    return run;
  }
  if (beforeStart) beforeStart(process);
  ResumeThread(process.hThread);
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    run.output.append(buffer, read);
  }
  // Only a guard against a hanging program: the fault ends it within moments.
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  for (size_t at = run.output.find("fault "); at != std::string::npos;
       at = run.output.find("fault ", at + 1)) {
    run.faultingThreads.insert(strtoul(run.output.c_str() + at + 6, nullptr, 10));
  }
  if (run.faultingThreads.empty()) run.faultingThreads.insert(process.dwThreadId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  return run;
}

// "thread=<id>" becomes "thread=faulting" for every thread that said it faults.
std::string NameFaultingThreads(std::string text, const ProgramRun& run) {
  for (unsigned long thread : run.faultingThreads) {
    ReplaceAll(text, "thread=" + std::to_string(thread) + " ", "thread=faulting ");
  }
  return text;
}

struct DumpException {
  bool found = false;
  MINIDUMP_EXCEPTION_STREAM stream = {};
};

// The exception stream of a mini-dump, found through the header's stream directory.
DumpException ReadDumpException(const std::string& dump) {
  DumpException result;
  MINIDUMP_HEADER header;
  if (dump.size() < sizeof(header)) return result;
  memcpy(&header, dump.data(), sizeof(header));
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    MINIDUMP_DIRECTORY entry;
    size_t at = header.StreamDirectoryRva + i * sizeof(entry);
    if (at + sizeof(entry) > dump.size()) return result;
    memcpy(&entry, dump.data() + at, sizeof(entry));
    if (entry.StreamType != ExceptionStream) continue;
    if (entry.Location.Rva + sizeof(result.stream) > dump.size()) return result;
    memcpy(&result.stream, dump.data() + entry.Location.Rva, sizeof(result.stream));
    result.found = true;
    return result;
  }
  return result;
}

// One line about a dump's contents: the signature and, for a mini-dump, its exception.
std::string DescribeDump(const std::string& dump) {
  if (dump.empty()) return "empty";
  if (dump.compare(0, 4, "MDMP") != 0) return "\"" + dump.substr(0, 16) + "\"";
  DumpException exception = ReadDumpException(dump);
  if (!exception.found) return "MDMP without exception";
  const MINIDUMP_EXCEPTION& record = exception.stream.ExceptionRecord;
  char line[160];
  snprintf(line, sizeof(line), "MDMP thread=%lu code=%08lx",
           static_cast<unsigned long>(exception.stream.ThreadId),
           static_cast<unsigned long>(record.ExceptionCode));
  std::string text = line;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    snprintf(line, sizeof(line), " %s at %#llx",
             record.ExceptionInformation[0] == 1 ? "write" : "read",
             static_cast<unsigned long long>(record.ExceptionInformation[1]));
    text += line;
  }
  return text;
}

// True when name is "<program>.<seconds>.dmp" with seconds within the run.
bool IsDumpName(const std::string& name, const std::string& program, long long first,
                long long last) {
  const std::string prefix = program + ".", suffix = ".dmp";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  long long seconds = std::stoll(digits);
  return seconds >= first && seconds <= last;
}

// The whole outcome of a run, as text: the exit code, then each file left in the folder and
// then in its tmp\ (directories are not listed), a dump with what it holds, the mark with its
// lines.
std::string DescribeOutcome(const ProgramRun& run, const std::wstring& folder,
                            const std::string& program, long long first, long long last) {
  std::string text = "exit=" + std::to_string(run.exitCode) + "\n";
  for (const wchar_t* below : {L"", L"tmp\\"}) {
    const std::string shown = testfiles::Utf8(below);
    for (const Entry& entry : ListFolder(folder + below)) {
      if (entry.directory) continue;
      std::string name = testfiles::Utf8(entry.name);
      std::string contents = testfiles::WholeFile(folder + below + entry.name);
      if (IsDumpName(name, program, first, last)) {
        text += "file " + shown + program + ".<seconds>.dmp: " + DescribeDump(contents) + "\n";
      } else if (name == "DBGHELP.mark") {
        text += "file " + shown + "DBGHELP.mark:\n" + contents;
      } else {
        text += "file " + shown + name + "\n";
      }
    }
  }
  return NameFaultingThreads(text, run);
}

// Folders named as every dump of the coming half minute would be, so that no dump file can be
// created. (A read-only folder does not stop the writes under Wine, nor for an administrator.)
int BlockDumpNames(const std::wstring& folder, const std::string& program) {
  int blocked = 0;
  long long now = NowSeconds();
  for (long long seconds = now - 1; seconds <= now + 30; ++seconds) {
    std::wstring name =
        folder + testfiles::FromUtf8(program) + L"." + std::to_wstring(seconds) + L".dmp";
    blocked += CreateDirectoryW(name.c_str(), nullptr) ? 1 : 0;
  }
  return blocked;
}

int CountDirectories(const std::wstring& folder) {
  int count = 0;
  for (const Entry& entry : ListFolder(folder)) count += entry.directory ? 1 : 0;
  return count;
}

// Wine loads its own builtin DBGHELP.DLL even when a program asks for another file by its full
// path, unless the load order says native first (Windows loads the file named). The order is
// set for the program's file name alone, in the prefix's per-program defaults; the key is left
// in place, tests running side by side set the same value.
void PreferNativeDbgHelp(const char* program) {
  std::wstring key =
      L"Software\\Wine\\AppDefaults\\" + testfiles::FromUtf8(program) + L"\\DllOverrides";
  HKEY overrides = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &overrides, nullptr),
            ERROR_SUCCESS);
  const wchar_t order[] = L"native,builtin";
  EXPECT_EQ(RegSetValueExW(overrides, L"dbghelp", 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                           sizeof(order)),
            ERROR_SUCCESS);
  RegCloseKey(overrides);
}

struct CrashCase {
  const char* name;
  const char* program;     // the file name the faulting program is copied under
  const wchar_t* mode;     // where it faults: see FaultingProgram.cpp
  const wchar_t* dbghelp;  // the stand-in copied beside it as DBGHELP.DLL; null for none
  bool blockDumpName;
  DWORD exitCode;
  const char* dump;  // what the dump holds, in DescribeDump's words; null for no dump
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

// The case's name as a test name: its words run together, capitalised, letters and digits only
// ("fault on a second thread" becomes FaultOnASecondThread).
std::string CaseName(const ::testing::TestParamInfo<CrashCase>& info) {
  std::string name;
  bool wordStart = true;
  for (const char* p = info.param.name; *p; ++p) {
    const bool alnum = isascii(*p) && isalnum(*p);
    if (alnum) name += wordStart ? static_cast<char>(toupper(*p)) : *p;
    wordStart = !alnum;
  }
  return name;
}

// The outcome the case expects, in DescribeOutcome's words.
std::string ExpectedOutcome(const CrashCase& c) {
  std::string text = "exit=" + std::to_string(c.exitCode) + "\n";
  if (c.dbghelp) text += "file DBGHELP.DLL\n";
  text += "file " + std::string(c.program) + "\n";
  if (c.dump) {
    text += "file tmp\\" + std::string(c.program) + ".<seconds>.dmp: " + c.dump + "\n";
  }
  return text;
}

// Copies the faulting program (and the stand-in DBGHELP.DLL) into a folder of its own, runs it
// and compares the whole outcome.
void RunCase(const CrashCase& c) {
  testfiles::TempFolder folder(
      testfiles::FromUtf8(c.program).substr(0, testfiles::FromUtf8(c.program).find(L'.')));
  std::wstring program = folder.slashed() + testfiles::FromUtf8(c.program);
  ASSERT_TRUE(
      CopyFileW(testfiles::BinFile(L"diag_faulting_program.exe").c_str(), program.c_str(), FALSE));
  if (c.dbghelp) {
    ASSERT_TRUE(CopyFileW(testfiles::BinFile(c.dbghelp).c_str(),
                          (folder.slashed() + L"DBGHELP.DLL").c_str(), FALSE));
    PreferNativeDbgHelp(c.program);
  }
  const std::wstring tmp = folder.slashed() + L"tmp\\";
  if (c.blockDumpName) {
    ASSERT_TRUE(CreateDirectoryW(tmp.c_str(), nullptr));
  }
  int blocked = c.blockDumpName ? BlockDumpNames(tmp, c.program) : 0;
  ASSERT_EQ(blocked, c.blockDumpName ? 32 : 0);
  long long first = NowSeconds();
  ProgramRun run = RunProgram(program, c.mode);
  long long last = NowSeconds();
  EXPECT_EQ(DescribeOutcome(run, folder.slashed(), c.program, first, last), ExpectedOutcome(c))
      << run.output;
  EXPECT_EQ(CountDirectories(tmp), blocked);
}

// A write through a null pointer, as the mini-dump's exception stream tells it.
const char kNullWrite[] = "MDMP thread=faulting code=c0000005 write at 0";

// The system's DBGHELP.DLL: a real mini-dump in tmp\ beside the program, naming the faulting thread
// and its write through a null pointer.
const CrashCase kSystemDbgHelpCases[] = {
    {"fault on the main thread", "faulting.exe", L"main", nullptr, false, 0, kNullWrite},
    {"fault on a second thread", "faulting.exe", L"thread", nullptr, false, 0, kNullWrite},
    {"two threads fault at once: one dump", "faulting.exe", L"two", nullptr, false, 0, kNullWrite},
    {"fault in a static initialiser", "faulting.exe", L"static", nullptr, false, 0, kNullWrite},
    {"fault in a static destructor", "faulting.exe", L"exit", nullptr, false, 0, kNullWrite},
    {"fault while the thread impersonates", "faulting.exe", L"impersonate", nullptr, false, 0,
     kNullWrite},
    {"program and folder with Chinese names", "更新程序.exe", L"main", nullptr, false, 0,
     kNullWrite},
    {"the dump's name is taken by a folder", "faulting.exe", L"main", nullptr, true, 0, nullptr},
    {"no fault, no dump", "faulting.exe", L"none", nullptr, false, 3, nullptr},
};

class SystemDbgHelp : public ::testing::TestWithParam<CrashCase> {};

TEST_P(SystemDbgHelp, WritesTheDumpIntoTmpBesideTheProgram) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(CrashReport, SystemDbgHelp, ::testing::ValuesIn(kSystemDbgHelpCases),
                         CaseName);

// A DBGHELP.DLL in the program's folder is never loaded, whatever it would do (write a dump of
// its own, fail, lack MiniDumpWriteDump), though Wine is told to prefer it: the system's writes
// the dump.
const CrashCase kOwnDbgHelpCases[] = {
    {"own DBGHELP.DLL that writes a dump", "own-dbghelp.exe", L"main", L"diag_dbghelp_writes.dll",
     false, 0, kNullWrite},
    {"own DBGHELP.DLL while the system's is loaded already", "own-dbghelp.exe", L"preloaded",
     L"diag_dbghelp_writes.dll", false, 0, kNullWrite},
    {"own DBGHELP.DLL that fails", "own-dbghelp.exe", L"main", L"diag_dbghelp_fails.dll", false, 0,
     kNullWrite},
    {"own DBGHELP.DLL without MiniDumpWriteDump", "own-dbghelp.exe", L"main",
     L"diag_dbghelp_lacks_export.dll", false, 0, kNullWrite},
    {"own DBGHELP.DLL and an impersonating thread", "own-dbghelp.exe", L"impersonate",
     L"diag_dbghelp_writes.dll", false, 0, kNullWrite},
    {"own DBGHELP.DLL and two threads faulting at once", "own-dbghelp.exe", L"two",
     L"diag_dbghelp_writes.dll", false, 0, kNullWrite},
    {"own DBGHELP.DLL and the dump's name taken by a folder", "own-dbghelp.exe", L"main",
     L"diag_dbghelp_writes.dll", true, 0, nullptr},
};

class OwnDbgHelp : public ::testing::TestWithParam<CrashCase> {};

TEST_P(OwnDbgHelp, InTheProgramFolderIsNeverLoaded) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(CrashReport, OwnDbgHelp, ::testing::ValuesIn(kOwnDbgHelpCases), CaseName);

// The faulting program copied into `folder` as faulting.exe, run until its fault has ended it.
ProgramRun RunFaultingCopy(const testfiles::TempFolder& folder) {
  const std::wstring program = folder.slashed() + L"faulting.exe";
  EXPECT_TRUE(
      CopyFileW(testfiles::BinFile(L"diag_faulting_program.exe").c_str(), program.c_str(), FALSE));
  return RunProgram(program, L"main");
}

// A tmp\ that is a link (a standard user may own the program's folder) is never written
// through: no dump, and the folder the link leads to stays as it was.
TEST(CrashReport, WritesNoDumpThroughALinkAtTmp) {
  testfiles::TempFolder folder(L"linked");
  const std::wstring outside = folder.slashed() + L"outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(testfiles::MakeHostLink(folder.slashed() + L"tmp", outside));
  const ProgramRun run = RunFaultingCopy(folder);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(testfiles::ListTree(outside), std::vector<std::wstring>()) << run.output;
  testfiles::RemoveHostLink(folder.slashed() + L"tmp");
}

// The dump holds the elevated process's memory: its own protected DACL lets administrators and
// SYSTEM alone at it, and a tmp\ the dump had to make starts the same.
TEST(CrashReport, TheDumpIsForAdministratorsAlone) {
  testfiles::TempFolder folder(L"dacl");
  if (!security::KeepsDacls(folder.path())) {
    GTEST_SKIP() << "this volume keeps no DACL to read back (Wine makes one up from the host "
                    "file's mode bits)";
  }
  const ProgramRun run = RunFaultingCopy(folder);
  const std::vector<std::wstring> dumps = testfiles::ListTree(folder.slashed() + L"tmp");
  ASSERT_EQ(dumps.size(), 1u) << run.output;
  EXPECT_EQ(security::DaclOf(folder.slashed() + L"tmp\\" + dumps[0]),
            security::Normalized(L"D:P(A;;FA;;;BA)(A;;FA;;;SY)"));
  EXPECT_EQ(security::DaclOf(folder.slashed() + L"tmp"),
            security::Normalized(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
}

// The relative address of a function in an image's COFF symbol table, 0 when it is not there.
DWORD FindFunctionRva(const std::string& image, const std::string& symbol) {
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS32 nt;
  if (image.size() < sizeof(dos)) return 0;
  memcpy(&dos, image.data(), sizeof(dos));
  if (static_cast<size_t>(dos.e_lfanew) + sizeof(nt) > image.size()) return 0;
  memcpy(&nt, image.data() + dos.e_lfanew, sizeof(nt));
  const size_t sections = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                          nt.FileHeader.SizeOfOptionalHeader;
  const size_t symbols = nt.FileHeader.PointerToSymbolTable;
  const size_t strings = symbols + nt.FileHeader.NumberOfSymbols * IMAGE_SIZEOF_SYMBOL;
  for (DWORD i = 0; i < nt.FileHeader.NumberOfSymbols && strings <= image.size(); ++i) {
    IMAGE_SYMBOL entry;
    memcpy(&entry, image.data() + symbols + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
    std::string name =
        entry.N.Name.Short
            ? std::string(reinterpret_cast<const char*>(entry.N.ShortName),
                          strnlen(reinterpret_cast<const char*>(entry.N.ShortName), 8))
            : std::string(image.c_str() + strings + entry.N.Name.Long);
    if (name == symbol && entry.SectionNumber > 0 &&
        entry.SectionNumber <= nt.FileHeader.NumberOfSections) {
      IMAGE_SECTION_HEADER section;
      memcpy(&section, image.data() + sections + (entry.SectionNumber - 1) * sizeof(section),
             sizeof(section));
      return section.VirtualAddress + entry.Value;
    }
    i += entry.NumberOfAuxSymbols;
  }
  return 0;
}

// Where the suspended process's exe image lies: the image base its PEB records.
DWORD ImageBaseOf(HANDLE process) {
  using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic = {};
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
    return 0;
  }
  // The 32-bit PEB keeps ImageBaseAddress at offset 8.
  DWORD base = 0;
  ReadProcessMemory(process, static_cast<BYTE*>(static_cast<void*>(basic.PebBaseAddress)) + 8,
                    &base, sizeof(base), nullptr);
  return base;
}

// Runs the copy `exe` of the shipped updater with the first instructions of its wWinMain, in the
// memory of the process started suspended, made a write through a null pointer on the main
// thread, a fault no handler of the program catches. `faultAddress` receives where it faults.
ProgramRun RunWithFaultingEntry(const std::wstring& exe, DWORD& faultAddress) {
  // The shipped exe is stripped: its symbols are in the debug file beside it in the build.
  const DWORD entryRva = FindFunctionRva(
      testfiles::WholeFile(testfiles::BinFile(L"KivaroUpdater.exe.debug")), "_wWinMain@16");
  EXPECT_NE(entryRva, 0u) << "wWinMain is not in the debug file's symbol table";
  faultAddress = 0;
  return RunProgram(exe, L"", [&](const PROCESS_INFORMATION& process) {
    DWORD base = ImageBaseOf(process.hProcess);
    ASSERT_NE(base, 0u);
    ASSERT_NE(entryRva, 0u);
    BYTE* entry = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(base + entryRva));
    // xor eax, eax; mov [eax], eax
    const BYTE nullWrite[] = {0x31, 0xC0, 0x89, 0x00};
    DWORD oldProtection = 0;
    ASSERT_TRUE(VirtualProtectEx(process.hProcess, entry, sizeof(nullWrite), PAGE_EXECUTE_READWRITE,
                                 &oldProtection));
    ASSERT_TRUE(WriteProcessMemory(process.hProcess, entry, nullWrite, sizeof(nullWrite), nullptr));
    VirtualProtectEx(process.hProcess, entry, sizeof(nullWrite), oldProtection, &oldProtection);
    FlushInstructionCache(process.hProcess, entry, sizeof(nullWrite));
    faultAddress = base + entryRva + 2;
  });
}

// The shipped updater carries the filter by the time its entry point runs.
TEST(CrashReport, UpdaterExeWritesADumpWhenItsEntryPointFaults) {
  testfiles::TempFolder folder(L"updater");
  std::wstring exe = folder.slashed() + L"KivaroUpdater.exe";
  ASSERT_TRUE(CopyFileW(testfiles::BinFile(L"KivaroUpdater.exe").c_str(), exe.c_str(), FALSE));
  DWORD faultAddress = 0;
  long long first = NowSeconds();
  ProgramRun run = RunWithFaultingEntry(exe, faultAddress);
  long long last = NowSeconds();
  const CrashCase updater = {"updater", "KivaroUpdater.exe", L"", nullptr, false, 0, kNullWrite};
  EXPECT_EQ(DescribeOutcome(run, folder.slashed(), updater.program, first, last),
            ExpectedOutcome(updater))
      << run.output;
  for (const Entry& entry : ListFolder(folder.slashed() + L"tmp\\")) {
    if (!IsDumpName(testfiles::Utf8(entry.name), "KivaroUpdater.exe", first, last)) continue;
    DumpException exception =
        ReadDumpException(testfiles::WholeFile(folder.slashed() + L"tmp\\" + entry.name));
    EXPECT_EQ(exception.stream.ExceptionRecord.ExceptionAddress, faultAddress);
  }
}

// A crash of the shipped updater with DLLs of system names planted beside it, Wine told to
// prefer them: none of them is loaded, DBGHELP.DLL included, and the system's writes the dump.
TEST(CrashReport, UpdaterExeCrashLoadsNoDllPlantedBesideIt) {
  testfiles::TempFolder folder(L"planted");
  std::wstring exe = folder.slashed() + L"KivaroUpdater.exe";
  ASSERT_TRUE(CopyFileW(testfiles::BinFile(L"KivaroUpdater.exe").c_str(), exe.c_str(), FALSE));
  ASSERT_TRUE(planted::PlantSystemDlls(folder.path(), L"KivaroUpdater.exe"));
  DWORD faultAddress = 0;
  long long first = NowSeconds();
  ProgramRun run = RunWithFaultingEntry(exe, faultAddress);
  long long last = NowSeconds();
  EXPECT_EQ(planted::LoadedPlantedDlls(folder.path()), std::vector<std::wstring>()) << run.output;
  std::string dumps;
  for (const Entry& entry : ListFolder(folder.slashed() + L"tmp\\")) {
    if (IsDumpName(testfiles::Utf8(entry.name), "KivaroUpdater.exe", first, last)) {
      dumps += DescribeDump(testfiles::WholeFile(folder.slashed() + L"tmp\\" + entry.name)) + "\n";
    }
  }
  EXPECT_EQ(NameFaultingThreads(dumps, run), std::string(kNullWrite) + "\n");
}

}  // namespace
