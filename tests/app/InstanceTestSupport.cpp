/*
 * Starts real probe processes, follows them through kernel objects and gives the tests their own
 * view of the shared block. A start creates a named event and passes its name on the command line;
 * later waits poll that event and the process handle while handling this thread's messages. The
 * same pumping delivers the window-creation events, which land in one set for the whole file, so a
 * new watch wipes what an earlier one saw. Quit belongs after a successful ready wait, when the
 * probe's message queue is known to exist.
 */
#include "tests/app/InstanceTestSupport.h"

#include <cstring>

#include "tests/support/NameSquatter.h"
#include "tests/support/WindowProbe.h"

namespace {

constexpr DWORD kBlockSize = 24;
// 30 s: far more than any start-up or hand-over takes, so that only a hang ends a wait.
constexpr DWORD kWaitMs = 30000;

// The threads that created windows while a watch was on; one watch at a time.
std::set<DWORD> g_creatingThreads;

void CALLBACK OnWindowCreated(HWINEVENTHOOK, DWORD, HWND, LONG object, LONG child, DWORD thread,
                              DWORD) {
  // Carets, cursors and parts of a window raise this event too; only the window object itself
  // counts.
  if (object == OBJID_WINDOW && child == CHILDID_SELF) g_creatingThreads.insert(thread);
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition) {
  return windowprobe::PumpUntil(condition, kWaitMs);
}

DWORD WindowOwner(HWND window) {
  DWORD processId = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &processId);
  return processId;
}

ProbeProcess::~ProbeProcess() {
  if (process_ && Running()) {
    // 99 is none of the probe's own exit codes (0, 3 and 4).
    TerminateProcess(process_.get(), 99);
    // Termination is asynchronous: until the process has ended, its named objects can still exist
    // for the next test.
    WaitForSingleObject(process_.get(), kWaitMs);
  }
}

bool ProbeProcess::StartProbe(const std::wstring& exe, const wchar_t* mode,
                              const std::wstring& goEvent) {
  static LONG counter = 0;
  const std::wstring readyName = L"KivaroProbeReady-" + std::to_wstring(GetCurrentProcessId()) +
                                 L"-" + std::to_wstring(InterlockedIncrement(&counter));
  // Must exist before the process starts, since the probe only opens it by name. Manual reset
  // keeps it set, so WaitReady can test it repeatedly.
  ready_.reset(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!ready_) return false;
  // The probe splits its arguments at blanks, so no name may contain one.
  return Start(exe,
               std::wstring(mode) + L" " + readyName + (goEvent.empty() ? L"" : L" " + goEvent));
}

bool ProbeProcess::Start(const std::wstring& exe, const std::wstring& arguments) {
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, hence the modifiable buffer.
  if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  process_.reset(info.hProcess);
  processId_ = info.dwProcessId;
  threadId_ = info.dwThreadId;
  return true;
}

bool ProbeProcess::WaitReady() {
  auto ready = [this] { return WaitForSingleObject(ready_.get(), 0) == WAIT_OBJECT_0; };
  WaitUntil([&] { return ready() || !Running(); });
  return ready();
}

bool ProbeProcess::Run(const std::wstring& exe, const wchar_t* mode) {
  return StartProbe(exe, mode) && WaitReady();
}

bool ProbeProcess::WaitEnded() {
  return WaitUntil([this] { return !Running(); });
}

bool ProbeProcess::Running() const {
  return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

DWORD ProbeProcess::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

bool ProbeProcess::Quit() {
  // Ends the probe's message loop, which makes its exit code 3.
  PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  return WaitEnded();
}

// A null mapping gives an empty block; length 0 maps the whole section.
TestBlock::TestBlock(HANDLE mapping)
    : mapping_(mapping),
      view_(mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr) {}

TestBlock TestBlock::Create(const std::wstring& name) {
  return TestBlock(squat::MakeSection(name, squat::kUpdaterSecurity, PAGE_READWRITE, kBlockSize));
}

TestBlock TestBlock::OpenExisting(const std::wstring& name) {
  return TestBlock(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
}

// The temporary handle closes on return, so asking does not keep a block alive.
bool TestBlock::Exists(const std::wstring& name) { return static_cast<bool>(OpenExisting(name)); }

ProcessRecord TestBlock::Record() const {
  ProcessRecord record;
  // The block must not be empty: there is no check for a null view.
  std::memcpy(&record, bytes(), sizeof record);
  return record;
}

HWND TestBlock::Window() const { return static_cast<HWND>(ULongToHandle(Record().window)); }

void TestBlock::Write(const ProcessRecord& record) {
  std::memcpy(view_.get(), &record, sizeof record);
}

WindowCreationWatch::WindowCreationWatch()
    : hook_(SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, nullptr, OnWindowCreated, 0,
                            0, WINEVENT_OUTOFCONTEXT)) {
  g_creatingThreads.clear();
}

WindowCreationWatch::~WindowCreationWatch() {
  if (hook_ != nullptr) UnhookWinEvent(hook_);
}

bool WindowCreationWatch::CreatedOnThread(DWORD threadId) const {
  // Events already sent may still wait in this thread's queue.
  windowprobe::PumpFor(0);
  return g_creatingThreads.count(threadId) != 0;
}
