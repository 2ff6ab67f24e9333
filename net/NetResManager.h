// The entry point of the HTTP engine. A task submitted with Request is answered from the disk
// cache when it can be, or runs synchronously in the caller's thread, or is queued to the
// dispatcher. While it runs, the manager receives every report of the execution, stores the body
// in its cache when asked to, and passes each report on to the task's handler unless that handler
// has been unregistered.
//
// The updater shares one manager without cache: AcquireNetResManager before its download makes
// it (first reference), ReleaseNetResManager afterwards destroys it (last reference).
#pragma once

#include "base/SectionLock.h"
#include "net/NetResCache.h"
#include "net/NetResHander.h"
#include "net/RequestTask.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CHttpDispatcher;
class CHttpTaskHandler;

class CNetResManager : public INetResManager {
 public:
  // A manager with a disk cache in `cacheDir` (narrow text), or without one for null.
  explicit CNetResManager(const char* cacheDir);
  // Stops the dispatcher and waits for every queued task that is running; no task runs after.
  ~CNetResManager() override;
  CNetResManager(const CNetResManager&) = delete;
  CNetResManager& operator=(const CNetResManager&) = delete;

  // Reports of the execution. Each is passed on to the task's handler when the task has one and
  // is synchronous or its handler is still registered.
  bool OnFailed(uint32_t error, int32_t status, stRequestTask* task) override;
  // The handler's answer; false when not passed on.
  bool OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) override;
  void OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) override;
  // A new cache entry for the task's URL when the manager has a cache and the task uses it,
  // else null.
  NetResCacheEntry* OnResponse(stRequestTask* task, uint32_t lengthLow, int32_t lengthHigh,
                               uint32_t status) override;
  // The handler's answer (0 when not passed on). The piece is cached whatever the handler said.
  int32_t OnData(const uint8_t* data, uint32_t length, stRequestTask* task,
                 NetResCacheEntry* entry) override;
  // Stores the cached body, tells the handler where it lies (null when not stored) and frees
  // the entry.
  void OnComplete(NetResCacheEntry* entry, stRequestTask* task) override;
  // True when the task's handler is not in the registry (or the task has none).
  bool IsCancelled(stRequestTask* task) override;

  // Answers from the cache, runs a synchronous task or queues the task. False = a synchronous
  // run failed, with its code in task->nResult.
  [[nodiscard]] bool Request(stRequestTask* task) override;
  // The cache's URL hash; 0 for a null or empty URL or when the manager has no cache.
  uint32_t HashUrl(const wchar_t* url) override;
  // Removes `handler` from the registry; true when it was there. From then on it receives no
  // report, even of a task that is already running.
  bool Unregister(CHttpTaskHandler* handler) override;
  // Adds `handler` to the registry unless it is there; true when it was added.
  bool RegisterHandler(CHttpTaskHandler* handler);

  // The disk cache, or null.
  CNetResCache* Cache() const { return m_cache.get(); }

 private:
  bool Forwards(stRequestTask* task);

  std::unique_ptr<CNetResCache> m_cache;
  std::unique_ptr<CHttpDispatcher> m_dispatcher;
  CriticalSection m_registryLock;
  std::vector<CHttpTaskHandler*> m_handlers;
  // Cache entries from OnResponse to the end of their task, so that a task that fails after
  // its response drops its partial body, and one that ends without OnComplete does not leak it.
  CriticalSection m_entriesLock;
  std::vector<std::pair<stRequestTask*, std::unique_ptr<NetResCacheEntry>>> m_liveEntries;
};

// The holder of the updater's shared manager.
struct NetResModule {
  // Always null here; released with FreeLibrary when set.
  HMODULE module = nullptr;
  CNetResManager* manager = nullptr;
  CNetResManager* (*create)(const char* cacheDir) = nullptr;
  void (*destroy)(CNetResManager* manager) = nullptr;
};

// Takes a reference on the shared manager, creating it (without cache) for the first one.
// Always true. Acquire and release are made from one thread at a time.
bool AcquireNetResManager();
// Drops a reference; the last one destroys the manager and its holder. Always true. A release
// without a reference changes nothing.
bool ReleaseNetResManager();
// The shared manager, or null when nobody holds a reference.
CNetResManager* SharedNetResManager();
