// The callbacks a task's user receives. For one task they come strictly one after the other on
// one thread, in these orders:
//   answered from the disk cache: OnResponse(size, 0, 200), OnCacheHit, OnComplete;
//   status 200/206: OnHeaders, OnResponse, OnData..., OnData(length 0), OnComplete;
//   status 200/206, OnData answers -1: ... OnData(-1), OnComplete;
//   status 200/206, stream breaks: ... OnFailed(0, status) when short or unannounced, OnComplete;
//   any other status: OnHeaders, OnFailed(0, status);
//   transport failure: OnFailed(error, ...) and nothing after it.
#pragma once

#include <cstdint>

struct stRequestTask;

class CHttpTaskHandler {
 public:
  virtual ~CHttpTaskHandler() = default;
  // The task ended without a usable response. The answer is not read.
  virtual bool OnFailed(uint32_t error, int32_t status, stRequestTask* task) = 0;
  // Asked after sending while it answers true, only when nStreamLength is not 0. `reserved` is
  // always 0. The handler stores the next piece's byte count in *length and points
  // task->pBody at that piece; the engine writes exactly *length bytes from there.
  virtual bool OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) = 0;
  // All response header lines, each ending in CR LF, zero-terminated; `size` in bytes without
  // the zero. Called once for every status.
  virtual void OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) = 0;
  // Status 200 or 206, before the first OnData. The halves of the signed 64-bit Content-Length;
  // all ones in both = no length announced.
  virtual void OnResponse(stRequestTask* task, uint32_t lengthLow, int32_t lengthHigh,
                          uint32_t status) = 0;
  // One piece of the body; after the last, once more with length 0. Answers the bytes used, or
  // -1 to stop the transfer.
  virtual int32_t OnData(const uint8_t* data, uint32_t length, stRequestTask* task) = 0;
  // The data phase ended. `cacheFile` is the ANSI path of the cached body, or null.
  virtual void OnComplete(const char* cacheFile, stRequestTask* task) = 0;
  // The manager answered the task from its disk cache: the whole body is `cacheFile`.
  virtual bool OnCacheHit(const char* cacheFile, uint32_t size, stRequestTask* task) = 0;
};

// The base of the engine's concrete handlers.
class CHttpDefaultHandler : public CHttpTaskHandler {};
