/*
 * Turns the engine's callbacks into strings that tests can compare. RecordingManager notes each
 * report, then passes it to the task's handler if Forwarded allows; TraceHandler files what it
 * hears under the task's pUserData. Each object guards its records with its own mutex but runs
 * test hooks and forwarded calls unlocked, so these may block or call back in. Request starts both
 * paths: synchronous tasks run at once, the others are queued.
 */
#include "tests/net/EngineRecorder.h"

#include "net/HttpDispatcher.h"
#include "net/HttpRequest.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Cuts the result at 255 characters, as vsnprintf keeps the last byte for the terminator; a long
// cache file name loses its end.
std::string Text(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

}  // namespace

// Keeps threads[i] matched to calls[i]: a further piece of a data run adds to neither, so the run
// shows the thread of its first piece.
void TraceHandler::Record(stRequestTask* task, const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  TaskTrace& trace = traces_[task->pUserData];
  if (call == "OnData" && !trace.calls.empty() && trace.calls.back() == "OnData") return;
  trace.calls.push_back(call);
  trace.threads.push_back(::GetCurrentThreadId());
  if (call.rfind("OnComplete", 0) == 0 || call.rfind("OnFailed", 0) == 0) ++ended_;
}

bool TraceHandler::OnFailed(uint32_t error, int32_t status, stRequestTask* task) {
  // The hook comes before Record, so while a test holds it the call is not yet in the trace and
  // Ended has not counted the task.
  if (onCall) onCall("OnFailed", task);
  Record(task, Text("OnFailed(%u,%d)", error, status));
  return true;
}

bool TraceHandler::OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) {
  if (onCall) onCall("OnRequestBody", task);
  Record(task, Text("OnRequestBody(%u)", reserved));
  std::lock_guard<std::mutex> hold(lock_);
  if (nextPiece_ >= bodyPieces.size()) {
    *length = 0;
    return false;
  }
  // One position serves all tasks of this handler and is not rewound. pBody points into the string
  // itself, so bodyPieces must stay unchanged while the piece is in use.
  const std::string& piece = bodyPieces[nextPiece_++];
  task->pBody = reinterpret_cast<const uint8_t*>(piece.data());
  *length = static_cast<uint32_t>(piece.size());
  return true;
}

void TraceHandler::OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) {
  if (onCall) onCall("OnHeaders", task);
  Record(task, "OnHeaders");
  std::lock_guard<std::mutex> hold(lock_);
  // The size counts bytes: with the two-byte wchar_t of Windows, 200 bytes make 100 characters.
  traces_[task->pUserData].headers.assign(headers, size / sizeof(wchar_t));
}

void TraceHandler::OnResponse(stRequestTask* task, uint32_t lengthLow, int32_t lengthHigh,
                              uint32_t status) {
  if (onCall) onCall("OnResponse", task);
  Record(task, Text("OnResponse(%u,%d,%u)", lengthLow, lengthHigh, status));
}

int32_t TraceHandler::OnData(const uint8_t* data, uint32_t length, stRequestTask* task) {
  if (onCall) onCall("OnData", task);
  Record(task, length ? "OnData" : "OnData(0)");
  std::lock_guard<std::mutex> hold(lock_);
  std::string& body = traces_[task->pUserData].body;
  body.append(reinterpret_cast<const char*>(data), length);
  // The piece that crosses the limit is already stored: with stopAfter 5000 and pieces of 3000,
  // the second answers -1 and body holds 6000 bytes.
  if (stopAfter != 0 && body.size() >= stopAfter) return -1;
  return static_cast<int32_t>(length);
}

void TraceHandler::OnComplete(const char* cacheFile, stRequestTask* task) {
  if (onCall) onCall("OnComplete", task);
  Record(task, cacheFile ? Text("OnComplete(%s)", cacheFile) : "OnComplete(null)");
}

bool TraceHandler::OnCacheHit(const char* cacheFile, uint32_t size, stRequestTask* task) {
  if (onCall) onCall("OnCacheHit", task);
  Record(task, Text("OnCacheHit(%s,%u)", cacheFile, size));
  return true;
}

TaskTrace TraceHandler::Trace(const void* key) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = traces_.find(key);
  return found == traces_.end() ? TaskTrace() : found->second;
}

size_t TraceHandler::Ended() {
  std::lock_guard<std::mutex> hold(lock_);
  return ended_;
}

void RecordingManager::Register(CHttpTaskHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  registry_.insert(handler);
}

bool RecordingManager::Unregister(CHttpTaskHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  return registry_.erase(handler) != 0;
}

// Releases the lock before the caller reaches the handler, so a handler may unregister itself
// inside a callback without a deadlock; that call still finishes.
bool RecordingManager::Forwarded(stRequestTask* task) {
  if (!task->pHandler) return false;
  if (task->bSync) return true;
  std::lock_guard<std::mutex> hold(lock_);
  return registry_.count(task->pHandler) != 0;
}

void RecordingManager::Note(const std::string& report, NetResCacheEntry* entry, bool withEntry) {
  std::lock_guard<std::mutex> hold(lock_);
  // Reports that carry no entry arrive with the null default, so withEntry keeps them from being
  // marked as lost.
  const bool entryKept = entry == reinterpret_cast<NetResCacheEntry*>(&entryMark_);
  reports_.push_back(withEntry && !entryKept ? report + " [entry lost]" : report);
}

bool RecordingManager::OnFailed(uint32_t error, int32_t status, stRequestTask* task) {
  Note(Text("OnFailed(%u,%d)", error, status));
  if (Forwarded(task)) task->pHandler->OnFailed(error, status, task);
  return true;
}

bool RecordingManager::OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) {
  Note("OnRequestBody");
  return Forwarded(task) && task->pHandler->OnRequestBody(task, reserved, length);
}

void RecordingManager::OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) {
  Note("OnHeaders");
  if (Forwarded(task)) task->pHandler->OnHeaders(headers, size, task);
}

NetResCacheEntry* RecordingManager::OnResponse(stRequestTask* task, uint32_t lengthLow,
                                               int32_t lengthHigh, uint32_t status) {
  Note(Text("OnResponse(%u,%d,%u)", lengthLow, lengthHigh, status));
  if (Forwarded(task)) task->pHandler->OnResponse(task, lengthLow, lengthHigh, status);
  return reinterpret_cast<NetResCacheEntry*>(&entryMark_);
}

int32_t RecordingManager::OnData(const uint8_t* data, uint32_t length, stRequestTask* task,
                                 NetResCacheEntry* entry) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    const bool entryKept = entry == reinterpret_cast<NetResCacheEntry*>(&entryMark_);
    const bool morePieces = length && !reports_.empty() && reports_.back() == "OnData";
    // A lost entry gets its line even within a run; the next good piece then starts a new "OnData"
    // line, as the last one no longer matches.
    if (!morePieces || !entryKept) {
      reports_.push_back(std::string(length ? "OnData" : "OnData(0)") +
                         (entryKept ? "" : " [entry lost]"));
    }
  }
  return Forwarded(task) ? task->pHandler->OnData(data, length, task) : 0;
}

void RecordingManager::OnComplete(NetResCacheEntry* entry, stRequestTask* task) {
  Note("OnComplete", entry, true);
  if (Forwarded(task)) task->pHandler->OnComplete(nullptr, task);
}

bool RecordingManager::IsCancelled(stRequestTask* task) {
  // The hook runs before the registry is read, so an Unregister made while a test holds it counts
  // in the answer.
  if (onIsCancelled) onIsCancelled(task);
  if (!task->pHandler) return true;
  std::lock_guard<std::mutex> hold(lock_);
  return registry_.count(task->pHandler) == 0;
}

bool RecordingManager::Request(stRequestTask* task) {
  task->pManager = this;
  if (task->bSync) {
    task->nResult = RunTaskSync(task);
    return task->nResult == 0;
  }
  // Registering must come before queuing: the dispatcher thread could otherwise ask IsCancelled
  // first and find the handler missing.
  if (task->pHandler) Register(task->pHandler);
  dispatcher->Enqueue(task);
  return true;
}

uint32_t RecordingManager::HashUrl(const wchar_t*) { return 0; }

std::vector<std::string> RecordingManager::Reports() {
  std::lock_guard<std::mutex> hold(lock_);
  return reports_;
}

bool WaitUntil(const std::function<bool()>& done, DWORD ms) {
  const DWORD start = ::GetTickCount();
  while (!done()) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (::GetTickCount() - start > ms) return false;
    ::Sleep(5);
  }
  return true;
}

::testing::AssertionResult SameBody(const std::string& body, const std::string& expected) {
  if (body == expected) return ::testing::AssertionSuccess();
  // If one body is the start of the other, this ends at the shorter size: "abc" against "abcd"
  // reports 3.
  size_t at = 0;
  while (at < body.size() && at < expected.size() && body[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "body of " << body.size() << " bytes, expected "
                                       << expected.size() << ", first difference at " << at;
}
