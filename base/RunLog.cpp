#include "base/RunLog.h"

#include <windows.h>

#include <cstdio>

#include "base/ProgramPath.h"
#include "base/SectionLock.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "base/UrlParts.h"

namespace RunLog {
namespace {

constexpr DWORD kMaxLogBytes = 1024 * 1024;
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kFullLine[] = "the log is full: later lines are left out";

// The open log. Guarded by `lock`: the UI thread and the install worker both write.
struct State {
  CriticalSection lock;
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
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"\\update.log";
  const std::wstring previous = path + L".1";
  State& log = Log();
  const SectionLock held = log.lock.Lock();
  if (!log.file) {
    MoveFileExW(path.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING);
    // Others may read the log while it grows: the tests, a support tool, an editor.
    log.file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (log.file) {
      // The mark lets older editors on a Chinese Windows read UTF-8 instead of code page 936.
      log.written = WriteAll(log.file.get(), kUtf8Mark) ? sizeof kUtf8Mark - 1 : 0;
      log.path = path;
      log.full = false;
    }
  }
}

void Stop() {
  State& log = Log();
  const SectionLock held = log.lock.Lock();
  log.file.reset();
  log.path.clear();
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
