#include "net/HttpDownload.h"

#include "base/ProgramPath.h"
#include "net/NetResManager.h"
#include "net/PartialDownload.h"
#include "net/RequestTask.h"
#include "net/ResponseHeaders.h"

#include <shlobj.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/FormatString.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"

namespace {

DownloadFileContext* ContextOf(stRequestTask* task) {
  return static_cast<DownloadFileContext*>(task->pUserData);
}

std::wstring HeadersOf(const DownloadFileContext& context) {
  if (!context.headerCopy) return std::wstring();
  return std::wstring(reinterpret_cast<const wchar_t*>(context.headerCopy.get()),
                      context.headerBytes / sizeof(wchar_t));
}

// Opens the target `name` of `folder` for an answer whose body starts at byte `start` of the
// file: a new file from the start, else the file cut to its first `start` bytes, written on from
// there. A file with another name elsewhere (a hard link) is never written on: its bytes are
// another file's too.
UniqueFile OpenTarget(const CHeldFile& folder, const wchar_t* name, uint64_t start) {
  CHeldFile target;
  DWORD error = 0;
  if (start == 0) {
    error = DeleteEntry(folder, name);
    if (error == 0) error = CreateEntry(folder, name, GENERIC_WRITE, 0, target);
  } else {
    error = OpenEntry(folder, name, GENERIC_WRITE, 0, target);
    if (error == 0 && (target.kind() != HeldKind::kFile || target.linkCount() != 1)) {
      error = target.kind() == HeldKind::kFile ? kErrorLinkInPath : ERROR_FILE_NOT_FOUND;
    }
  }
  UniqueFile file(error == 0 ? target.Release() : INVALID_HANDLE_VALUE);
  if (!file || start == 0) {
    SetLastError(error);
    return file;
  }
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(start);
  LARGE_INTEGER size = {};
  // A file shorter than the answer's start cannot be continued.
  if (!GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) < start) {
    file.reset();
    SetLastError(ERROR_HANDLE_EOF);
    return file;
  }
  if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
    error = GetLastError();
    file.reset();
    SetLastError(error);
  }
  return file;
}

// Writes all of `data`, going on after short writes. Answers the bytes written; a failed
// write leaves the system error in `error`.
uint32_t WritePiece(HANDLE file, const uint8_t* data, uint32_t length, uint32_t& error) {
  uint32_t done = 0;
  while (done < length) {
    DWORD written = 0;
    if (!WriteFile(file, data + done, length - done, &written, nullptr)) {
      error = GetLastError();
      break;
    }
    if (written == 0) {
      error = ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  return done;
}

}  // namespace

bool CHttpDownloadFileHandler::OnFailed(uint32_t error, int32_t status, stRequestTask* task) {
  DownloadFileContext* context = ContextOf(task);
  context->error = error;
  context->status = static_cast<uint32_t>(status);
  context->bodyBroken = true;
  return true;
}

bool CHttpDownloadFileHandler::OnRequestBody(stRequestTask*, uint32_t, uint32_t*) { return false; }

void CHttpDownloadFileHandler::OnHeaders(const wchar_t* headers, uint32_t size,
                                         stRequestTask* task) {
  DownloadFileContext* context = ContextOf(task);
  if (context->headerCopy || !headers) return;
  context->headerCopy = std::make_unique<uint8_t[]>(size ? size : 1);
  std::memcpy(context->headerCopy.get(), headers, size);
  context->headerBytes = size;
}

void CHttpDownloadFileHandler::OnResponse(stRequestTask* task, uint32_t lengthLow,
                                          int32_t lengthHigh, uint32_t status) {
  DownloadFileContext* context = ContextOf(task);
  context->length = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(lengthHigh)) << 32) | lengthLow);
  context->fileLength = context->length;
  context->status = status;
  if (context->file) return;

  uint64_t start = 0;
  if (status == HTTP_STATUS_PARTIAL_CONTENT) {
    ContentRange range;
    const bool valid = ParseContentRange(HeadersOf(*context), range) && range.hasRange &&
                       (context->length < 0 ||
                        static_cast<uint64_t>(context->length) == range.last - range.first + 1);
    if (!valid) {
      context->refused = true;
      return;
    }
    start = range.first;
    context->fileLength = range.total;
  } else if (context->confirming &&
             (context->length < 0 || static_cast<uint64_t>(context->length) == context->offset)) {
    context->endConfirmed = true;
    return;
  }
  // The bytes on disk belong to the answer named by `validator`: a 206 of another one does not
  // continue them, whatever its range says.
  const std::wstring validator = RangeValidator(HeadersOf(*context));
  const bool sameFile =
      context->validator.empty() || validator.empty() || validator == context->validator;
  const bool continues = start == 0 || (context->resume && start == context->offset && sameFile);
  const bool tooLong =
      context->length >= 0 && static_cast<uint64_t>(context->length) > context->longestAnswer;
  if (!continues || tooLong) {
    context->refused = true;
    return;
  }
  context->offset = start;

  UniqueFile file = context->folder != nullptr && context->fileName != nullptr
                        ? OpenTarget(*context->folder, context->fileName, start)
                        : UniqueFile();
  if (!file && context->folder == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  if (!file) {
    const DWORD error = GetLastError();
    context->fileFailed = true;
    task->pHandler->OnFailed(error, static_cast<int32_t>(status), task);
    return;
  }
  context->file = std::move(file);
  context->fileOpened = true;
}

int32_t CHttpDownloadFileHandler::OnData(const uint8_t* data, uint32_t length,
                                         stRequestTask* task) {
  DownloadFileContext* context = ContextOf(task);
  if (!context->file) return -1;
  uint32_t writeError = 0;
  const uint32_t written = WritePiece(context->file.get(), data, length, writeError);
  context->received += written;
  if (length == 0) context->bodyEnded = true;

  DownloadProgress progress;
  progress.received = context->offset + context->received;
  progress.length = context->fileLength;
  progress.retries = context->retries;
  if (context->progressCallback && !context->progressCallback(progress, context->progressContext)) {
    context->stopped = true;
    return -1;
  }
  if (context->progressWindow) {
    PostMessageW(context->progressWindow, context->progressMessage,
                 static_cast<WPARAM>(progress.received), static_cast<LPARAM>(progress.length));
  }
  // A piece that did not reach the disk whole makes the file useless: stop here.
  if (writeError != 0) {
    context->error = writeError;
    context->fileFailed = true;
    return -1;
  }
  if (context->pace && !context->pace->Record(written, GetTickCount64())) {
    context->error = ERROR_WINHTTP_TIMEOUT;
    context->stopped = true;
    return -1;
  }
  // A response without a length is taken to the end of its stream.
  if (context->length >= 0 && context->received > static_cast<uint64_t>(context->length)) {
    return -1;
  }
  return static_cast<int32_t>(written);
}

void CHttpDownloadFileHandler::OnComplete(const char*, stRequestTask* task) {
  ContextOf(task)->file.reset();
}

bool CHttpDownloadFileHandler::OnCacheHit(const char* cacheFile, uint32_t size,
                                          stRequestTask* task) {
  DownloadFileContext* context = ContextOf(task);
  const UniqueFile file(CreateFileA(cacheFile, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || size == 0) return false;
  context->loadedData = std::make_unique<uint8_t[]>(size);
  context->received = size;
  uint32_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(file.get(), context->loadedData.get() + done, size - done, &got, nullptr) ||
        got == 0) {
      break;
    }
    done += got;
  }
  return true;
}

namespace {

constexpr uint32_t kStatusRangeNotSatisfiable = 416;

// A failure of the connection itself, after which the same request may well succeed: a reset
// or closed connection, or a server that stopped answering (WinHTTP's time-out on Windows, the
// socket's under Wine).
bool IsBreak(uint32_t error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAETIMEDOUT:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return true;
    default:
      return false;
  }
}

// The size of the file `name` of `folder`; 0 when it is no file of this folder's alone: a link,
// or a file with another name elsewhere (a hard link), whose bytes are never written on.
uint64_t FileSize(const CHeldFile& folder, const std::wstring& name) {
  CHeldFile file;
  LARGE_INTEGER size = {};
  if (OpenEntry(folder, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, file) != 0 ||
      file.kind() != HeldKind::kFile || file.linkCount() != 1 ||
      !GetFileSizeEx(file.handle(), &size)) {
    return 0;
  }
  return static_cast<uint64_t>(size.QuadPart);
}

// Waits `ms`, watching the pace as if the transfer went on receiving nothing; false as soon as
// the pace fails.
bool WaitWithinPace(TransferPace& pace, ULONGLONG ms) {
  constexpr ULONGLONG kSliceMs = 250;
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (!pace.Record(0, now)) return false;
    if (now >= end) return true;
    Sleep(static_cast<DWORD>(std::min(kSliceMs, end - now)));
  }
}

// One download of one file: its requests one after the other until the file is whole or the
// download gives up.
class Download {
 public:
  Download(const wchar_t* url, const CHeldFile& folder, const std::wstring& name,
           DownloadProgressCallback callback, void* context, const DownloadRules& rules)
      : url_(url ? url : L""),
        folder_(folder),
        name_(name),
        callback_(callback),
        context_(context),
        rules_(rules),
        pace_(GetTickCount64()) {}

  bool Run(CNetResManager& manager, DownloadOutcome& outcome);

 private:
  enum class Next { kDone, kAgain, kResume, kFail };

  void TakeEarlierPart();
  // Runs one request for the bytes from have_ on and answers what comes next.
  Next Request(CNetResManager& manager);
  Next AfterAnswer(const DownloadFileContext& answer, bool ranged);
  Next AfterBrokenBody(uint32_t error);
  // A resume after the next wait; false when none is left or the pace fails meanwhile.
  bool WaitForResume();
  void NewFile(const std::wstring& validator);
  void Finish(bool whole);

  std::wstring url_;
  const CHeldFile& folder_;
  const std::wstring name_;
  DownloadProgressCallback callback_;
  void* context_;
  const DownloadRules& rules_;
  TransferPace pace_;
  DownloadOutcome outcome_;
  // Bytes of the file that belong to the answer named by validator_, from its start.
  uint64_t have_ = 0;
  int64_t total_ = -1;
  std::wstring validator_;
  bool ranges_ = false;
  // The next request asks for a piece: the whole is longer than one answer may be.
  bool pieces_ = false;
  // The next request confirms that a body without a length ended at have_.
  bool confirming_ = false;
  // The file holds bytes this download wrote or took over.
  bool touched_ = false;
};

void Download::TakeEarlierPart() {
  if (!rules_.keepPartial) return;
  PartialRecord record;
  if (!ReadPartialRecord(folder_, name_, record)) return;
  const uint64_t size = FileSize(folder_, name_);
  if (record.url == MakePartialRecord(url_, record.validator).url && size > 0) {
    have_ = size;
    validator_ = record.validator;
    ranges_ = true;
    touched_ = true;
    outcome_.resumedFrom = size;
    RunLog::Line(FormatString("download: going on from the %llu bytes an earlier run left",
                              static_cast<unsigned long long>(size)));
    return;
  }
  // Bytes of another address, or of an answer that is gone: of no use to anyone.
  DeleteDownloadedFile(folder_, name_);
  RunLog::Line("download: the bytes an earlier run left belong to another address; deleted");
}

void Download::NewFile(const std::wstring& validator) {
  validator_ = validator;
  if (!rules_.keepPartial) return;
  const bool recorded =
      !validator.empty() && WritePartialRecord(folder_, name_, MakePartialRecord(url_, validator));
  if (!recorded) (void)DeleteEntry(folder_, PartialRecordName(name_));
}

Download::Next Download::Request(CNetResManager& manager) {
  CHttpDownloadFileHandler handler;
  DownloadFileContext answer;
  answer.folder = &folder_;
  answer.fileName = name_.c_str();
  answer.progressCallback = callback_;
  answer.progressContext = context_;
  answer.retries = static_cast<uint32_t>(rules_.retryWaitsMs.size());
  answer.pace = &pace_;
  answer.resume = have_ > 0 ? TRUE : FALSE;
  answer.offset = have_;
  answer.longestAnswer = rules_.longestAnswer;
  answer.confirming = confirming_;

  stRequestTask task;
  task.strUrl = url_;
  task.nMethod = kMethodGet;
  task.pHandler = &handler;
  task.bUseCache = FALSE;
  task.pUserData = &answer;
  task.bSync = TRUE;
  const bool ranged = have_ > 0 || pieces_;
  std::wstring range;
  if (ranged) {
    range = std::to_wstring(have_) + L"-";
    const bool lastPiece =
        total_ >= 0 && static_cast<uint64_t>(total_) - have_ <= rules_.longestAnswer;
    if (pieces_ && !lastPiece) range += std::to_wstring(have_ + rules_.longestAnswer - 1);
    task.strHeaders = L"Range: bytes=" + range;
    if (have_ > 0 && !validator_.empty()) {
      task.strHeaders += L"\r\nIf-Range: " + validator_;
      answer.validator = validator_;
    }
  }
  const bool ran = manager.Request(&task);
  if (!ran && answer.error == 0) answer.error = task.nResult;
  outcome_.received += answer.received;
  outcome_.status = answer.status;
  outcome_.error = answer.error;
  outcome_.fileFailed = answer.fileFailed;
  if (answer.received > 0) ++outcome_.pieces;
  // The rest of a body that only seemed to have ended: that answer was a broken one.
  if (confirming_ && answer.received > 0) ++outcome_.resumes;
  touched_ = touched_ || answer.fileOpened;
  RunLog::Line(FormatString(
      "download request%s: HTTP status %d, %llu bytes at byte %llu%s%s, "
      "error %u",
      ranged ? (" for bytes " + WideToAnsiString(range)).c_str() : "",
      static_cast<int>(answer.status), static_cast<unsigned long long>(answer.received),
      static_cast<unsigned long long>(answer.offset),
      answer.bodyEnded && !answer.bodyBroken ? ", whole" : "", answer.refused ? ", refused" : "",
      answer.error));
  return AfterAnswer(answer, ranged);
}

Download::Next Download::AfterAnswer(const DownloadFileContext& answer, bool ranged) {
  if (answer.stopped || answer.fileFailed) return Next::kFail;
  const std::wstring headers = HeadersOf(answer);
  const uint32_t status = answer.status;
  if (status != HTTP_STATUS_OK && status != HTTP_STATUS_PARTIAL_CONTENT) {
    if (confirming_ && status != 0 && status != static_cast<uint32_t>(-1)) return Next::kDone;
    if (status == kStatusRangeNotSatisfiable && have_ > 0) {
      ContentRange range;
      if (ParseContentRange(headers, range) && range.total >= 0 &&
          static_cast<uint64_t>(range.total) == have_) {
        return Next::kDone;
      }
      // The file on the server is shorter than the bytes on disk: those are not of it.
      have_ = 0;
      return WaitForResume() ? Next::kAgain : Next::kFail;
    }
    if (status == 0 || status == static_cast<uint32_t>(-1)) return AfterBrokenBody(answer.error);
    return Next::kFail;
  }
  ranges_ = ranges_ || status == HTTP_STATUS_PARTIAL_CONTENT || AcceptsByteRanges(headers);
  if (answer.endConfirmed) return Next::kDone;
  if (answer.refused) {
    const bool tooLong = status == HTTP_STATUS_OK && answer.length >= 0 &&
                         static_cast<uint64_t>(answer.length) > rules_.longestAnswer;
    if (tooLong && !(ranged && have_ == 0)) {
      // Asked again in pieces, from the start: this answer is the whole file, and a new one.
      have_ = 0;
      pieces_ = true;
      total_ = answer.length;
      return Next::kAgain;
    }
    if (tooLong) {
      outcome_.tooLarge = true;
      return Next::kFail;
    }
    // A 206 that does not continue the file: whatever it holds, the bytes on disk are not of it.
    if (have_ == 0) return Next::kFail;
    have_ = 0;
    return WaitForResume() ? Next::kAgain : Next::kFail;
  }
  if (answer.fileOpened && answer.offset == 0) NewFile(RangeValidator(headers));
  have_ = answer.offset + answer.received;
  if (answer.fileLength >= 0) total_ = answer.fileLength;
  const bool whole = answer.bodyEnded && !answer.bodyBroken &&
                     (answer.length < 0 || answer.received == static_cast<uint64_t>(answer.length));
  if (!whole) return AfterBrokenBody(answer.error);
  if (total_ < 0) {
    // A body without a length ends the same way whether it is whole or cut (WinHTTP under Wine
    // takes a chunked body that breaks off between two chunks for a whole one): a request for
    // what would follow shows which it was.
    if (confirming_) return Next::kDone;
    confirming_ = true;
    return Next::kAgain;
  }
  confirming_ = false;
  if (have_ == static_cast<uint64_t>(total_)) return Next::kDone;
  // The next piece, unless the server gave nothing or more than the whole.
  if (answer.received > 0 && have_ < static_cast<uint64_t>(total_)) {
    pieces_ = pieces_ || static_cast<uint64_t>(total_) - have_ > rules_.longestAnswer;
    return Next::kAgain;
  }
  have_ = 0;
  return WaitForResume() ? Next::kAgain : Next::kFail;
}

Download::Next Download::AfterBrokenBody(uint32_t error) {
  if (error != 0 && !IsBreak(error)) return Next::kFail;
  confirming_ = false;
  // Without ranges or a validator to tie the bytes to their file, only a whole new attempt.
  if (!ranges_ || validator_.empty()) {
    have_ = 0;
    pieces_ = total_ >= 0 && static_cast<uint64_t>(total_) > rules_.longestAnswer;
  }
  return WaitForResume() ? Next::kResume : Next::kFail;
}

bool Download::WaitForResume() {
  if (outcome_.resumes >= rules_.retryWaitsMs.size()) return false;
  DownloadProgress progress;
  progress.received = have_;
  progress.length = total_;
  progress.retry = outcome_.resumes + 1;
  progress.retries = static_cast<uint32_t>(rules_.retryWaitsMs.size());
  if (callback_ && !callback_(progress, context_)) return false;
  RunLog::Line(
      FormatString("download: resume %u of %u from byte %llu in %llu ms", progress.retry,
                   progress.retries, static_cast<unsigned long long>(have_),
                   static_cast<unsigned long long>(rules_.retryWaitsMs[outcome_.resumes])));
  if (!WaitWithinPace(pace_, rules_.retryWaitsMs[outcome_.resumes])) {
    outcome_.error = ERROR_WINHTTP_TIMEOUT;
    return false;
  }
  ++outcome_.resumes;
  return true;
}

bool Download::Run(CNetResManager& manager, DownloadOutcome& outcome) {
  TakeEarlierPart();
  Next next = Next::kAgain;
  while (next == Next::kAgain || next == Next::kResume) {
    next = Request(manager);
    // Time between answers counts against the pace as much as a slow body does.
    if ((next == Next::kAgain || next == Next::kResume) && !pace_.Record(0, GetTickCount64())) {
      outcome_.error = ERROR_WINHTTP_TIMEOUT;
      next = Next::kFail;
    }
  }
  const bool whole = next == Next::kDone;
  Finish(whole);
  outcome = outcome_;
  return whole;
}

void Download::Finish(bool whole) {
  outcome_.bytes = whole || touched_ ? FileSize(folder_, name_) : 0;
  if (whole) {
    outcome_.error = 0;
    return;
  }
  // Bytes tied to their file by a validator wait for the next run; any other part is no package,
  // and nothing may mistake it for one later.
  const bool kept = rules_.keepPartial && !validator_.empty() && have_ > 0;
  if (kept) {
    RunLog::Line(FormatString("download: %llu bytes kept for the next run",
                              static_cast<unsigned long long>(have_)));
  } else if (touched_) {
    DeleteDownloadedFile(folder_, name_);
  }
}

}  // namespace

bool HttpDownloadToFile(const wchar_t* url, const CHeldFile& folder, const std::wstring& fileName,
                        DownloadProgressCallback progressCallback, void* context,
                        DownloadOutcome* outcome, const DownloadRules& rules) {
  CNetResManager* manager = SharedNetResManager();
  if (!manager || folder.kind() != HeldKind::kFolder || fileName.empty()) return false;
  DownloadOutcome result;
  const bool whole =
      Download(url, folder, fileName, progressCallback, context, rules).Run(*manager, result);
  if (outcome != nullptr) *outcome = result;
  return whole;
}

bool HttpDownloadToFile(const wchar_t* url, const wchar_t* filePath,
                        DownloadProgressCallback progressCallback, void* context,
                        DownloadOutcome* outcome, const DownloadRules& rules) {
  const std::wstring directory = FolderOf(filePath != nullptr ? filePath : L"");
  if (directory.empty() || SharedNetResManager() == nullptr) return false;
  if (GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);
  }
  CHeldFile folder;
  if (const DWORD error = HoldFolder(directory, folder)) {
    if (outcome != nullptr) {
      *outcome = DownloadOutcome();
      outcome->fileFailed = true;
      outcome->error = error;
    }
    return false;
  }
  return HttpDownloadToFile(url, folder, std::wstring(filePath).substr(directory.size()),
                            progressCallback, context, outcome, rules);
}
