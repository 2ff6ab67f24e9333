#include "install/Installer.h"

#include <shlobj.h>
#include <winhttp.h>

#include <vector>

#include "base/FormatString.h"
#include "base/HeldFile.h"
#include "base/OwnFolder.h"
#include "base/ProgramPath.h"
#include "base/ResourceText.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "install/trust/PackageSignature.h"
#include "install/system/ClientLaunch.h"
#include "install/system/ProcessControl.h"
#include "install/trust/Sha256.h"
#include "install/apply/SwapTransaction.h"
#include "install/delta/ReleaseGate.h"
#include "install/system/Shortcut.h"
#include "install/system/SystemRegistration.h"
#include "net/HttpDownload.h"
#include "net/NetResManager.h"
#include "net/PartialDownload.h"

namespace {

// The installer keeps every string as ANSI text, its texts and names included.
std::string Text(UINT id, HMODULE module = nullptr) {
  return WideToAnsiString(ResourceText(id, module));
}

constexpr wchar_t kPackageName[] = L"install.zip";
constexpr wchar_t kDeltaName[] = L"delta.zip";
constexpr wchar_t kSignatureName[] = L"install.zip.sig";

std::wstring SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
  return path;
}

// Keeps one reference on the shared network resource manager for the span of a download.
class NetResManagerReference {
 public:
  NetResManagerReference() { AcquireNetResManager(); }
  ~NetResManagerReference() { ReleaseNetResManager(); }
  NetResManagerReference(const NetResManagerReference&) = delete;
  NetResManagerReference& operator=(const NetResManagerReference&) = delete;
};

}  // namespace

Installer::Installer(HMODULE moduleHandle)
    : module(moduleHandle != nullptr ? moduleHandle : GetModuleHandleW(nullptr)) {
  ReadVersionBlock();
  clientBlockName = Text(IDS_PRODUCT_KEY, module);
  packageSource = Text(IDS_PACKAGE_SOURCE, module);
  clientExeName = Text(IDS_CLIENT_EXE, module);
  installDir = Text(IDS_INSTALL_ROOT, module) + "\\" + productName;
  packageKey = PackagePublicKey(module);
}

void Installer::ReadVersionBlock() {
  // The block is read and queried in its ANSI form, as every string the installer keeps.
  const std::string path = WideToAnsiString(OwnProgramPath());
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
  if (size == 0) return;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return;

  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translation = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &bytes) ||
      bytes < sizeof(Translation)) {
    return;
  }
  const unsigned long pair =
      (static_cast<unsigned long>(translation->language) << 16) | translation->codePage;
  auto value = [&](const char* name) {
    char* text = nullptr;
    UINT length = 0;
    const std::string query = FormatString("\\StringFileInfo\\%08lx\\%s", pair, name);
    if (VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) &&
        text != nullptr && length > 0) {
      return std::string(text);
    }
    return std::string();
  };
  fileVersion = value("FileVersion");
  companyName = value("CompanyName");
  productName = value("ProductName");
}

std::wstring Installer::DeltaFilePath() { return FolderOf(PackageFilePath()) + kDeltaName; }

std::wstring Installer::PackageFilePath() {
  static const std::wstring path = FolderOf(OwnProgramPath()) + L"tmp\\" + kPackageName;
  return path;
}

void Installer::Install() {
  RunLog::Line(FormatString("install: source %s, install directory %s, %s",
                            RunLog::UrlForLog(packageSource).c_str(), installDir.c_str(),
                            updateOnly ? "update" : "full installation"));
  if (packageSource.size() < 2) {
    outcome.Fail(FailureStage::kNone, FailureCause::kBadSource);
    ReportFailure(FormatString(Text(IDS_BAD_PACKAGE_SOURCE), packageSource.c_str()));
    return;
  }
  const bool download = packageSource.find("http") != std::string::npos ||
                        packageSource.find("svn") != std::string::npos;
  if (!(download ? InstallFromDownload() : InstallFromResource())) return;

  const std::string exePath = installDir + "\\" + clientExeName;
  if (!updateOnly) Register(exePath);
  RunLog::Line(OutcomeLogLine(outcome));
  NotifyState(Text(IDS_INSTALLED));
  if (launchAfterInstall) RunProgram(exePath, launchParameters);
  // The backups go while the window shows the finished state; the process ends after them.
  RemoveUpdateLeftovers(AnsiToWideString(installDir));
}

void Installer::EndClientProcesses() {
  RunLog::Line("ending the client and its daemon (block " + clientBlockName + ")");
  CloseBlockProcesses(clientBlockName, installDir);
  CloseBlockProcesses(clientBlockName + "Deamon", installDir);
}

bool Installer::InstallFromResource() {
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(IDR_INSTALL_PACKAGE), L"RES_INSTALL");
  const DWORD size = info != nullptr ? SizeofResource(module, info) : 0;
  HGLOBAL loaded = size != 0 ? LoadResource(module, info) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    // An update takes its package from its address only: one that names no download is a
    // wrong address, not a missing resource.
    outcome.Fail(FailureStage::kNone,
                 updateOnly ? FailureCause::kBadSource : FailureCause::kPackageMissing);
    return ReportFailure(FormatString(Text(IDS_RESOURCE_MISSING), StageNumber()));
  }
  EndClientProcesses();
  if (!ApplyRelease(ZipSource(data, size), AnsiToWideString(installDir), !packageKey.empty(), this,
                    outcome)) {
    return ReportFailure(FormatString(Text(IDS_UNPACK_FAILED), StageNumber()));
  }
  return true;
}

bool Installer::RefuseLinksInTmp() {
  // A standard user may own the folder the program was copied into: tmp\ and every name the
  // download uses in it are judged now, before anything is fetched or written.
  CHeldFile above;
  OwnFolderReport report;
  DWORD error = HoldFolder(FolderOf(OwnProgramPath()), above);
  // The log made it the updater's own at the start (and logged what it found); held again here
  // as that, for the run's files.
  if (error == 0) error = HoldOwnFolder(above, L"tmp", FolderRole::kLog, tmp_, report);
  std::wstring refused = error == kErrorLinkInPath ? PlainPath(EntryPath(above, L"tmp")) : L"";
  for (const std::wstring& name :
       {std::wstring(kPackageName), std::wstring(kSignatureName), PartialRecordName(kPackageName),
        std::wstring(kDeltaName), PartialRecordName(kDeltaName)}) {
    CHeldFile entry;
    if (error == 0 && refused.empty() &&
        OpenEntry(tmp_, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  entry) == kErrorLinkInPath) {
      refused = PlainPath(EntryPath(tmp_, name));
    }
  }
  if (!refused.empty()) {
    return !outcome.Fail(FailureStage::kDownload, FailureCause::kLinkInPath, kErrorLinkInPath,
                         refused);
  }
  // A tmp\ that cannot be held is told as the package that cannot be written there.
  return error != 0 && !outcome.FailFile(FailureStage::kDownload, error, PackageFilePath());
}

bool Installer::InstallFromDownload() {
  // The client goes before the download starts, whatever the download's outcome.
  EndClientProcesses();
  // A swap an ended run left halfway is undone now, not after the download: a download that
  // fails would leave the directory half old, half new.
  if (!RepairInstallDirectory(AnsiToWideString(installDir), outcome)) {
    return ReportFailure(FormatString(Text(IDS_UNPACK_FAILED), StageNumber()));
  }
  if (RefuseLinksInTmp()) {
    return ReportFailure(FormatString(Text(IDS_FETCH_FAILED), packageSource.c_str()));
  }
  // Held from here to the end: a directory renamed or replaced by a link while the package
  // comes is not the one the update goes into.
  CInstallDirPin pin;
  if (pin.Pin(AnsiToWideString(installDir), AnsiToWideString(clientExeName), kUpdateFolderName) !=
      0) {
    RunLog::Line("install directory: not pinned");
  }
  // The installed files are read while the package comes, when the network is the bottleneck.
  CInstalledFileTable installed(AnsiToWideString(installDir), kUpdateFolderName);
  installed.Start();
  if (!deltaSource.empty()) {
    if (InstallFromDelta(installed)) return true;
    if (outcome.failed())
      return ReportFailure(FormatString(Text(IDS_UNPACK_FAILED), StageNumber()));
  }
  const std::wstring package = PackageFilePath();
  {
    NetResManagerReference manager;
    RunLog::Line("download: " + packageSource);
    DownloadOutcome download;
    DownloadRules rules;
    rules.keepPartial = true;
    const bool fetched =
        HttpDownloadToFile(AnsiToWideString(packageSource).c_str(), tmp_, kPackageName,
                           &Installer::OnDownloadProgress, this, &download, rules);
    LogDownload(fetched, download);
    // Opened once, shared with readers only, from the check to the last entry unpacked.
    CHeldFile file;
    if (!fetched) {
      if (download.fileFailed) {
        outcome.FailFile(FailureStage::kDownload, download.error, package);
      } else {
        // A time-out is a server that stopped answering; WinHTTP under Wine reports the
        // socket's own WSAETIMEDOUT.
        const bool stalled =
            download.error == ERROR_WINHTTP_TIMEOUT || download.error == WSAETIMEDOUT;
        FailureCause cause = stalled ? FailureCause::kDownloadStalled : FailureCause::kDownload;
        if (download.tooLarge) cause = FailureCause::kPackageTooLarge;
        outcome.Fail(FailureStage::kDownload, cause, download.error);
      }
    } else {
      if (const DWORD error = OpenDownloaded(kPackageName, file)) {
        outcome.FailFile(FailureStage::kVerify, error, package);
      } else if (!VerifyPackage(file.handle(), packageSource, packageSha256)) {
        // Whatever came instead of the package must not be taken for it later.
        file.Close();
        DeleteDownloadedFile(tmp_, kPackageName);
      }
    }
    if (outcome.failed()) {
      return ReportFailure(
          FormatString(Text(IDS_FETCH_FAILED), RunLog::UrlForLog(packageSource).c_str()));
    }
    // The player may have started the client again while the package came: a running client
    // keeps its files open, and an update over them would leave the old program in place.
    EndClientProcesses();
    if (!ApplyRelease(ZipSource(file.handle()), AnsiToWideString(installDir), !packageKey.empty(),
                      this, outcome, &installed, &pin)) {
      return ReportFailure(FormatString(Text(IDS_UNPACK_FAILED), StageNumber()));
    }
  }
  RunLog::Line(DeleteDownloadedFile(tmp_, kPackageName) ? "package file deleted"
                                                        : "package file could not be deleted");
  return true;
}

bool Installer::InstallFromDelta(CInstalledFileTable& installed) {
  RunLog::Line("delta: " + deltaSource);
  NetResManagerReference manager;
  DownloadOutcome download;
  DownloadRules rules;
  rules.keepPartial = true;
  bool done = HttpDownloadToFile(AnsiToWideString(deltaSource).c_str(), tmp_, kDeltaName,
                                 &Installer::OnDownloadProgress, this, &download, rules);
  LogDownload(done, download);
  if (!done) outcome.Fail(FailureStage::kDownload, FailureCause::kDownload, download.error);
  {
    CHeldFile file;
    done = done && OpenDownloaded(kDeltaName, file) == 0 &&
           VerifyPackage(file.handle(), deltaSource, deltaSha256);
    if (done) {
      EndClientProcesses();
      done = ApplyRelease(ZipSource(file.handle()), AnsiToWideString(installDir),
                          !packageKey.empty(), this, outcome, &installed);
    }
  }
  // A delta cut short stays for the next run to go on from, as a package would.
  if (done || outcome.stage != FailureStage::kDownload) DeleteDownloadedFile(tmp_, kDeltaName);
  if (done || outcome.stage >= FailureStage::kSwap) return done;
  RunLog::Line(std::string("delta not taken (") + FailureCauseName(outcome.cause) + " at " +
               FailureStageName(outcome.stage) + "): the full package instead");
  outcome = UpdateOutcome();
  downloadPercent_ = PercentReporter();
  return false;
}

DWORD Installer::OpenDownloaded(const wchar_t* name, CHeldFile& file) {
  const DWORD error = OpenEntry(tmp_, name, GENERIC_READ, FILE_SHARE_READ, file);
  if (error != 0 || file.kind() == HeldKind::kFile) return error;
  file.Close();
  return ERROR_FILE_NOT_FOUND;
}

void Installer::LogDownload(bool fetched, const DownloadOutcome& outcome) {
  RunLog::Line(FormatString(
      "download %s: HTTP status %d, %llu bytes, %llu received in %u answers, %u resumes, "
      "%llu bytes from an earlier run, error %u%s%s",
      fetched ? "complete" : "failed", static_cast<int>(outcome.status),
      static_cast<unsigned long long>(outcome.bytes),
      static_cast<unsigned long long>(outcome.received), outcome.pieces, outcome.resumes,
      static_cast<unsigned long long>(outcome.resumedFrom), outcome.error,
      outcome.fileFailed ? " (writing the package file)" : "",
      outcome.tooLarge ? " (too large for a server without ranges)" : ""));
}

bool Installer::VerifyPackage(HANDLE package, const std::string& source,
                              const std::string& sha256) {
  if (sha256.empty() && packageKey.empty()) {
    RunLog::Line("package digest: none announced, not checked; no package key");
    return true;
  }
  const std::string digest =
      package != INVALID_HANDLE_VALUE ? Sha256OfOpenFile(package) : std::string();
  // A package whose digest differs from the one the client announced is not the package the
  // client asked for: it is treated like one that could not be fetched.
  if (sha256.empty()) {
    RunLog::Line("package digest: none announced, not checked");
  } else {
    const bool matches = digest == sha256;
    RunLog::Line(
        "package digest: sha256 " + (digest.empty() ? "(package unreadable)" : digest) +
        (matches ? " matches the announced one" : " differs from the announced " + sha256));
    if (!matches) return outcome.Fail(FailureStage::kVerify, FailureCause::kPackageDamaged);
  }
  if (packageKey.empty()) return true;
  if (digest.empty()) {
    RunLog::Line("package signature: the package cannot be read");
    return outcome.Fail(FailureStage::kVerify, FailureCause::kBadSignature);
  }
  const std::wstring signatureUrl = SignatureUrl(AnsiToWideString(source));
  const bool fetched = HttpDownloadToFile(
      signatureUrl.c_str(), tmp_, kSignatureName,
      [](const DownloadProgress& progress, void*) {
        return progress.received <= kMaxSignatureBytes;
      },
      nullptr);
  std::string signature;
  const bool read =
      fetched && ReadWholeEntry(tmp_, kSignatureName, kMaxSignatureBytes, signature) == 0;
  (void)DeleteEntry(tmp_, kSignatureName);
  const bool valid = read && VerifyPackageSignature(packageKey, digest, signature);
  RunLog::Line("package signature: " + WideToAnsiString(RunLog::UrlForLog(signatureUrl)) +
               (!read   ? " could not be fetched whole"
                : valid ? " is valid for the package key"
                        : " is not a signature of this package by the package key"));
  return valid || outcome.Fail(FailureStage::kVerify, FailureCause::kBadSignature);
}

void Installer::Register(const std::string& exePath) {
  const std::wstring target = AnsiToWideString(exePath);
  const std::wstring dir = AnsiToWideString(installDir);
  const std::wstring product = AnsiToWideString(productName);
  if (desktopShortcut) {
    CreateShortcut(target.c_str(), SpecialFolder(CSIDL_DESKTOP).c_str(), product.c_str(),
                   dir.c_str(), product.c_str());
  }
  if (startMenuShortcut) {
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAMS) + L"\\" + product;
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    CreateShortcut(target.c_str(), folder.c_str(), product.c_str(), dir.c_str(), product.c_str());
  }
  WriteUninstallEntry(productName, companyName, fileVersion, installDir, clientExeName);
  if (autoRun) SetAutoRun(exePath, productName);
}

bool Installer::ReportFailure(const std::string& text) {
  RunLog::Line(OutcomeLogLine(outcome));
  NotifyState(text);
  return false;
}

int Installer::StageNumber() const { return static_cast<int>(outcome.stage); }

void Installer::NotifyState(const std::string& message) {
  if (outcome.failed()) {
    const std::string line = FormatString("%s (%d):[HA|%d|%s] TYPE:[%d] VALUE:[%d] %s\n",
                                          "Installer", 682, static_cast<int>(GetCurrentThreadId()),
                                          "Installer::NotifyState", 1, 0, message.c_str());
    RunLog::DebugOutput(line);
  }
  if (observer != nullptr) observer->OnFinished(outcome);
}

bool Installer::OnDownloadProgress(const DownloadProgress& progress, void* context) {
  Installer* installer = static_cast<Installer*>(context);
  if (installer == nullptr) return true;
  // A response that announced no length has no percentage to show; a wait for a resume is
  // told whatever the percent.
  int shown = 0;
  const bool newPercent =
      progress.length >= 0 &&
      installer->downloadPercent_.Update(static_cast<uint64_t>(progress.received),
                                         static_cast<uint64_t>(progress.length), shown);
  const bool newRetry = progress.retry != installer->lastRetry_;
  installer->lastRetry_ = progress.retry;
  if (newPercent || newRetry) {
    DownloadReport report;
    report.bytesDone = progress.received;
    report.bytesTotal = progress.length;
    report.percent = shown;
    report.retry = progress.retry;
    report.retries = progress.retries;
    if (installer->observer != nullptr) installer->observer->OnDownloading(report);
  }
  return true;
}

void Installer::OnEntryUnpacked(int index, int count) {
  int shown = 0;
  if (extractPercent_.Update(static_cast<uint64_t>(index), static_cast<uint64_t>(count), shown)) {
    InstallReport report;
    report.entriesDone = index;
    report.entries = count;
    report.percent = shown;
    if (observer != nullptr) observer->OnInstalling(report);
  }
}

void Installer::LaunchClient() {
  StartClientAsPlayer(AnsiToWideString(installDir + "\\" + clientExeName),
                      AnsiToWideString(launchParameters), GetShellWindow());
}
