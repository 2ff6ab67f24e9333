// One update, run on a worker thread of its own and watched through an observer: the window of
// the updater only watches, it does not drive. The run takes the request the launch parameter
// made, starts its worker once, and waits for it at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/UniqueHandle.h"
#include "install/FailureCause.h"

class Installer;

// What the client asked for, decoded once from the launch parameter. Texts are in the ANSI code
// page, as the installer keeps them.
struct UpdateRequest {
  std::string url;         // where the package comes from
  std::string installDir;  // the client's own directory
  std::string sha256;      // lower-case hexadecimal digest the package must have; empty: none
  // The delta from the installed release, tried first, and its digest; empty: none.
  std::string deltaUrl;
  std::string deltaSha256;
};

// How far the download is, for the bar and the line under it. Told only when the whole percent
// shown changes, or the resume waited for.
struct DownloadReport {
  uint64_t bytesDone = 0;
  int64_t bytesTotal = -1;  // -1: the server announced no length
  int percent = 0;          // 0..100, truncated
  uint32_t retry = 0;       // the resume now waited for (1 for the first), 0 while the body comes
  uint32_t retries = 0;     // how many resumes the download may make
};

// How far the unpacking is. Told only when the whole percent shown changes.
struct InstallReport {
  int entriesDone = 0;  // entries handled before the one just unpacked
  int entries = 0;
  int percent = 0;  // 0..99, truncated
};

// Told of one run, one call at a time, in this order: the download's progress, the install's
// progress, then once that the run has finished. The calls come from the run's threads (the
// install's progress from the unpacking's workers, the outcome from the run's worker), never
// from the thread that started it: an implementation hands the news over to its own thread and
// returns.
class IUpdateObserver {
 public:
  virtual void OnDownloading(const DownloadReport& report) = 0;
  virtual void OnInstalling(const InstallReport& report) = 0;
  // `outcome.failed()` is false for a run that put the new version in place.
  virtual void OnFinished(const UpdateOutcome& outcome) = 0;

 protected:
  ~IUpdateObserver() = default;
};

class UpdateRun {
 public:
  // An update of `request.installDir` from `request.url` with this program's own settings: no
  // registration, and the client starts only when LaunchClient() is called.
  explicit UpdateRun(const UpdateRequest& request);
  // Runs `installer` as it is set up (a full installation, or a test's own update).
  explicit UpdateRun(std::unique_ptr<Installer> installer);
  // Waits, without a time limit, for a worker that is still running.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Starts the worker, which tells `observer` how the run goes; `observer` must outlive this
  // run. A second call starts nothing. False when the worker cannot be started.
  [[nodiscard]] bool Start(IUpdateObserver& observer);

  // The product's name from this program's version block, for the failure message.
  const std::string& productName() const;
  // Starts the updated client through the shell, without waiting for it; once the run has
  // finished.
  void LaunchClient();

 private:
  static unsigned __stdcall WorkerMain(void* installer);

  std::unique_ptr<Installer> installer_;
  UniqueKernelHandle worker_;
};

// True when `dir` is a directory an update may be applied to: the client's own (it holds the
// client's program, named in this program's string table), or one that an interrupted update
// left its reserved folder in, so that its recovery can run.
[[nodiscard]] bool IsClientDirectory(const std::string& dir);
