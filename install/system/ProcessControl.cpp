#include "install/system/ProcessControl.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/FormatString.h"
#include "base/ProcessRecord.h"
#include "base/ProgramPath.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"

namespace {

// 5000 ms: the time each ended process is given to be gone, and its files released, before the
// next one is ended.
constexpr DWORD kEndWaitMs = 5000;
// A first value up to this is the number of records that follow it; above it, a process id.
constexpr uint32_t kMaxListRecords = 10;
constexpr size_t kListOffset = sizeof(uint32_t);

// The bytes of the view that can be read without a fault: a block made with reserved pages
// only, or smaller than a record, must not bring the updater down.
size_t ReadableBytes(const void* view) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(view, &info, sizeof info) != sizeof info) return 0;
  if (info.State != MEM_COMMIT) return 0;
  if (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return 0;
  return info.RegionSize;
}

// The process ids the block names, in block order, empty records left out.
std::vector<DWORD> NamedProcessIds(const unsigned char* block, size_t size) {
  std::vector<DWORD> ids;
  uint32_t first = 0;
  if (size < sizeof first) return ids;
  std::memcpy(&first, block, sizeof first);
  if (first > kMaxListRecords) {
    ids.push_back(first);
    return ids;
  }
  for (uint32_t i = 0; i < first; ++i) {
    const size_t offset = kListOffset + i * sizeof(ProcessRecord);
    if (offset + sizeof(ProcessRecord) > size) break;
    ProcessRecord record;
    std::memcpy(&record, block + offset, sizeof record);
    if (record.processId != 0) ids.push_back(record.processId);
  }
  return ids;
}

// Opens a process for ending it, with the right to read its image path and times. Checking and
// ending through one handle keeps the process id from being reused by another program in
// between.
UniqueKernelHandle OpenToEnd(DWORD processId) {
  return UniqueKernelHandle(OpenProcess(
      SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
}

bool IsRunning(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// `id` and `image` only name the process in the log.
void EndProcess(HANDLE process, unsigned long id, const std::wstring& image) {
  if (!TerminateProcess(process, 0)) {
    const unsigned long error = GetLastError();
    RunLog::Line(FormatString("process %lu could not be ended: Win32 error %lu: ", id, error) +
                 WideToAnsiString(image));
    return;
  }
  const bool ended = WaitForSingleObject(process, kEndWaitMs) == WAIT_OBJECT_0;
  RunLog::Line(FormatString(ended ? "process %lu ended: " : "process %lu still ends after %lu ms: ",
                            id, static_cast<unsigned long>(kEndWaitMs)) +
               WideToAnsiString(image));
}

// Ends the direct children of `parentId` one at a time, never the updater itself: only those
// whose executable lies inside `installDir` and, when the parent is known by its handle, that
// were created no earlier than it. A process that names `parentId` as its parent but is older
// than the process holding that id now is the child of an earlier holder of a reused id.
void EndChildren(DWORD parentId, HANDLE parent, DWORD selfId, const std::wstring& installDir) {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != parentId || entry.th32ProcessID == selfId) continue;
    UniqueKernelHandle child = OpenToEnd(entry.th32ProcessID);
    if (!child) continue;
    const unsigned long id = entry.th32ProcessID;
    if (!IsPathInsideDirectory(ImagePathOf(child.get()), installDir)) {
      RunLog::Line(
          FormatString("process %lu left running: it lies outside the install directory", id));
      continue;
    }
    if (parent != nullptr && !CreatedNoEarlierThan(child.get(), parent)) {
      RunLog::Line(FormatString("process %lu left running: it is older than process %lu", id,
                                static_cast<unsigned long>(parentId)));
      continue;
    }
    EndProcess(child.get(), id, entry.szExeFile);
  }
}

void EndNamedProcess(DWORD processId, DWORD selfId, const std::wstring& installDir) {
  UniqueKernelHandle process = OpenToEnd(processId);
  if (!process || !IsRunning(process.get())) {
    // Gone already: its image cannot vouch for its children any more, so each of them has to
    // vouch for itself; an exited process still tells when it was created.
    EndChildren(processId, process.get(), selfId, installDir);
    return;
  }
  const std::wstring image = ImagePathOf(process.get());
  if (!IsPathInsideDirectory(image, installDir)) {
    RunLog::Line(FormatString("process %lu left running: it lies outside the install directory",
                              static_cast<unsigned long>(processId)));
    return;
  }
  EndChildren(processId, process.get(), selfId, installDir);
  EndProcess(process.get(), processId, image);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The full, long form of `path` without closing separators; empty when it cannot be made.
std::wstring NormalisePath(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring plain = path;
  if (StartsWith(plain, L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + plain.substr(8);
  } else if (StartsWith(plain, L"\\\\?\\")) {
    plain = plain.substr(4);
  }
  DWORD size = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(plain.c_str(), size, &full[0], nullptr);
  if (size == 0 || size >= full.size()) return {};
  full.resize(size);
  // Short 8.3 names are expanded where the path exists; a path that does not exist keeps the
  // names it was given.
  size = GetLongPathNameW(full.c_str(), nullptr, 0);
  if (size != 0) {
    std::wstring longPath(size, L'\0');
    size = GetLongPathNameW(full.c_str(), &longPath[0], size);
    if (size != 0 && size < longPath.size()) {
      longPath.resize(size);
      full = longPath;
    }
  }
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  return full;
}

}  // namespace

bool IsPathInsideDirectory(const std::wstring& path, const std::wstring& directory) {
  const std::wstring full = NormalisePath(path);
  const std::wstring dir = NormalisePath(directory);
  if (full.empty() || dir.empty()) return false;
  if (full.size() <= dir.size() + 1 || full[dir.size()] != L'\\') return false;
  const int length = static_cast<int>(dir.size());
  return CompareStringOrdinal(full.c_str(), length, dir.c_str(), length, TRUE) == CSTR_EQUAL;
}

bool CreatedNoEarlierThan(HANDLE process, HANDLE other) {
  FILETIME created, otherCreated, unused1, unused2, unused3;
  if (!GetProcessTimes(process, &created, &unused1, &unused2, &unused3) ||
      !GetProcessTimes(other, &otherCreated, &unused1, &unused2, &unused3)) {
    return false;
  }
  return CompareFileTime(&created, &otherCreated) >= 0;
}

bool CloseBlockProcesses(const std::string& blockName, const std::string& installDir) {
  std::wstring name;
  if (!AnsiToWide(blockName, name)) return true;
  UniqueKernelHandle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
  if (!mapping) return true;
  UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return true;
  const std::wstring dir = AnsiToWideString(installDir);
  const DWORD selfId = GetCurrentProcessId();
  const auto* block = static_cast<const unsigned char*>(view.get());
  for (DWORD processId : NamedProcessIds(block, ReadableBytes(block))) {
    // A block naming the updater is wrong about it; the updater must go on with the update.
    if (processId == selfId) continue;
    EndNamedProcess(processId, selfId, dir);
  }
  return true;
}

bool RunProgram(const std::string& file, const std::string& parameters) {
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  // No shell message box for a missing program (the caller decides what the user sees), and the
  // start completed before returning: the window's thread closes right after it.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = "open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExA(&info) != FALSE;
}
