#include "app/InstanceBlock.h"

#include "base/ProgramPath.h"

namespace {

// The whole block: the ProcessRecord and 12 reserved bytes that stay zero.
constexpr DWORD kBlockSize = 24;
// An owner that registered this recently is still starting up and will show its own window.
constexpr DWORD kStartupToleranceMs = 3;
// 5000 ms: the longest the new updater waits for an ended predecessor to be gone.
constexpr DWORD kEndWaitMs = 5000;
// The process named in the block may only be ended when it is an updater run from this very
// program file: a stale block or a reused process id must not end an unrelated program.
bool RunsThisProgram(HANDLE process) {
  const std::wstring own = ImagePathOf(GetCurrentProcess());
  const std::wstring other = ImagePathOf(process);
  return !own.empty() && !other.empty() &&
         CompareStringOrdinal(own.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void EndEarlierUpdater(DWORD processId) {
  // Never this process itself: its id may name a creator that is long gone.
  if (processId == GetCurrentProcessId()) return;
  const UniqueKernelHandle process(OpenProcess(
      SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return;
  // One handle for the check and the ending, so the id cannot change hands in between.
  if (RunsThisProgram(process.get()) && TerminateProcess(process.get(), 0)) {
    WaitForSingleObject(process.get(), kEndWaitMs);
  }
}

void BringToFront(HWND window) {
  // Joining the foreground thread's input lets this process move the foreground at all.
  const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD ownThread = GetCurrentThreadId();
  AttachThreadInput(ownThread, foregroundThread, TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  // Topmost and back raises the window above every other without leaving it pinned there.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(window);
  AttachThreadInput(ownThread, foregroundThread, FALSE);
  InvalidateRect(window, nullptr, TRUE);
}

}  // namespace

void InstanceBlock::Open(const std::wstring& name) {
  alreadyExisted = false;
  mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize,
                                   name.c_str()));
  const DWORD error = GetLastError();
  if (!mapping) return;
  view.reset(
      static_cast<ProcessRecord*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0)));
  if (error == ERROR_ALREADY_EXISTS) {
    alreadyExisted = true;
    return;
  }
  if (view) {
    view.get()->processId = GetCurrentProcessId();
    view.get()->tickCount = GetTickCount();
  }
}

bool InstanceBlock::ActivateRunningInstance() {
  if (!alreadyExisted) return false;
  ProcessRecord owner = {};
  if (view) owner = *view.get();
  if (owner.window != 0) {
    BringToFront(static_cast<HWND>(ULongToHandle(owner.window)));
    return true;
  }
  // 3 ms, not seconds: an owner older than that and still without a window is taken for hung.
  if (owner.tickCount != 0 && owner.tickCount + kStartupToleranceMs >= GetTickCount()) {
    return true;
  }
  if (owner.processId != 0) EndEarlierUpdater(owner.processId);
  return false;
}

void InstanceBlock::RecordWindow(HWND window) {
  if (view) view.get()->window = HandleToULong(window);
}

void InstanceBlock::Close() {
  view.reset();
  mapping.reset();
}
