// The installation engine: carries one update or full installation from the package source
// (a download, or the program's own install resource) to the installed client, and tells its
// observer how it goes. An UpdateRun (install/UpdateRun.h) runs it on a worker thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/HeldFile.h"
#include "base/PercentReporter.h"
#include "base/UniqueHandle.h"
#include "install/FailureCause.h"
#include "install/UpdateRun.h"
#include "install/apply/PackageApply.h"
#include "net/HttpDownload.h"

class Installer final : public IApplyProgress {
 public:
  // Reads the defaults from `module`'s version block and string table (null: this program).
  explicit Installer(HMODULE module);
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Runs the whole installation once, on the calling thread, telling `observer` (if set) how it
  // goes and, at the end, the outcome.
  void Install();

  // The download's progress callback, with the Installer as `installer`. Always true.
  static bool OnDownloadProgress(const DownloadProgress& progress, void* installer);
  // The extraction's progress step: reports only a changed whole percentage.
  void OnEntryUnpacked(int index, int count) override;

  // Starts the installed client through the shell, without waiting for it.
  void LaunchClient();

  // Where a downloaded package is kept: this program's folder + "\tmp\install.zip".
  static std::wstring PackageFilePath();
  // Where a downloaded delta is kept: beside the package, "tmp\delta.zip".
  static std::wstring DeltaFilePath();

  bool updateOnly = false;
  bool startMenuShortcut = true;
  bool desktopShortcut = true;
  bool autoRun = false;
  bool launchAfterInstall = true;
  // Told of the run; set before Install() runs, then only read.
  IUpdateObserver* observer = nullptr;
  HMODULE module = nullptr;
  std::string clientBlockName;
  std::string packageSource;
  std::string fileVersion;
  std::string companyName;
  std::string clientExeName;
  std::string installDir;
  std::string productName;
  std::string launchParameters;
  // Lower-case hexadecimal SHA-256 the downloaded package must have; empty = not checked.
  std::string packageSha256;
  // The delta from the installed release, tried before the package, and its SHA-256; empty =
  // the package alone.
  std::string deltaSource;
  std::string deltaSha256;
  // The public key a downloaded package must be signed with (the program's "RES_KEY" 101);
  // empty = packages are not signed.
  std::string packageKey;
  // How the run ended; filled where it failed, before the failure report.
  UpdateOutcome outcome;

 private:
  void ReadVersionBlock();
  void EndClientProcesses();
  // Both end in a report; false when the run must stop there.
  bool InstallFromResource();
  bool InstallFromDownload();
  // The delta fetched, verified and applied as the package would be; true when it is in. False
  // with the outcome clear when it failed before its swap (the installed release is whole and
  // the full package follows), with the outcome filled when its swap failed.
  bool InstallFromDelta(CInstalledFileTable& installed);
  // Holds tmp\ beside the program for the rest of the run (making it when missing), where the
  // package, the delta, their records and the signature are written, read and deleted by name
  // and judged by handle. Records the link cause, naming it, when tmp\ or one of those names in
  // it is a link, or the file cause when tmp\ cannot be held. True when it recorded a cause.
  bool RefuseLinksInTmp();
  // Opens the downloaded file `name` of tmp\ for reading, shared with readers alone, judged by
  // its handle. 0 or the Win32 error (kErrorLinkInPath for a link).
  [[nodiscard]] DWORD OpenDownloaded(const wchar_t* name, CHeldFile& file);
  // One log line for the download's outcome.
  static void LogDownload(bool fetched, const DownloadOutcome& outcome);
  // False, with the outcome filled, when the open package is not the one the client asked for:
  // not the digest it announced (kPackageDamaged), or the program carries a key and the
  // signature fetched from beside the package is missing or not valid (kBadSignature). It reads
  // the same handle the extraction then reads, so no other file can take the package's place in
  // between.
  [[nodiscard]] bool VerifyPackage(HANDLE package, const std::string& source,
                                   const std::string& sha256);
  void Register(const std::string& exePath);
  // Tells the observer that the run has finished; a failure's `message` goes to the debugger
  // output first.
  void NotifyState(const std::string& message);

  // tmp\ beside the program, held from RefuseLinksInTmp on.
  CHeldFile tmp_;
  PercentReporter downloadPercent_;
  // The resume the last download report told of.
  uint32_t lastRetry_ = 0;
  PercentReporter extractPercent_;
  // Ends a failed run, whose outcome is filled: logs it, and reports the failure with `text`
  // for the debugger output. Always false.
  bool ReportFailure(const std::string& text);
  // The failed stage as the failure texts show it.
  int StageNumber() const;
};
