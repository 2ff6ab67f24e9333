#include "base/RunLog.h"

#include <windows.h>

#include <cstdio>

#include "base/HeldFile.h"
#include "base/OwnFolder.h"
#include "base/ProgramPath.h"
#include "base/SectionLock.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "base/UrlParts.h"

namespace RunLog {
namespace {

constexpr DWORD kMaxLogBytes = 1024 * 1024;
constexpr wchar_t kLogName[] = L"update.log";
constexpr wchar_t kPreviousName[] = L"update.log.1";
constexpr DWORD kEntryAccess = DELETE | GENERIC_READ | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kEntryShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kFullLine[] = "the log is full: later lines are left out";

// The open log. Guarded by `lock`: the UI thread and the install worker both write.
struct State {
  CriticalSection lock;
  CHeldFile folder;  // the log's folder, held while the log is open
  std::wstring refused;
  std::string folderNote;  // what became of the folder, told after the run's first line
  UniqueFile file;
  std::wstring path;
  DWORD written = 0;
  bool full = false;
};

State& Log() {
  static State state;
  return state;
}

std::string Stamped(const std::string& utf8) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char head[96];
  std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03uZ pid %lu tid %lu  ",
                now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                now.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId());
  std::string line = head + utf8;
  // One step, one line: a text's own line breaks would pass for lines of their own.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\r\n";
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD done = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
         done == bytes.size();
}

// Under the lock.
void Append(State& log, const std::string& utf8) {
  if (!log.file || log.full) return;
  const std::string line = Stamped(utf8);
  const std::string closing = Stamped(kFullLine);
  // Room is always kept for the line that says the log is full.
  if (log.written + line.size() + closing.size() > kMaxLogBytes) {
    log.full = true;
    if (WriteAll(log.file.get(), closing)) log.written += static_cast<DWORD>(closing.size());
    return;
  }
  if (WriteAll(log.file.get(), line)) log.written += static_cast<DWORD>(line.size());
}

void Write(const std::string& utf8) {
  State& log = Log();
  const SectionLock held = log.lock.Lock();
  Append(log, utf8);
  // The first line names the program and its version; what became of the folder follows it.
  if (!log.folderNote.empty()) {
    Append(log, log.folderNote);
    log.folderNote.clear();
  }
}

// Writes the last `kMaxLogBytes` of the open log `from` as a new file `name` in `folder`, from
// the first whole line on, behind the UTF-8 mark.
void WriteTail(HANDLE from, LONGLONG size, const CHeldFile& folder, const wchar_t* name) {
  const DWORD keep = kMaxLogBytes - (sizeof kUtf8Mark - 1);
  LARGE_INTEGER start;
  start.QuadPart = size - keep;
  std::string tail(keep, '\0');
  DWORD read = 0;
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN) ||
      !ReadFile(from, &tail[0], keep, &read, nullptr) || read != keep) {
    return;
  }
  const size_t line = tail.find("\r\n");
  tail.erase(0, line == std::string::npos ? 0 : line + 2);
  CHeldFile to;
  if (CreateEntry(folder, name, GENERIC_WRITE, 0, to) == 0 && WriteAll(to.handle(), kUtf8Mark)) {
    WriteAll(to.handle(), tail);
  }
}

// The log of the run before becomes update.log.1, at most 1 MB (its last 1 MB when an older
// program let it grow), in place of the one before it. All by handle in the held folder: a log
// that is a link is left alone, and when update.log.1 is one or cannot go, the previous log is
// not kept.
void KeepPrevious(const CHeldFile& folder) {
  CHeldFile previous;
  if (OpenEntry(folder, kLogName, kEntryAccess, kEntryShare, previous) != 0 ||
      previous.kind() != HeldKind::kFile) {
    return;
  }
  CHeldFile older;
  const bool room = OpenEntry(folder, kPreviousName, kEntryAccess, kEntryShare, older) == 0 &&
                    (older.kind() == HeldKind::kMissing ||
                     (older.kind() == HeldKind::kFile && DeleteHeld(older) == 0));
  LARGE_INTEGER size = {};
  if (room && GetFileSizeEx(previous.handle(), &size)) {
    if (size.QuadPart <= kMaxLogBytes) {
      if (RenameHeld(previous, folder, kPreviousName) == 0) return;
    } else {
      WriteTail(previous.handle(), size.QuadPart, folder, kPreviousName);
    }
  }
  // A log that cannot go now leaves this run without one: no log is ever truncated in place.
  if (DeleteHeld(previous) != 0) return;
}

std::string Utf8OfWide(const std::wstring& text) {
  std::string utf8;
  return WideToUtf8(text, utf8) ? utf8 : std::string("(text not readable)");
}

}  // namespace

void Start() {
  const std::wstring folder = FolderOf(OwnProgramPath());
  if (!folder.empty()) StartIn(folder + L"tmp");
}

void StartIn(const std::wstring& folder) {
  State& log = Log();
  const SectionLock held = log.lock.Lock();
  if (log.file) return;
  log.refused.clear();
  // The folder is held for the whole run and everything in it is opened by handle: a standard
  // user may own the folder the program was copied into, and a link planted there must never
  // steer a write or a rename of this elevated process.
  const std::wstring parent = FolderOf(folder);
  CHeldFile above;
  if (parent.empty() || HoldFolder(parent, above) != 0) return;
  const std::wstring leaf = folder.substr(parent.size());
  // The package, the log and the crash dump lie there: a folder of the updater's own, which
  // Users may read (support asks the player for the log) and only administrators change.
  OwnFolderReport report;
  const DWORD error = HoldOwnFolder(above, leaf, FolderRole::kLog, log.folder, report);
  if (error == kErrorLinkInPath) log.refused = PlainPath(EntryPath(above, leaf));
  if (error != 0 || log.folder.kind() != HeldKind::kFolder) {
    log.folder.Close();
    return;
  }
  KeepPrevious(log.folder);
  const std::wstring path = EntryPath(log.folder, kLogName);
  // A new file: the rotation took the old log away, and a name still there (a link whose target
  // is gone, a log in use) is never written through. Others may read the log while it grows:
  // the tests, a support tool, an editor.
  CHeldFile created;
  if (CreateEntry(log.folder, kLogName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  created) == 0) {
    log.file.reset(created.Release());
  }
  if (log.file) {
    // The mark lets older editors on a Chinese Windows read UTF-8 instead of code page 936.
    log.written = WriteAll(log.file.get(), kUtf8Mark) ? sizeof kUtf8Mark - 1 : 0;
    log.path = PlainPath(path);
    log.full = false;
    const std::wstring line =
        OwnFolderLogLine(L"log folder", PlainPath(EntryPath(above, leaf)), report);
    log.folderNote = Utf8OfWide(line);
  }
}

std::wstring RefusedFolder() {
  State& log = Log();
  const SectionLock held = log.lock.Lock();
  return log.refused;
}

void Stop() {
  State& log = Log();
  const SectionLock held = log.lock.Lock();
  log.file.reset();
  log.folder.Close();
  log.path.clear();
  log.folderNote.clear();
}

std::wstring Path() {
  State& log = Log();
  const SectionLock held = log.lock.Lock();
  return log.path;
}

std::wstring WithoutCredentials(const std::wstring& text) { return TextWithoutSecrets(text); }

void Line(const std::wstring& text) { Write(Utf8OfWide(WithoutCredentials(text))); }

void Line(const std::string& ansiText) { Line(AnsiToWideString(ansiText)); }

// Any program of the session can read the debugger output: it gets the line as the log does.
void DebugOutput(const std::wstring& text) {
  OutputDebugStringW(WithoutCredentials(text).c_str());
  Line(text);
}

void DebugOutput(const std::string& ansiText) { DebugOutput(AnsiToWideString(ansiText)); }

std::wstring UrlForLog(const std::wstring& url) { return UrlWithoutSecrets(url); }

std::string UrlForLog(const std::string& ansiUrl) {
  return WideToAnsiString(UrlForLog(AnsiToWideString(ansiUrl)));
}

}  // namespace RunLog
