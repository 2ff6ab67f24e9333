#include "app/InstanceBlock.h"

#include "base/FormatString.h"
#include "base/ProgramPath.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"

namespace {

// The whole block: the ProcessRecord and 12 reserved bytes that stay zero.
constexpr DWORD kBlockSize = 24;
// The block's owner is trusted only when it runs from this very program file: a stale block or
// a reused process id must not send a start to some other program's window.
bool RunsThisProgram(HANDLE process) {
  const std::wstring own = ImagePathOf(GetCurrentProcess());
  const std::wstring other = ImagePathOf(process);
  return !own.empty() && !other.empty() &&
         CompareStringOrdinal(own.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The owner's window, when the record names a live updater of this program that owns it.
HWND TrustedWindow(const ProcessRecord& owner) {
  if (owner.processId == 0 || owner.window == 0 || owner.processId == GetCurrentProcessId()) {
    return nullptr;
  }
  HWND window = static_cast<HWND>(ULongToHandle(owner.window));
  DWORD windowProcess = 0;
  if (!IsWindow(window) || GetWindowThreadProcessId(window, &windowProcess) == 0 ||
      windowProcess != owner.processId) {
    return nullptr;
  }
  UniqueKernelHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.processId));
  if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT ||
      !RunsThisProgram(process.get())) {
    return nullptr;
  }
  return window;
}

// Why the section, mapped at `view`, is not a block an updater made; empty when it is. The view
// is looked at before anything is written: a section reserved but not committed would fault on
// the first write.
std::string Refusal(HANDLE section, const void* view) {
  MEMORY_BASIC_INFORMATION memory = {};
  if (VirtualQuery(view, &memory, sizeof memory) < sizeof memory) {
    return FormatString("cannot be looked at: Win32 error %lu", GetLastError());
  }
  if (memory.State != MEM_COMMIT || memory.Protect != PAGE_READWRITE ||
      memory.RegionSize < kBlockSize) {
    return FormatString(
        "is not %lu bytes of committed read-write memory (state 0x%lx, protection 0x%lx, %lu "
        "bytes)",
        kBlockSize, memory.State, memory.Protect, static_cast<unsigned long>(memory.RegionSize));
  }
  if (!OwnedByAdministrators(section)) return "is not owned by the administrators or SYSTEM";
  return std::string();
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
  refusal.clear();
  view.reset();
  mapping.reset();
  LockSecurity security;
  UniqueKernelHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, security.attributes(),
                                                PAGE_READWRITE, 0, kBlockSize, name.c_str()));
  DWORD error = GetLastError();
  alreadyExisted = section && error == ERROR_ALREADY_EXISTS;
  UniqueViewOf<ProcessRecord> mapped;
  if (section) {
    mapped.reset(
        static_cast<ProcessRecord*>(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0)));
    error = GetLastError();
  }
  if (!section) {
    refusal = FormatString("could not be made: Win32 error %lu", error);
  } else if (!mapped) {
    refusal = FormatString("cannot be mapped: Win32 error %lu", error);
  } else {
    refusal = Refusal(section.get(), mapped.get());
  }
  if (!refusal.empty()) {
    refusal =
        "single-instance block not used, this run's window not published in it: the "
        "section " +
        WideToAnsiString(name) + " " + refusal;
    return;
  }
  mapping = std::move(section);
  view = std::move(mapped);
}

void InstanceBlock::LogRefusal() const {
  if (!refusal.empty()) RunLog::Line(refusal);
}

void InstanceBlock::Claim() {
  if (view) *view.get() = ProcessRecord{GetCurrentProcessId(), GetTickCount(), 0};
}

bool InstanceBlock::ActivateRunningInstance() {
  if (!view) return false;
  const ProcessRecord owner = *view.get();
  HWND window = TrustedWindow(owner);
  if (window == nullptr) return false;
  BringToFront(window);
  return true;
}

void InstanceBlock::RecordWindow(HWND window) {
  if (view) view.get()->window = HandleToULong(window);
}

void InstanceBlock::Close() {
  view.reset();
  mapping.reset();
  lock.Release();
}
