// Why an update failed, as the failure message tells the player: one value per cause, and the
// line in the program's voice that the message shows under its first line.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

enum class FailureCause : uint32_t {
  kNone = 0,          // no failure, or one that names no cause of its own
  kBadSource,         // the package address the client gave cannot be a package
  kPackageMissing,    // the program carries no install package (a full installation)
  kDownload,          // the package could not be downloaded: refused, an error status, cut off
  kDownloadStalled,   // the server stopped sending the package
  kPackageDamaged,    // not a whole ZIP, data that does not inflate, or not the announced digest
  kBadSignature,      // the package's signature is missing or not valid
  kDiskFull,          // not enough disk space on the drive
  kFileInUse,         // a file is in use by another program; the subject is its path
  kAccessDenied,      // a file or folder may not be written; the subject is its path
  kInstallDirectory,  // the install directory cannot be created; the subject is its path
  kWriteFailed,       // a file could not be written for another reason; the subject is its path
  kPackageTooLarge,   // longer than one answer may be, from a server that takes no ranges
  kOlderRelease,      // the package's release is older than the installed one
};

// The cause line; `subject` fills the causes that name a file or folder, and an empty subject
// leaves the name out.
std::wstring FailureCauseLine(FailureCause cause, const std::wstring& subject);

// The line that tells where the log of the run lies.
std::wstring LogPathLine(const std::wstring& logPath);

// The cause a failed file or folder operation stands for, from its Win32 error: a full disk,
// a file in use, a denied access, or else a failed write.
FailureCause CauseOfFileError(DWORD error);

// The cause's name for the log ("download", "disk-full", ...).
const char* FailureCauseName(FailureCause cause);
