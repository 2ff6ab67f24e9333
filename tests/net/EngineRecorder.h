// Test doubles around the HTTP engine: a handler that records every operation it receives, per
// task, and a manager that records the reports of the request execution and forwards them to
// the task's handler by the manager's rule (synchronous tasks always, queued tasks only while
// their handler is registered).
#pragma once

#include "net/HttpTaskHandler.h"
#include "net/NetResHander.h"
#include "net/RequestTask.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CHttpDispatcher;

// What one task received, in order. A run of pieces with data shows as one "OnData" entry, the
// closing empty piece as "OnData(0)".
struct TaskTrace {
  std::vector<std::string> calls;
  std::string body;
  std::wstring headers;
  // The thread of each call.
  std::vector<DWORD> threads;
};

class TraceHandler : public CHttpDefaultHandler {
 public:
  // Called first in every operation, with its name, on the thread that runs it: a test holds a
  // task at a stage here, or learns that it got there.
  std::function<void(const char* call, stRequestTask* task)> onCall;
  // OnData answers -1 once this many body bytes have arrived (0 = never).
  size_t stopAfter = 0;
  // Pieces of a streamed request body, handed out one per OnRequestBody.
  std::vector<std::string> bodyPieces;

  bool OnFailed(uint32_t error, int32_t status, stRequestTask* task) override;
  bool OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) override;
  void OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) override;
  void OnResponse(stRequestTask* task, uint32_t lengthLow, int32_t lengthHigh,
                  uint32_t status) override;
  int32_t OnData(const uint8_t* data, uint32_t length, stRequestTask* task) override;
  void OnComplete(const char* cacheFile, stRequestTask* task) override;
  bool OnCacheHit(const char* cacheFile, uint32_t size, stRequestTask* task) override;

  // The trace of the task whose pUserData is `key`.
  TaskTrace Trace(const void* key);
  // How many tasks have reached OnComplete or OnFailed.
  size_t Ended();

 private:
  void Record(stRequestTask* task, const std::string& call);

  std::mutex lock_;
  std::map<const void*, TaskTrace> traces_;
  size_t nextPiece_ = 0;
  size_t ended_ = 0;
};

class RecordingManager : public INetResManager {
 public:
  // Called first in every IsCancelled, i.e. on the dispatcher thread before it starts a queued
  // task: a test holds the dispatcher here.
  std::function<void(stRequestTask* task)> onIsCancelled;
  // Queued tasks go here.
  CHttpDispatcher* dispatcher = nullptr;

  void Register(CHttpTaskHandler* handler);

  bool OnFailed(uint32_t error, int32_t status, stRequestTask* task) override;
  bool OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) override;
  void OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) override;
  NetResCacheEntry* OnResponse(stRequestTask* task, uint32_t lengthLow, int32_t lengthHigh,
                               uint32_t status) override;
  int32_t OnData(const uint8_t* data, uint32_t length, stRequestTask* task,
                 NetResCacheEntry* entry) override;
  void OnComplete(NetResCacheEntry* entry, stRequestTask* task) override;
  bool IsCancelled(stRequestTask* task) override;
  bool Request(stRequestTask* task) override;
  uint32_t HashUrl(const wchar_t* url) override;
  bool Unregister(CHttpTaskHandler* handler) override;

  // Every report the execution made, in order, with a mark when OnData or OnComplete did not
  // get back the entry that OnResponse answered.
  std::vector<std::string> Reports();

 private:
  bool Forwarded(stRequestTask* task);
  void Note(const std::string& report, NetResCacheEntry* entry = nullptr, bool withEntry = false);

  std::mutex lock_;
  std::set<CHttpTaskHandler*> registry_;
  std::vector<std::string> reports_;
  // The entry OnResponse answers: any address that is not null will do.
  int entryMark_ = 0;
};

// Waits until `done` answers true, looking every few milliseconds; false after `ms`.
bool WaitUntil(const std::function<bool()>& done, DWORD ms = 20000);

// A manual-reset event for holding and releasing engine threads.
class Gate {
 public:
  Gate() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Gate() { ::CloseHandle(event_); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open() { ::SetEvent(event_); }
  bool IsOpen() const { return ::WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
  // False after 20 s: a test that hangs fails instead.
  bool Wait() const { return ::WaitForSingleObject(event_, 20000) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
};

// Compares bodies without printing them whole: says the sizes and the first differing byte.
::testing::AssertionResult SameBody(const std::string& body, const std::string& expected);

// The key a test puts into pUserData to tell its tasks apart.
inline void* TaskKey(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); }
