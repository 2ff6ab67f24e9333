// The engine-side interfaces: the request execution reports each stage of a task to the task's
// manager through CNetResHander; the manager adds its cache and its handler registry and passes
// the reports on to the task's handler.
#pragma once

#include <cstdint>

struct stRequestTask;
struct NetResCacheEntry;
class CHttpTaskHandler;

class CNetResHander {
 public:
  virtual ~CNetResHander() = default;
  virtual bool OnFailed(uint32_t error, int32_t status, stRequestTask* task) = 0;
  virtual bool OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) = 0;
  virtual void OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) = 0;
  // Answers the cache entry that receives the body, or null. The execution passes it back to
  // every OnData and to OnComplete.
  virtual NetResCacheEntry* OnResponse(stRequestTask* task, uint32_t lengthLow, int32_t lengthHigh,
                                       uint32_t status) = 0;
  virtual int32_t OnData(const uint8_t* data, uint32_t length, stRequestTask* task,
                         NetResCacheEntry* entry) = 0;
  virtual void OnComplete(NetResCacheEntry* entry, stRequestTask* task) = 0;
  // True when the task's handler is no longer registered (or it has none).
  virtual bool IsCancelled(stRequestTask* task) = 0;
};

class INetResManager : public CNetResHander {
 public:
  // Answers from the cache, runs a synchronous task or queues the task. False = a synchronous
  // run failed, with its code in task->nResult.
  [[nodiscard]] virtual bool Request(stRequestTask* task) = 0;
  // The cache's URL hash; 0 for a null or empty URL or a manager without cache.
  virtual uint32_t HashUrl(const wchar_t* url) = 0;
  // Removes a handler from the registry; true when it was there.
  virtual bool Unregister(CHttpTaskHandler* handler) = 0;
};
