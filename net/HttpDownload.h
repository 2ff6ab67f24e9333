// The file download of the install package: HTTP GETs run synchronously in the calling thread
// through the shared network resource manager, the body streamed into a file with a progress
// call for every piece. A broken transfer goes on from the bytes on disk with a ranged request;
// a body too long for one answer comes in ranged pieces.
#pragma once

#include "net/HttpTaskHandler.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/HeldFile.h"
#include "base/UniqueHandle.h"
#include "net/TransferPace.h"

// Where a download stands, for the progress callback.
struct DownloadProgress {
  uint64_t received = 0;  // bytes of the file on disk
  int64_t length = -1;    // the whole file's length; -1 while none is known
  // The resume now waited for (1 for the first), 0 while the body comes.
  uint32_t retry = 0;
  uint32_t retries = 0;  // how many resumes the download may make
};

// Told after every written piece, once more at the end of each answer's body, and before each
// wait for a resume. Answers true to go on, false to stop the download.
using DownloadProgressCallback = bool (*)(const DownloadProgress& progress, void* context);

// One answer's state, the user data of its task.
struct DownloadFileContext {
  DownloadFileContext() = default;
  DownloadFileContext(const DownloadFileContext&) = delete;
  DownloadFileContext& operator=(const DownloadFileContext&) = delete;

  // Body read from a cache file by OnCacheHit.
  std::unique_ptr<uint8_t[]> loadedData;
  // Body bytes of this answer written to the target file; after OnCacheHit the size of
  // loadedData.
  uint64_t received = 0;
  // This answer's announced length; -1 = none announced.
  int64_t length = -1;
  // The whole file's length as this answer gives it (its length, or a range's total); -1 =
  // unknown.
  int64_t fileLength = -1;
  // Copy of the raw response headers.
  std::unique_ptr<uint8_t[]> headerCopy;
  uint32_t headerBytes = 0;
  // Error code from OnFailed, or of a write to the target file that failed.
  uint32_t error = 0;
  // HTTP status from OnResponse or OnFailed.
  uint32_t status = 0;
  // The request asked for the bytes from `offset` on: a 206 that starts there is appended to
  // the file's first `offset` bytes. Without it (and for a 200) the file is replaced.
  BOOL resume = FALSE;
  uint64_t offset = 0;
  // The validator of the answer the file's bytes came from; a 206 that names another one does
  // not continue them. Empty: not checked.
  std::wstring validator;
  // An answer longer than this is not written: it must come in ranged pieces.
  uint64_t longestAnswer = UINT64_MAX;
  // The request only confirms that a body without a length ended at `offset`: a 200 answer
  // that does not announce a different length confirms it and is not written.
  bool confirming = false;
  // Posted to progressWindow after each piece (wParam = the low half of the file's bytes,
  // lParam = the low half of its length).
  UINT progressMessage = 0;
  HWND progressWindow = nullptr;
  // The open target file, empty before the response and after the end.
  UniqueFile file;
  // The held folder the target file is written in, and the target's name there (neither owned).
  const CHeldFile* folder = nullptr;
  const wchar_t* fileName = nullptr;
  void* progressContext = nullptr;
  DownloadProgressCallback progressCallback = nullptr;
  uint32_t retries = 0;
  // The end of the body was reached (the closing piece of length 0 arrived).
  bool bodyEnded = false;
  // A failure was reported after the response: the body did not arrive whole.
  bool bodyBroken = false;
  // The target file could not be created or a piece could not be written to it.
  bool fileFailed = false;
  // The answer was not written: a 206 that does not continue the file (or has no valid
  // Content-Range), or an answer longer than `longestAnswer`.
  bool refused = false;
  // A 200 answer to a confirming request said nothing against the end.
  bool endConfirmed = false;
  // The slowest the body may come (not owned); null: no bound.
  TransferPace* pace = nullptr;
  // The target file was opened by this answer.
  bool fileOpened = false;
  // The progress callback said stop.
  bool stopped = false;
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
  // Records the lengths and the status, then, unless the answer is refused (see
  // DownloadFileContext::refused) or only confirms an end, opens the target file in its held
  // folder: a new file in place of the one there, or, for a 206 that continues it, that file
  // (judged by its handle, with no other link to it) cut to `offset` bytes and appended to. A
  // file that cannot be opened, or a link in its place (kErrorLinkInPath), is reported to
  // OnFailed with the system error.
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

// The longest answer one request asks for: WinHTTP under Wine ends a body that announces its
// length after 2,147,483,647 bytes, so every answer stays below that.
constexpr uint64_t kLongestAnswerBytes = 0x7FFFFFFEull;

// How a download goes about it.
struct DownloadRules {
  // Keeps a broken download's bytes, and a record of their source beside them, for a later
  // download of the same URL (its query aside) to go on from; resumes from such bytes.
  bool keepPartial = false;
  // The waits before each resume of a broken transfer; their count is the most resumes one
  // download makes.
  std::vector<ULONGLONG> retryWaitsMs = {1000, 2000, 4000, 8000, 16000};
  // The most bytes one ranged answer is asked for.
  uint64_t longestAnswer = kLongestAnswerBytes;
};

// What one download came to, for the log and the failure message.
struct DownloadOutcome {
  uint32_t status = 0;       // the last answer's HTTP status; 0 when no answer came
  uint64_t bytes = 0;        // bytes of the file at the end
  uint64_t received = 0;     // body bytes that came over the network, every attempt counted
  uint64_t resumedFrom = 0;  // bytes an earlier download had left and this one went on from
  uint32_t resumes = 0;      // broken transfers resumed (or started over)
  uint32_t pieces = 0;       // answers that brought bytes of the file
  uint32_t error = 0;        // the WinHTTP or Win32 error that ended it; 0 = none
  bool fileFailed = false;   // the target file could not be created or written (`error` says why)
  // The file is longer than one answer may be and the server does not take ranges.
  bool tooLarge = false;
};

// Downloads `url` into the file `fileName` of the held folder `folder`, replacing an existing
// file there (or going on from one, see DownloadRules::keepPartial), synchronously in the
// calling thread; every file operation acts by name in that folder, judged by handle, and a link
// in the place of the file or its record is never written, read or deleted through.
// `progressCallback` (may be null) gets `context` as its last argument. True exactly when the
// file holds the whole body. A transfer that breaks (reset or closed, a receive time-out, a body
// shorter than announced or a chunked body without its end) is resumed after the rule's waits
// with "Range: bytes=N-" and "If-Range" (the strong ETag, else Last-Modified) where the server
// takes ranges and names a validator, and fetched whole again otherwise; a 200 to a ranged
// request, or a 206 that does not continue the file, starts over. Fewer than kPaceMinBytes in
// any kPaceWindowMs, waits included, fail the download (error ERROR_WINHTTP_TIMEOUT). A
// failure deletes what the download wrote, unless keepPartial keeps it with its record. The
// caller holds a reference on the shared manager (AcquireNetResManager); without one the
// answer is false. `outcome` (may be null) is filled in either case.
[[nodiscard]] bool HttpDownloadToFile(const wchar_t* url, const CHeldFile& folder,
                                      const std::wstring& fileName,
                                      DownloadProgressCallback progressCallback, void* context,
                                      DownloadOutcome* outcome = nullptr,
                                      const DownloadRules& rules = DownloadRules());
// The same into `filePath`, creating its directory chain first; its folder is held, where the
// path leads, for the whole download.
[[nodiscard]] bool HttpDownloadToFile(const wchar_t* url, const wchar_t* filePath,
                                      DownloadProgressCallback progressCallback, void* context,
                                      DownloadOutcome* outcome = nullptr,
                                      const DownloadRules& rules = DownloadRules());
