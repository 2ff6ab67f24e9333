/*
 * Turns the end of a run into one record and into text for the player and the log. A failing step
 * calls Fail or FailFile, which fill the record once; FailureCauseLine and OutcomeLogLine later
 * read it through two constant tables indexed by the enum values. The tables must therefore follow
 * the enums' order, and lookups outside them give an empty line or "?" instead of reading past the
 * end.
 */
#include "install/FailureCause.h"

#include <cstring>

#include "base/HeldFile.h"
#include "base/ResourceText.h"

namespace {

// One row per cause, in the enum's order: its name for the log and its line's string ids. The
// named line fills "%s" with the file or folder the cause names; the unnamed one (0: the same
// line) is shown without one.
struct CauseRow {
  FailureCause cause;
  const char* name;
  UINT line;
  UINT unnamedLine;
};

constexpr CauseRow kCauses[] = {
    {FailureCause::kNone, "none", 0, 0},
    {FailureCause::kBadSource, "bad-source", IDS_CAUSE_BAD_SOURCE, 0},
    {FailureCause::kPackageMissing, "package-missing", IDS_CAUSE_PACKAGE_MISSING, 0},
    {FailureCause::kDownload, "download", IDS_CAUSE_DOWNLOAD, 0},
    {FailureCause::kDownloadStalled, "download-stalled", IDS_CAUSE_DOWNLOAD_STALLED, 0},
    {FailureCause::kPackageDamaged, "package-damaged", IDS_CAUSE_PACKAGE_DAMAGED, 0},
    {FailureCause::kBadSignature, "bad-signature", IDS_CAUSE_BAD_SIGNATURE, 0},
    {FailureCause::kDiskFull, "disk-full", IDS_CAUSE_DISK_FULL, 0},
    {FailureCause::kFileInUse, "file-in-use", IDS_CAUSE_FILE_IN_USE, IDS_CAUSE_FILE_IN_USE_UNNAMED},
    {FailureCause::kAccessDenied, "access-denied", IDS_CAUSE_ACCESS_DENIED,
     IDS_CAUSE_ACCESS_DENIED_UNNAMED},
    {FailureCause::kInstallDirectory, "install-directory", IDS_CAUSE_INSTALL_DIRECTORY,
     IDS_CAUSE_INSTALL_DIRECTORY_UNNAMED},
    {FailureCause::kWriteFailed, "write-failed", IDS_CAUSE_WRITE_FAILED,
     IDS_CAUSE_WRITE_FAILED_UNNAMED},
    {FailureCause::kPackageTooLarge, "package-too-large", IDS_CAUSE_PACKAGE_TOO_LARGE, 0},
    {FailureCause::kOlderRelease, "older-release", IDS_CAUSE_OLDER_RELEASE, 0},
    {FailureCause::kPackageUnsupported, "package-unsupported", IDS_CAUSE_PACKAGE_UNSUPPORTED, 0},
    {FailureCause::kLinkInPath, "link-in-path", IDS_CAUSE_LINK_IN_PATH,
     IDS_CAUSE_LINK_IN_PATH_UNNAMED},
    {FailureCause::kRecoveryStuck, "recovery-stuck", IDS_CAUSE_RECOVERY_STUCK,
     IDS_CAUSE_RECOVERY_STUCK_UNNAMED},
    {FailureCause::kInstallDirectoryChanged, "install-directory-changed",
     IDS_CAUSE_DIRECTORY_CHANGED, IDS_CAUSE_DIRECTORY_CHANGED_UNNAMED},
};
// Checks the count only; two rows in the wrong order still compile, and RowOf then finds neither.
static_assert(sizeof(kCauses) / sizeof(kCauses[0]) ==
                  static_cast<size_t>(FailureCause::kMaxValue) + 1,
              "every cause has its row");

// Indexed by the stage's value alone, with no key to compare: a name out of order would be logged
// for the wrong stage.
constexpr const char* kStageNames[] = {"none",  "recover", "download", "verify", "check",
                                       "space", "stage",   "unpack",   "swap",   "commit"};
static_assert(sizeof(kStageNames) / sizeof(kStageNames[0]) ==
                  static_cast<size_t>(FailureStage::kMaxValue) + 1,
              "every stage has its name");

const CauseRow* RowOf(FailureCause cause) {
  const size_t index = static_cast<size_t>(cause);
  // The second test compares the row's own key, so a misplaced row yields nullptr rather than
  // another cause's text.
  if (index >= sizeof(kCauses) / sizeof(kCauses[0]) || kCauses[index].cause != cause) {
    return nullptr;
  }
  return &kCauses[index];
}

}  // namespace

bool UpdateOutcome::Fail(FailureStage failedStage, FailureCause failedCause, DWORD failedError,
                         const std::wstring& failedFile, int32_t failedEntry) {
  // A second failure changes no field, so stage, cause, error, file and entry always belong to the
  // same call. The guard looks at the cause: a call with kNone would leave the record open to the
  // next one.
  if (failed()) return false;
  stage = failedStage;
  cause = failedCause;
  error = failedError;
  file = failedFile;
  entry = failedEntry;
  return false;
}

// The mapping never gives kNone, so a failure is recorded even when the error is 0, which becomes
// kWriteFailed.
bool UpdateOutcome::FailFile(FailureStage failedStage, DWORD failedError,
                             const std::wstring& failedFile, int32_t failedEntry) {
  return Fail(failedStage, CauseOfFileError(failedError), failedError, failedFile, failedEntry);
}

std::wstring FailureCauseLine(FailureCause cause, const std::wstring& file) {
  const CauseRow* row = RowOf(cause);
  if (row == nullptr || row->line == 0) return std::wstring();
  // Causes with unnamedLine 0 go on to the line below even without a file.
  if (file.empty() && row->unnamedLine != 0) return ResourceText(row->unnamedLine);
  return ResourceText(row->line, file);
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
    case kErrorLinkInPath:
      return FailureCause::kLinkInPath;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FailureCause::kAccessDenied;
    // Any other code lands here, so the log line's Win32 error number is what tells such failures
    // apart.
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

// A FailFile at kDownload with ERROR_DISK_FULL (112) for C:\a.zip and no entry gives "failed:
// disk-full (stage download, entry -1, Win32 error 112): C:\a.zip".
std::wstring OutcomeLogLine(const UpdateOutcome& outcome) {
  if (!outcome.failed()) return L"finished: the new version is in place";
  // Widens char by char without a code page, which is right only while the names in both tables
  // stay plain ASCII.
  const auto wide = [](const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
  };
  std::wstring line = L"failed: " + wide(FailureCauseName(outcome.cause)) + L" (stage " +
                      wide(FailureStageName(outcome.stage)) + L", entry " +
                      std::to_wstring(outcome.entry) + L", Win32 error " +
                      std::to_wstring(outcome.error) + L")";
  if (!outcome.file.empty()) line += L": " + outcome.file;
  return line;
}
