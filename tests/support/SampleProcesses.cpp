/*
 * Starts sample programs, learns from their trace files which processes belong to them, and holds
 * handles to those processes. StartSample removes the old trace, starts the program, polls for the
 * new trace and passes it to WatchTraced, which opens the processes it names. The trace file is
 * the only channel back from the sample, so its path must match what the sample writes beside its
 * exe. WatchedProcess objects end whatever still runs when they go, so a SampleRun has to live as
 * long as the test needs its processes.
 */
#include "tests/support/SampleProcesses.h"

#include <string>
#include <vector>

#include "samples/SampleProcess.h"
#include "tests/support/TestFiles.h"

namespace samples {
namespace {

// 30 s: far beyond any start under a loaded Wine, short enough to end a broken test.
constexpr DWORD kPatienceMs = 30000;
// At 10 ms a try, 30 s allow 3000 tries. Only the sleeps are counted, so slow reads make the real
// wait longer.
constexpr DWORD kPollMs = 10;

// Leaves `trace` as it was when the file cannot be read; lines without an equals sign are skipped.
bool ReadTrace(const std::wstring& path, Trace& trace) {
  std::vector<std::wstring> lines;
  if (!ReadUtf8Lines(path, lines)) return false;
  trace.clear();
  for (const std::wstring& line : lines) {
    const size_t equals = line.find(L'=');
    // Splits at the first equals sign, so a value may hold others: "a=b=c" gives key "a" and value
    // "b=c". A repeated key keeps its last value.
    if (equals != std::wstring::npos) trace[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return true;
}

// 0 stands for "not in the trace", and text that does not start with a number gives 0 as well. The
// callers rely on that to skip processes that were not started.
DWORD TracedId(const Trace& trace, const wchar_t* key) {
  const auto found = trace.find(key);
  return found == trace.end()
             ? 0
             : static_cast<DWORD>(std::wcstoul(found->second.c_str(), nullptr, 10));
}

}  // namespace

bool CopySamples(const std::wstring& directory) {
  for (const wchar_t* exe : {kClientExe, kDaemonExe}) {
    const std::wstring from = testfiles::BinFile(exe);
    const std::wstring to = directory + L"\\" + exe;
    // FALSE lets the copy replace a file of that name already in the directory.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return false;
  }
  return true;
}

std::wstring TracePath(const std::wstring& exePath) { return exePath + L".started.txt"; }
std::wstring ChildTracePath(const std::wstring& exePath) { return exePath + L".child.started.txt"; }

bool WaitForTrace(const std::wstring& path, Trace& trace) {
  for (DWORD waited = 0; waited < kPatienceMs; waited += kPollMs) {
    if (ReadTrace(path, trace)) return true;
    Sleep(kPollMs);
  }
  return false;
}

// Asks for just the rights the methods use: SYNCHRONIZE for the waits, PROCESS_TERMINATE for the
// destructor, and limited query for id, exit code and times. When the process cannot be opened,
// valid() is false.
WatchedProcess::WatchedProcess(DWORD processId)
    : process_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, processId)) {}

WatchedProcess::WatchedProcess(UniqueKernelHandle process) : process_(std::move(process)) {}

WatchedProcess::~WatchedProcess() {
  if (process_ && running()) {
    TerminateProcess(process_.get(), 0);
    // Waits until the process is really gone, since its exe cannot be deleted from the temporary
    // directory before that.
    WaitForSingleObject(process_.get(), kPatienceMs);
  }
}

DWORD WatchedProcess::id() const { return process_ ? GetProcessId(process_.get()) : 0; }

bool WatchedProcess::running() const {
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool WatchedProcess::WaitForEnd() const {
  return process_ && WaitForSingleObject(process_.get(), kPatienceMs) == WAIT_OBJECT_0;
}

DWORD WatchedProcess::exitCode() const {
  // A running process and an empty object both give STILL_ACTIVE, so wait for the end before
  // reading the code.
  DWORD code = STILL_ACTIVE;
  if (process_) GetExitCodeProcess(process_.get(), &code);
  return code;
}

ULONGLONG WatchedProcess::exitTime() const {
  FILETIME created, exited, kernel, user;
  // The exit time GetProcessTimes gives is undefined while the process runs, hence the check
  // before the call.
  if (!process_ || running() ||
      !GetProcessTimes(process_.get(), &created, &exited, &kernel, &user)) {
    return 0;
  }
  // Joins the two halves into one number that can be compared: high 1 and low 5 give 4294967301.
  return (static_cast<ULONGLONG>(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
}

WatchedProcess StartProgram(const std::wstring& exePath, const std::wstring& arguments) {
  std::wstring commandLine = L"\"" + exePath + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // With no separate program name, Windows takes the exe from the command line, and the quotes
  // keep a path with blanks from being split there.
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return WatchedProcess();
  }
  CloseHandle(info.hThread);
  return WatchedProcess(UniqueKernelHandle(info.hProcess));
}

bool StartSample(const std::wstring& exePath, const std::wstring& arguments, SampleRun& run) {
  const std::wstring trace = TracePath(exePath);
  // A trace left by an earlier run from the same path would otherwise satisfy WaitForTrace at
  // once, with the ids of processes long gone.
  DeleteFileW(trace.c_str());
  run.main = StartProgram(exePath, arguments);
  return run.main.valid() && WaitForTrace(trace, run.trace) && WatchTraced(run.trace, run);
}

bool WatchTraced(const Trace& trace, SampleRun& run) {
  // A caller that did not start the process itself passes an empty `run.main`, and the process is
  // then opened by the id in the trace.
  if (!run.main.valid()) run.main = WatchedProcess(TracedId(trace, L"pid"));
  if (const DWORD child = TracedId(trace, L"child")) run.child = WatchedProcess(child);
  if (const DWORD spawned = TracedId(trace, L"spawned")) run.spawned = WatchedProcess(spawned);
  // The id must match the trace, which shows that the trace comes from the process being watched.
  // The child and the spawned command do not affect the result; check their valid() where they
  // matter.
  return run.main.valid() && run.main.id() == TracedId(trace, L"pid");
}

}  // namespace samples
