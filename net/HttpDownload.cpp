#include "net/HttpDownload.h"

#include "base/ProgramPath.h"
#include "net/NetResManager.h"
#include "net/RequestTask.h"

#include <shlobj.h>
#include <winhttp.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

DownloadFileContext* ContextOf(stRequestTask* task) {
  return static_cast<DownloadFileContext*>(task->pUserData);
}

bool LengthAnnounced(const DownloadFileContext& context) {
  return !(context.lengthLow == 0xFFFFFFFFu && context.lengthHigh == -1);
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
  context->lengthLow = lengthLow;
  context->lengthHigh = lengthHigh;
  context->status = status;
  if (context->file) return;

  const std::wstring directory = FolderOf(context->filePath);
  if (!directory.empty() && GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);
  }
  UniqueFile file(CreateFileW(context->filePath, GENERIC_WRITE, 0, nullptr,
                              context->resume ? OPEN_EXISTING : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    context->fileFailed = true;
    task->pHandler->OnFailed(error, static_cast<int32_t>(status), task);
    return;
  }
  if (context->resume) SetFilePointer(file.get(), 0, nullptr, FILE_END);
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
  context->receivedTotal += written;
  if (length == 0) context->bodyEnded = true;

  if (context->progressCallback &&
      !context->progressCallback(context->received, context->lengthLow, context->lengthHigh,
                                 context->progressContext)) {
    return -1;
  }
  if (context->progressWindow) {
    PostMessageW(context->progressWindow, context->progressMessage, context->received,
                 context->lengthLow);
  }
  // A piece that did not reach the disk whole makes the file useless: stop here.
  if (writeError != 0) {
    context->error = writeError;
    context->fileFailed = true;
    return -1;
  }
  if (context->pace && !context->pace->Record(written, GetTickCount64())) {
    context->error = ERROR_WINHTTP_TIMEOUT;
    return -1;
  }
  // A response without a length is taken to the end of its stream.
  if (!LengthAnnounced(*context)) return static_cast<int32_t>(written);
  if (context->lengthHigh > 0 ||
      (context->lengthHigh == 0 && context->received <= context->lengthLow)) {
    return static_cast<int32_t>(written);
  }
  return -1;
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

bool HttpDownloadToFile(const wchar_t* url, const wchar_t* filePath,
                        DownloadProgressCallback progressCallback, void* context,
                        DownloadOutcome* outcome) {
  CNetResManager* manager = SharedNetResManager();
  if (!manager || !filePath) return false;

  CHttpDownloadFileHandler handler;
  DownloadFileContext download;
  download.filePath = filePath;
  download.progressCallback = progressCallback;
  download.progressContext = context;
  download.pace.emplace(GetTickCount64());

  stRequestTask task;
  task.strUrl = url ? url : L"";
  task.nMethod = kMethodGet;
  task.pHandler = &handler;
  task.bUseCache = FALSE;
  task.pUserData = &download;
  task.bSync = TRUE;

  bool ok = manager->Request(&task);
  // Only the whole body counts: the end of the stream seen, nothing reported broken, and the
  // announced length reached when there was one.
  const bool whole =
      download.bodyEnded && !download.bodyBroken &&
      (!LengthAnnounced(download) ||
       download.receivedTotal ==
           ((static_cast<uint64_t>(static_cast<uint32_t>(download.lengthHigh)) << 32) |
            download.lengthLow));
  const bool fetched = ok && download.error == 0 && download.status == 200 && whole;
  download.file.reset();
  if (outcome != nullptr) {
    outcome->status = download.status;
    outcome->bytes = download.receivedTotal;
    outcome->error = download.error;
    outcome->fileFailed = download.fileFailed;
  }
  // Whatever part arrived is no package: nothing may mistake it for one later.
  if (!fetched && download.fileOpened) DeleteFileW(filePath);
  return fetched;
}
