/*
 * Sits between the request execution and the task handlers: a submitted task is answered from the
 * disk cache, run in place or queued, and the reports of its run come back through the On methods.
 * OnResponse opens a cache entry, OnData fills it, and OnComplete stores it or OnFailed drops it.
 * Meanwhile m_liveEntries owns the entry and the execution carries a raw pointer. Entries and
 * handler registry have separate locks, neither held during a handler callback. The free functions
 * at the end keep one reference-counted manager without cache.
 */
#include "net/NetResManager.h"

#include "base/SectionLock.h"
#include "net/HttpDispatcher.h"
#include "net/HttpRequest.h"
#include "net/HttpTaskHandler.h"

#include <algorithm>

namespace {

std::unique_ptr<NetResModule> g_module;
// Changed only by compare-and-exchange.
volatile LONG64 g_references = 0;

CNetResManager* CreateManager(const char* cacheDir) { return new CNetResManager(cacheDir); }
void DestroyManager(CNetResManager* manager) { delete manager; }

// Adds `delta` to the reference count, never below 0; answers the new count.
LONG64 ChangeReferences(LONG64 delta) {
  // Retries until no other thread has changed the count between the read and the exchange.
  // Exchanging 0 for 0 serves as an atomic 64-bit read. With a count of 0, a delta of -1 leaves 0.
  for (;;) {
    const LONG64 old = InterlockedCompareExchange64(&g_references, 0, 0);
    const LONG64 updated = old + delta < 0 ? 0 : old + delta;
    if (InterlockedCompareExchange64(&g_references, updated, old) == old) return updated;
  }
}

}  // namespace

CNetResManager::CNetResManager(const char* cacheDir) {
  if (cacheDir) m_cache = std::make_unique<CNetResCache>(cacheDir);
  m_dispatcher = std::make_unique<CHttpDispatcher>();
}

CNetResManager::~CNetResManager() {
  // The dispatcher goes first because running tasks still call into this object and its cache; the
  // cache goes last because Abandon needs it. Entries are added only when there is a cache, so
  // m_cache is not null in the loop.
  m_dispatcher.reset();
  // Entries of tasks that ended without OnComplete; their bodies are incomplete.
  for (auto& live : m_liveEntries) m_cache->Abandon(*live.second);
  m_liveEntries.clear();
  m_cache.reset();
}

bool CNetResManager::Forwards(stRequestTask* task) {
  // A synchronous task skips the registry because Request registers the handlers of queued tasks
  // only; its reports could otherwise be swallowed.
  return task->pHandler && (task->bSync || !IsCancelled(task));
}

bool CNetResManager::OnFailed(uint32_t error, int32_t status, stRequestTask* task) {
  if (Forwards(task)) task->pHandler->OnFailed(error, status, task);
  // A failure after the response means the body did not arrive whole: it is not cached.
  std::unique_ptr<NetResCacheEntry> dropped;
  {
    const SectionLock lock = m_entriesLock.Lock();
    auto it = std::find_if(m_liveEntries.begin(), m_liveEntries.end(),
                           [task](const auto& live) { return live.first == task; });
    if (it != m_liveEntries.end()) {
      dropped = std::move(it->second);
      m_liveEntries.erase(it);
    }
  }
  if (dropped) m_cache->Abandon(*dropped);
  return true;
}

bool CNetResManager::OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) {
  if (!Forwards(task)) return false;
  return task->pHandler->OnRequestBody(task, reserved, length);
}

void CNetResManager::OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) {
  if (Forwards(task)) task->pHandler->OnHeaders(headers, size, task);
}

NetResCacheEntry* CNetResManager::OnResponse(stRequestTask* task, uint32_t lengthLow,
                                             int32_t lengthHigh, uint32_t status) {
  if (Forwards(task)) task->pHandler->OnResponse(task, lengthLow, lengthHigh, status);
  if (!m_cache || !task->bUseCache) return nullptr;
  std::unique_ptr<NetResCacheEntry> entry =
      m_cache->NewEntry(task->strUrl.c_str(), task->llCacheLifetime);
  // This pointer stays good after the move below: neither moving a unique_ptr nor growing the
  // vector moves the entry itself.
  NetResCacheEntry* handed = entry.get();
  const SectionLock lock = m_entriesLock.Lock();
  m_liveEntries.emplace_back(task, std::move(entry));
  return handed;
}

int32_t CNetResManager::OnData(const uint8_t* data, uint32_t length, stRequestTask* task,
                               NetResCacheEntry* entry) {
  const int32_t answer = Forwards(task) ? task->pHandler->OnData(data, length, task) : 0;
  if (m_cache && entry) m_cache->Append(*entry, data, length);
  return answer;
}

void CNetResManager::OnComplete(NetResCacheEntry* entry, stRequestTask* task) {
  // Only an entry still live for this task is used: one dropped by a failure report is gone.
  std::unique_ptr<NetResCacheEntry> owned;
  if (m_cache && entry) {
    const SectionLock lock = m_entriesLock.Lock();
    // The address is compared, not followed, since OnFailed may already have freed the entry.
    auto it = std::find_if(m_liveEntries.begin(), m_liveEntries.end(), [&](const auto& live) {
      return live.first == task && live.second.get() == entry;
    });
    if (it != m_liveEntries.end()) {
      owned = std::move(it->second);
      m_liveEntries.erase(it);
    }
  }
  // Commit comes before the handler's report, so the path handed over names a stored body. `owned`
  // lives to the end of the call and keeps that string valid during the callback.
  const bool stored = owned && m_cache->Commit(*owned);
  if (Forwards(task)) task->pHandler->OnComplete(stored ? owned->path.c_str() : nullptr, task);
}

bool CNetResManager::IsCancelled(stRequestTask* task) {
  const SectionLock lock = m_registryLock.Lock();
  return std::find(m_handlers.begin(), m_handlers.end(), task->pHandler) == m_handlers.end();
}

bool CNetResManager::Request(stRequestTask* task) {
  NetResCacheEntry hit;
  if (m_cache && task->bUseCache && task->pHandler && m_cache->Lookup(task->strUrl.c_str(), hit)) {
    // A hit is reported straight to the handler in the caller's thread as a 200 answer, without
    // OnHeaders or OnData. The task gets no manager and its handler is not registered.
    task->pHandler->OnResponse(task, hit.size, 0, 200);
    task->pHandler->OnCacheHit(hit.path.c_str(), hit.size, task);
    task->pHandler->OnComplete(hit.path.c_str(), task);
    return true;
  }
  task->pManager = this;
  uint32_t code = 0;
  if (task->bSync) {
    code = RunTaskSync(task);
  } else {
    // Registered before queuing: a worker could otherwise start the task first and take it for
    // cancelled.
    if (task->pHandler) RegisterHandler(task->pHandler);
    code = m_dispatcher->Enqueue(task);
  }
  if (code != 0) {
    task->nResult = code;
    return false;
  }
  return true;
}

uint32_t CNetResManager::HashUrl(const wchar_t* url) {
  if (!url || !*url || !m_cache) return 0;
  return HashNetResUrl(url);
}

bool CNetResManager::Unregister(CHttpTaskHandler* handler) {
  const SectionLock lock = m_registryLock.Lock();
  auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
  if (it == m_handlers.end()) return false;
  m_handlers.erase(it);
  return true;
}

bool CNetResManager::RegisterHandler(CHttpTaskHandler* handler) {
  const SectionLock lock = m_registryLock.Lock();
  if (std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end()) return false;
  m_handlers.push_back(handler);
  return true;
}

bool AcquireNetResManager() {
  if (!g_module) g_module = std::make_unique<NetResModule>();
  if (!g_module->manager) {
    g_module->create = CreateManager;
    g_module->destroy = DestroyManager;
    g_module->manager = g_module->create(nullptr);
  }
  ChangeReferences(1);
  return true;
}

bool ReleaseNetResManager() {
  if (ChangeReferences(-1) == 0 && g_module) {
    if (g_module->manager) g_module->destroy(g_module->manager);
    if (g_module->module) FreeLibrary(g_module->module);
    g_module.reset();
  }
  return true;
}

CNetResManager* SharedNetResManager() { return g_module ? g_module->manager : nullptr; }
