// The file download of the install package: one HTTP GET, run synchronously in the calling
// thread through the shared network resource manager, its body streamed into a file, with a
// progress call for every piece.
#pragma once

#include "net/HttpTaskHandler.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/UniqueHandle.h"
#include "net/TransferPace.h"

// Told after every written piece, and once more at the end of the body: the bytes written so
// far and the halves of the announced length (both all ones when none was announced). Answers
// true to go on, false to stop the download.
using DownloadProgressCallback = bool (*)(uint32_t received, uint32_t lengthLow, int32_t lengthHigh,
                                          void* context);

// One download's state, the user data of its task.
struct DownloadFileContext {
  DownloadFileContext() = default;
  DownloadFileContext(const DownloadFileContext&) = delete;
  DownloadFileContext& operator=(const DownloadFileContext&) = delete;

  // Body read from a cache file by OnCacheHit.
  std::unique_ptr<uint8_t[]> loadedData;
  // Bytes written to the target file so far; after OnCacheHit the size of loadedData.
  uint32_t received = 0;
  // Halves of the announced length; both all ones = none announced.
  uint32_t lengthLow = 0;
  int32_t lengthHigh = 0;
  // Copy of the raw response headers.
  std::unique_ptr<uint8_t[]> headerCopy;
  uint32_t headerBytes = 0;
  // Error code from OnFailed, or of a write to the target file that failed.
  uint32_t error = 0;
  // HTTP status from OnResponse or OnFailed.
  uint32_t status = 0;
  // Append to an existing target file instead of replacing it.
  BOOL resume = FALSE;
  // Posted to progressWindow after each piece (wParam = received, lParam = lengthLow).
  UINT progressMessage = 0;
  HWND progressWindow = nullptr;
  // The open target file, empty before the response and after the end.
  UniqueFile file;
  // Target path (not owned).
  const wchar_t* filePath = nullptr;
  void* progressContext = nullptr;
  DownloadProgressCallback progressCallback = nullptr;
  // The end of the body was reached (the closing piece of length 0 arrived).
  bool bodyEnded = false;
  // A failure was reported after the response: the body did not arrive whole.
  bool bodyBroken = false;
  // The target file could not be created or a piece could not be written to it.
  bool fileFailed = false;
  // Bytes written so far, without the 32-bit limit of `received`.
  uint64_t receivedTotal = 0;
  // The slowest the body may come; unset: no bound.
  std::optional<TransferPace> pace;
  // The target file was opened by this download (and is deleted again when it fails).
  bool fileOpened = false;
};

// Streams the body of a status-200 (or 206) response into the context's file.
class CHttpDownloadFileHandler : public CHttpDefaultHandler {
 public:
  // Records the error and the status; true.
  bool OnFailed(uint32_t error, int32_t status, stRequestTask* task) override;
  // The download sends no body: false.
  bool OnRequestBody(stRequestTask* task, uint32_t reserved, uint32_t* length) override;
  // Keeps a copy of the first headers it is given.
  void OnHeaders(const wchar_t* headers, uint32_t size, stRequestTask* task) override;
  // Records the length and the status, then creates the target's directory chain and opens the
  // target file (replacing it, or appending when resuming). A file that cannot be opened is
  // reported to OnFailed with the system error.
  void OnResponse(stRequestTask* task, uint32_t lengthLow, int32_t lengthHigh,
                  uint32_t status) override;
  // Writes the piece and reports progress. Answers the bytes written, or -1 to stop: no open
  // file, a failed write, a progress callback that said stop, more than the announced length, or
  // a body slower than the context's pace allows (error ERROR_WINHTTP_TIMEOUT).
  int32_t OnData(const uint8_t* data, uint32_t length, stRequestTask* task) override;
  // Closes the target file.
  void OnComplete(const char* cacheFile, stRequestTask* task) override;
  // Reads the cached body `cacheFile` (`size` bytes) into loadedData; false when it cannot be
  // opened or is empty.
  bool OnCacheHit(const char* cacheFile, uint32_t size, stRequestTask* task) override;
};

// What one download came to, for the log and the failure message.
struct DownloadOutcome {
  uint32_t status = 0;      // the HTTP status; 0 when no answer came
  uint64_t bytes = 0;       // body bytes written to the file
  uint32_t error = 0;       // the WinHTTP or Win32 error that ended it; 0 = none
  bool fileFailed = false;  // the target file could not be created or written (`error` says why)
};

// Downloads `url` into `filePath`, creating its directory chain and replacing an existing file,
// synchronously in the calling thread. `progressCallback` (may be null) is called after every
// written piece and once more at the end, with `context` as its last argument. True exactly
// when the file holds the whole body of a status-200 answer; a transfer that receives fewer than
// kPaceMinBytes in any kPaceWindowMs fails (error ERROR_WINHTTP_TIMEOUT). A failure after the
// file was opened deletes it. The caller holds a reference on the shared manager
// (AcquireNetResManager); without one the answer is false. `outcome` (may be null) is filled in
// either case.
[[nodiscard]] bool HttpDownloadToFile(const wchar_t* url, const wchar_t* filePath,
                                      DownloadProgressCallback progressCallback, void* context,
                                      DownloadOutcome* outcome = nullptr);
