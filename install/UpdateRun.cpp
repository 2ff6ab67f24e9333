/*
 * Runs one Installer on a worker thread and ties its lifetime to that thread. The constructor sets
 * the installer up, Start() hands it to the worker, and the destructor waits for the worker to
 * end.
 */
#include "install/UpdateRun.h"

#include <process.h>

#include "base/InstallPath.h"
#include "base/TextEncoding.h"
#include "install/Installer.h"
#include "install/apply/SwapTransaction.h"

UpdateRun::UpdateRun(const UpdateRequest& request)
    : UpdateRun(std::make_unique<Installer>(GetModuleHandleW(nullptr))) {
  installer_->packageSource = request.url;
  installer_->installDir = request.installDir;
  installer_->packageSha256 = request.sha256;
  installer_->deltaSource = request.deltaUrl;
  installer_->deltaSha256 = request.deltaSha256;
  installer_->updateOnly = true;
  installer_->launchAfterInstall = false;
}

UpdateRun::UpdateRun(std::unique_ptr<Installer> installer) : installer_(std::move(installer)) {}

UpdateRun::~UpdateRun() {
  // The worker holds a bare pointer to the installer, which must not be destroyed under it.
  if (worker_) WaitForSingleObject(worker_.get(), INFINITE);
}

bool UpdateRun::Start(IUpdateObserver& observer) {
  // The handle stays set after the worker ends, so a finished run is not repeated; after a failed
  // start it is empty and another call tries again.
  if (worker_) return true;
  // Set before the worker exists, so that the worker only ever reads it.
  installer_->observer = &observer;
  worker_.reset(reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &UpdateRun::WorkerMain, installer_.get(), 0, nullptr)));
  return static_cast<bool>(worker_);
}

unsigned __stdcall UpdateRun::WorkerMain(void* installer) {
  static_cast<Installer*>(installer)->Install();
  return 0;
}

const std::string& UpdateRun::productName() const { return installer_->productName; }

void UpdateRun::LaunchClient() { installer_->LaunchClient(); }

bool IsClientDirectory(const std::string& dir) {
  // Built only to read the client's program name; nothing is installed.
  const Installer defaults(nullptr);
  return HoldsClient(AnsiToWideString(dir), AnsiToWideString(defaults.clientExeName),
                     kUpdateFolderName);
}
