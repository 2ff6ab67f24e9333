#include "install/FailureCause.h"

#include <cstring>

namespace {

// One row per cause, in the enum's order: its name for the log and its line, in the program's
// voice. "%s" is the file or folder the cause names; the unnamed line is shown without one.
struct CauseRow {
  FailureCause cause;
  const char* name;
  const wchar_t* line;
  const wchar_t* unnamedLine;
};

constexpr CauseRow kCauses[] = {
    {FailureCause::kNone, "none", L"", L""},
    {FailureCause::kBadSource, "bad-source", L"更新地址有误.", nullptr},
    {FailureCause::kPackageMissing, "package-missing", L"程序中缺少安装包.", nullptr},
    {FailureCause::kDownload, "download", L"无法下载更新包,请检查网络连接后再试.", nullptr},
    {FailureCause::kDownloadStalled, "download-stalled",
     L"下载更新包时服务器停止了响应,请稍后再试.", nullptr},
    {FailureCause::kPackageDamaged, "package-damaged", L"更新包已损坏.", nullptr},
    {FailureCause::kBadSignature, "bad-signature", L"更新包的签名无效.", nullptr},
    {FailureCause::kDiskFull, "disk-full", L"磁盘空间不足,请清理磁盘后再试.", nullptr},
    {FailureCause::kFileInUse, "file-in-use", L"文件正被其他程序使用: %s",
     L"有文件正被其他程序使用."},
    {FailureCause::kAccessDenied, "access-denied", L"没有写入权限: %s",
     L"没有写入安装目录的权限."},
    {FailureCause::kInstallDirectory, "install-directory", L"无法创建安装目录: %s",
     L"无法创建安装目录."},
    {FailureCause::kWriteFailed, "write-failed", L"无法写入文件: %s", L"无法写入文件."},
};
static_assert(sizeof(kCauses) / sizeof(kCauses[0]) ==
                  static_cast<size_t>(FailureCause::kMaxValue) + 1,
              "every cause has its row");

constexpr const char* kStageNames[] = {"none",  "recover", "download", "verify", "check",
                                       "space", "stage",   "unpack",   "swap",   "commit"};
static_assert(sizeof(kStageNames) / sizeof(kStageNames[0]) ==
                  static_cast<size_t>(FailureStage::kMaxValue) + 1,
              "every stage has its name");

constexpr wchar_t kTextLogPath[] = L"详细信息见日志: %s";

const CauseRow* RowOf(FailureCause cause) {
  const size_t index = static_cast<size_t>(cause);
  if (index >= sizeof(kCauses) / sizeof(kCauses[0]) || kCauses[index].cause != cause) {
    return nullptr;
  }
  return &kCauses[index];
}

std::wstring Filled(const wchar_t* text, const std::wstring& file) {
  std::wstring line = text;
  const size_t at = line.find(L"%s");
  if (at != std::wstring::npos) line.replace(at, 2, file);
  return line;
}

}  // namespace

bool UpdateOutcome::Fail(FailureStage failedStage, FailureCause failedCause, DWORD failedError,
                         const std::wstring& failedFile, int32_t failedEntry) {
  if (failed()) return false;
  stage = failedStage;
  cause = failedCause;
  error = failedError;
  file = failedFile;
  entry = failedEntry;
  return false;
}

bool UpdateOutcome::FailFile(FailureStage failedStage, DWORD failedError,
                             const std::wstring& failedFile, int32_t failedEntry) {
  return Fail(failedStage, CauseOfFileError(failedError), failedError, failedFile, failedEntry);
}

std::wstring FailureCauseLine(FailureCause cause, const std::wstring& file) {
  const CauseRow* row = RowOf(cause);
  if (row == nullptr) return std::wstring();
  return file.empty() && row->unnamedLine != nullptr ? row->unnamedLine : Filled(row->line, file);
}

std::wstring LogPathLine(const std::wstring& logPath) { return Filled(kTextLogPath, logPath); }

FailureCause CauseOfFileError(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FailureCause::kDiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return FailureCause::kFileInUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FailureCause::kAccessDenied;
    default:
      return FailureCause::kWriteFailed;
  }
}

const char* FailureCauseName(FailureCause cause) {
  const CauseRow* row = RowOf(cause);
  return row != nullptr ? row->name : "?";
}

const char* FailureStageName(FailureStage stage) {
  const size_t index = static_cast<size_t>(stage);
  return index < sizeof(kStageNames) / sizeof(kStageNames[0]) ? kStageNames[index] : "?";
}

std::wstring OutcomeLogLine(const UpdateOutcome& outcome) {
  if (!outcome.failed()) return L"finished: the new version is in place";
  const auto wide = [](const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); };
  std::wstring line = L"failed: " + wide(FailureCauseName(outcome.cause)) + L" (stage " +
                      wide(FailureStageName(outcome.stage)) + L", entry " +
                      std::to_wstring(outcome.entry) + L", Win32 error " +
                      std::to_wstring(outcome.error) + L")";
  if (!outcome.file.empty()) line += L": " + outcome.file;
  return line;
}
