#include "install/FailureCause.h"

namespace {

// The texts, in the program's voice. "%s" is the file or folder the cause names.
constexpr wchar_t kTextBadSource[] = L"更新地址有误.";
constexpr wchar_t kTextPackageMissing[] = L"程序中缺少安装包.";
constexpr wchar_t kTextDownload[] = L"无法下载更新包,请检查网络连接后再试.";
constexpr wchar_t kTextDownloadStalled[] = L"下载更新包时服务器停止了响应,请稍后再试.";
constexpr wchar_t kTextPackageDamaged[] = L"更新包已损坏.";
constexpr wchar_t kTextBadSignature[] = L"更新包的签名无效.";
constexpr wchar_t kTextDiskFull[] = L"磁盘空间不足,请清理磁盘后再试.";
constexpr wchar_t kTextFileInUse[] = L"文件正被其他程序使用: %s";
constexpr wchar_t kTextFileInUseUnnamed[] = L"有文件正被其他程序使用.";
constexpr wchar_t kTextAccessDenied[] = L"没有写入权限: %s";
constexpr wchar_t kTextAccessDeniedUnnamed[] = L"没有写入安装目录的权限.";
constexpr wchar_t kTextInstallDirectory[] = L"无法创建安装目录: %s";
constexpr wchar_t kTextInstallDirectoryUnnamed[] = L"无法创建安装目录.";
constexpr wchar_t kTextWriteFailed[] = L"无法写入文件: %s";
constexpr wchar_t kTextWriteFailedUnnamed[] = L"无法写入文件.";
constexpr wchar_t kTextOlderRelease[] = L"更新包的版本比已安装的版本旧.";
constexpr wchar_t kTextLogPath[] = L"详细信息见日志: %s";

std::wstring Filled(const wchar_t* text, const std::wstring& subject) {
  std::wstring line = text;
  const size_t at = line.find(L"%s");
  if (at != std::wstring::npos) line.replace(at, 2, subject);
  return line;
}

// A cause that names a file: with the name, or in its unnamed form without one.
std::wstring Named(const wchar_t* named, const wchar_t* unnamed, const std::wstring& subject) {
  return subject.empty() ? std::wstring(unnamed) : Filled(named, subject);
}

}  // namespace

std::wstring FailureCauseLine(FailureCause cause, const std::wstring& subject) {
  switch (cause) {
    case FailureCause::kNone:
      return std::wstring();
    case FailureCause::kBadSource:
      return kTextBadSource;
    case FailureCause::kPackageMissing:
      return kTextPackageMissing;
    case FailureCause::kDownload:
      return kTextDownload;
    case FailureCause::kDownloadStalled:
      return kTextDownloadStalled;
    case FailureCause::kPackageDamaged:
      return kTextPackageDamaged;
    case FailureCause::kBadSignature:
      return kTextBadSignature;
    case FailureCause::kDiskFull:
      return kTextDiskFull;
    case FailureCause::kFileInUse:
      return Named(kTextFileInUse, kTextFileInUseUnnamed, subject);
    case FailureCause::kAccessDenied:
      return Named(kTextAccessDenied, kTextAccessDeniedUnnamed, subject);
    case FailureCause::kInstallDirectory:
      return Named(kTextInstallDirectory, kTextInstallDirectoryUnnamed, subject);
    case FailureCause::kWriteFailed:
      return Named(kTextWriteFailed, kTextWriteFailedUnnamed, subject);
    case FailureCause::kOlderRelease:
      return kTextOlderRelease;
  }
  return std::wstring();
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
  switch (cause) {
    case FailureCause::kNone:
      return "none";
    case FailureCause::kBadSource:
      return "bad-source";
    case FailureCause::kPackageMissing:
      return "package-missing";
    case FailureCause::kDownload:
      return "download";
    case FailureCause::kDownloadStalled:
      return "download-stalled";
    case FailureCause::kPackageDamaged:
      return "package-damaged";
    case FailureCause::kBadSignature:
      return "bad-signature";
    case FailureCause::kDiskFull:
      return "disk-full";
    case FailureCause::kFileInUse:
      return "file-in-use";
    case FailureCause::kAccessDenied:
      return "access-denied";
    case FailureCause::kInstallDirectory:
      return "install-directory";
    case FailureCause::kWriteFailed:
      return "write-failed";
    case FailureCause::kOlderRelease:
      return "older-release";
  }
  return "?";
}
