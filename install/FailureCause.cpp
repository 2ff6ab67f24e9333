#include "install/FailureCause.h"

#include "base/ResourceText.h"

namespace {

// A cause that names a file: with the name, or in its unnamed form without one.
std::wstring Named(UINT named, UINT unnamed, const std::wstring& subject) {
  return subject.empty() ? ResourceText(unnamed) : ResourceText(named, subject);
}

}  // namespace

std::wstring FailureCauseLine(FailureCause cause, const std::wstring& subject) {
  switch (cause) {
    case FailureCause::kNone:
      return std::wstring();
    case FailureCause::kBadSource:
      return ResourceText(IDS_CAUSE_BAD_SOURCE);
    case FailureCause::kPackageMissing:
      return ResourceText(IDS_CAUSE_PACKAGE_MISSING);
    case FailureCause::kDownload:
      return ResourceText(IDS_CAUSE_DOWNLOAD);
    case FailureCause::kDownloadStalled:
      return ResourceText(IDS_CAUSE_DOWNLOAD_STALLED);
    case FailureCause::kPackageDamaged:
      return ResourceText(IDS_CAUSE_PACKAGE_DAMAGED);
    case FailureCause::kBadSignature:
      return ResourceText(IDS_CAUSE_BAD_SIGNATURE);
    case FailureCause::kDiskFull:
      return ResourceText(IDS_CAUSE_DISK_FULL);
    case FailureCause::kFileInUse:
      return Named(IDS_CAUSE_FILE_IN_USE, IDS_CAUSE_FILE_IN_USE_UNNAMED, subject);
    case FailureCause::kAccessDenied:
      return Named(IDS_CAUSE_ACCESS_DENIED, IDS_CAUSE_ACCESS_DENIED_UNNAMED, subject);
    case FailureCause::kInstallDirectory:
      return Named(IDS_CAUSE_INSTALL_DIRECTORY, IDS_CAUSE_INSTALL_DIRECTORY_UNNAMED, subject);
    case FailureCause::kWriteFailed:
      return Named(IDS_CAUSE_WRITE_FAILED, IDS_CAUSE_WRITE_FAILED_UNNAMED, subject);
  }
  return std::wstring();
}

std::wstring LogPathLine(const std::wstring& logPath) {
  return ResourceText(IDS_LOG_PATH, logPath);
}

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
  }
  return "?";
}
