// How an update ended: the one record every failing call fills where it fails (the stage, the
// cause the player is told, the Win32 error, the file and the package entry), and the lines the
// failure message shows for its cause.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The part of a run that failed, in the order a run goes through them.
enum class FailureStage : uint32_t {
  kNone = 0,  // no failure, or one before any stage (the source names no package)
  kRecover,   // undoing what an interrupted run left in the install directory
  kDownload,  // fetching the package
  kVerify,    // the package against its announced digest and its signature
  kCheck,     // judging the package whole
  kSpace,     // the install volume cannot hold the unpacked package
  kStage,     // creating the staging folder
  kUnpack,    // an entry did not come out whole into staging
  kSwap,      // planning, journaling and moving the staged files into place (undone)
  kCommit,    // finishing the swap (undone)
  kMaxValue = kCommit,
};

// Why an update failed, as the failure message tells the player. A new cause is one value here
// and one row of the table in FailureCause.cpp.
enum class FailureCause : uint32_t {
  kNone = 0,          // no failure
  kBadSource,         // the package address the client gave cannot be a package
  kPackageMissing,    // the program carries no install package (a full installation)
  kDownload,          // the package could not be downloaded: refused, an error status, cut off
  kDownloadStalled,   // the server stopped sending the package
  kPackageDamaged,    // not a whole ZIP, data that does not inflate, or not the announced digest
  kBadSignature,      // the package's signature is missing or not valid
  kDiskFull,          // not enough disk space on the drive
  kFileInUse,         // a file is in use by another program; the file is named
  kAccessDenied,      // a file or folder may not be written; the file is named
  kInstallDirectory,  // the install directory cannot be created; it is named
  kWriteFailed,       // a file could not be written for another reason; the file is named
  kPackageTooLarge,   // longer than one answer may be, from a server that takes no ranges
  kOlderRelease,      // the package's release is older than the installed one
  // whole, but made with a compression method other than stored and deflate, or encrypted
  kPackageUnsupported,
  kLinkInPath,               // a link where the update works; it is named
  kRecoveryStuck,            // an interrupted update cannot be undone; what stopped it is named
  kInstallDirectoryChanged,  // the install directory was replaced during the update; it is named
  kMaxValue = kInstallDirectoryChanged,
};

struct UpdateOutcome {
  FailureStage stage = FailureStage::kNone;
  FailureCause cause = FailureCause::kNone;
  DWORD error = 0;     // the Win32 error of the call that failed, 0 for none
  std::wstring file;   // the file or folder the cause names, as the player knows it
  int32_t entry = -1;  // the package entry's central-directory index, -1 for none

  bool failed() const { return cause != FailureCause::kNone; }

  // Records a failure at the call that failed. The first failure of a run is its outcome: what
  // undoing after it runs into does not replace it. Always false, so that a failing step can
  // end with `return outcome.Fail(...)`.
  bool Fail(FailureStage failedStage, FailureCause failedCause, DWORD failedError = 0,
            const std::wstring& failedFile = std::wstring(), int32_t failedEntry = -1);
  // A file or folder operation that failed with `failedError`: the cause follows from the error.
  bool FailFile(FailureStage failedStage, DWORD failedError, const std::wstring& failedFile,
                int32_t failedEntry = -1);
};

// The cause line; `file` fills the causes that name a file or folder, and an empty one leaves the
// name out.
std::wstring FailureCauseLine(FailureCause cause, const std::wstring& file);

// The line that tells where the log of the run lies.
std::wstring LogPathLine(const std::wstring& logPath);

// The cause a failed file or folder operation stands for, from its Win32 error: a full disk,
// a file in use, a denied access, or else a failed write.
FailureCause CauseOfFileError(DWORD error);

// The names for the log ("download", "disk-full", ...).
const char* FailureCauseName(FailureCause cause);
const char* FailureStageName(FailureStage stage);

// The outcome's line for the log: "failed: <cause> (stage ..., entry ..., Win32 error ...)"
// and the file, or "finished" for a run that did not fail.
std::wstring OutcomeLogLine(const UpdateOutcome& outcome);
