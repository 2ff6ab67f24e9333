// One fault case from start to end: a sandbox with version 1.0 installed, the real updater
// started with a launch parameter, watched from outside until it shows its finished state, its
// failure message or nothing at all, then finished as a user would (the finishing button, the
// message box's OK, the window's close button), and every outcome checked: what was on the
// screen, the exit code, every file of the sandbox and the places outside it.
#pragma once

#include <windows.h>

#include <functional>
#include <ostream>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "install/FailureCause.h"
#include "tests/fault/FaultSandbox.h"
#include "tests/fault/UpdaterWindows.h"
#include "tests/support/RealUpdater.h"
#include "tests/support/ZipBuilder.h"

namespace fault {

// The real updater's launch parameter, process and windows, as every case uses them.
using realupdater::Base64;
using realupdater::FindProcessWindow;
using realupdater::JsonString;
using realupdater::kWindowClass;
using realupdater::LaunchArgument;
using realupdater::TopWindow;
using realupdater::UpdaterProcess;
using realupdater::WindowsOf;

// What the user is left with.
enum class Outcome {
  kFinished,  // the finished state: the "done" picture and the finishing button
  kFailure,   // the failure message box, then the window closes
  kIdle,      // no update runs: the window turns its picture until it is closed
};

// The text of the failure message.
extern const wchar_t kFailureText[];

// Version 1.0 as installed, and the files the reference package (version 1.1) unpacks to.
Files OldVersion();
Files NewVersion();
// The reference package: NewVersion() as a ZIP, with a directory entry, deflated.
std::string ReferencePackage();
// Adds the reference package's entries to `zip`.
void AddReferenceEntries(zipfixture::ZipBuilder& zip);
// The release manifest of `files` (and the reference package's folder) as release `version`,
// as scripts/make-package writes it.
std::string ReleaseManifestOf(const std::string& version, const Files& files = NewVersion());
// The reference package as a release: that manifest as its first entry, then the entries.
std::string ReleasePackage(const std::string& version = "1.1");
// Where the installed release's manifest is kept, relative to the install directory.
extern const wchar_t kInstalledManifest[];
// `base` with `overlay` written over it.
Files Overlaid(const Files& base, const Files& overlay);

// Everything a case may set before the run; RunCase fills in the defaults first.
struct Scene {
  Sandbox box;
  Outcome outcome = Outcome::kFinished;      // the case's; a setup may change it
  FailureCause cause = FailureCause::kNone;  // the failure message's cause; the case's
  std::wstring causeSubject;                 // the file or folder the cause names
  bool logged = true;                        // false: the log cannot be written
  std::wstring productKey;                   // the copy's product key (empty: the program's own)
  std::wstring tag;                          // the server's counter for this case's requests
  std::wstring installDir;                   // the install directory, where version 1.0 is laid out
  bool layOut = true;                        // false: version 1.0 is not laid out
  std::optional<std::wstring> path;          // the "path" member; unset: installDir
  std::wstring url;                          // the "url" member; default: the reference package
  std::optional<std::wstring> sha256;
  // The "delta" member's url and sha256; unset: no delta.
  std::optional<std::pair<std::wstring, std::wstring>> delta;
  std::optional<std::wstring> argument;  // the whole command-line tail, instead of the JSON
  Files oldFiles = OldVersion();
  // The install directory's files afterwards; unset: the directory exactly as it was.
  std::optional<Files> expectedInstall;
  // Folders that must stand in the install directory afterwards (relative paths).
  std::set<std::wstring> expectedDirectories;
  // Relative paths in the install directory whose presence and bytes are not checked.
  std::set<std::wstring> unchecked;
  // Leaf names of files that may lie anywhere in the install directory, with any bytes.
  std::set<std::wstring> uncheckedLeaves;
  // Folders of the install directory (relative paths) whose contents are not checked.
  std::vector<std::wstring> uncheckedFolders;
  // An install directory outside the sandbox as it was before the run (RunCase takes it).
  Tree installBefore;
  // The package file stays after the run, holding these bytes.
  std::optional<std::string> keptPackage;
  // The package file's place holds something the download never opened, left as it was.
  bool foreignPackage = false;
  // The record of a partial package stays beside it for the next run.
  bool keptRecord = false;
  // Paths of the sandbox (relative) the run may write besides the install directory and tmp.
  std::vector<std::wstring> alsoWritten;
  // Texts the run's log must hold, each somewhere in one line.
  std::vector<std::string> logHas;
  // Leaf names looked for in the places outside the sandbox.
  std::set<std::wstring> sentinels = {L"version.txt", L"news.txt", L"level-01.dat"};
  DWORD patienceMs = 30000;
  // Runs after version 1.0 has been laid out, right before the snapshot.
  std::function<void(Scene&)> afterLayout;
  // Runs the moment the finished state is seen, before the finishing button is pressed.
  std::function<void()> whenFinished;
  // Handles the case holds during the run (a file kept open, a process).
  std::vector<UniqueFile> heldFiles;

  // Writes `bytes` into the served folder and answers its URL on the plain HTTP port, with the
  // case's tag and then `options` ("/cut=100", ...) in front of the file.
  std::wstring Serve(const std::string& bytes, const std::wstring& options = L"");
  // The same URL on the trusted (or the untrusted) TLS port.
  std::wstring ServeHttps(const std::string& bytes, bool trusted);
  // The case's tag in front of a path of the server's own ("/status/404").
  std::wstring Tagged(const std::wstring& urlPath) const;
  // Expects the reference package's files over version 1.0, or `package` over version 1.0.
  void ExpectUpdated(const Files& package = NewVersion());
  // The JSON the client would send for url, path, sha256 and delta.
  std::wstring Json() const;
};

struct FaultCase {
  const char* name;  // a C identifier: it names the test
  std::function<void(Scene&)> setup;
  Outcome outcome;
  // The cause the failure message names; every case of the failure outcome has one.
  FailureCause cause = FailureCause::kNone;
};

// Holds the installed file `relative` open without sharing from the layout to the run's end, as
// a program using it would: the swap cannot move it aside and the install directory must end as
// laid out, compared by content (the held file cannot be read for the snapshot before the run),
// with the held file the cause names.
void HoldsInstalledFileOpen(Scene& s, const std::wstring& relative);

// What the watch saw.
struct Observation {
  HWND window = nullptr;
  std::wstring windowClass;
  std::wstring windowTitle;
  SIZE clientSize = {};
  size_t mostWindows = 0;  // most update windows on the screen at once
  bool failureBox = false;
  std::wstring boxCaption;
  std::wstring boxText;
  bool finished = false;           // the finished state was on the screen
  bool finishedBehindBox = false;  // ... while the failure box was up
  double buttonDistance = -1;      // the last capture's distances from the finished look
  double doneDistance = -1;
  bool ended = false;
  bool endedBeforeOutcome = false;  // the process ended before anything was shown
  DWORD exitCode = STILL_ACTIVE;
  ULONGLONG outcomeMs = 0;  // from the start to the outcome
};

// Watches `updater` until one of the outcomes shows (or `patienceMs` pass; for kIdle, until
// the window has stood idle for a while), then ends the run as a user would: the finishing
// button, the box's OK or the window's close button. `whenFinished` runs the moment the
// finished state is seen.
Observation WatchAndFinish(UpdaterProcess& updater, const Sandbox& box, Outcome expected,
                           DWORD patienceMs, const std::function<void()>& whenFinished = nullptr);

// The common checks of the window and the exit code for an observed run; a failure message
// must read `failureText`.
void CheckObservation(const Observation& seen, Outcome expected,
                      const std::wstring& failureText = kFailureText);

// The failure message the case must show: the first line, the cause line and the log's path.
std::wstring ExpectedFailureText(const Scene& scene);

// The run's log, tmp\update.log: every line stamped with the time and the process `processId`,
// the start and the end, the outcome's step named (the finished state, the cause of the
// failure, the launch parameter of an idle run), and no query of the URL anywhere.
void CheckLog(const Scene& scene, Outcome outcome, DWORD processId);

// Defaults (with a product key of the case's own unless `ownProductKey` is false), the case's
// setup and the layout of version 1.0.
void PrepareScene(Scene& scene, const FaultCase& fault, bool ownProductKey = true);
// Every file of the sandbox against `before`, the places outside, the package file.
void CheckFiles(const Scene& scene, Outcome outcome, const Tree& before,
                const OutsideWatch& outside);
// What a failing check should say about the case.
std::string Describe(const Scene& scene, Outcome outcome, const Observation& seen);
// The install directory's snapshot when it lies outside the sandbox (the sandbox's snapshot
// holds it otherwise), for Scene::installBefore.
Tree OutsideInstallSnapshot(const Scene& scene);
// One run of a prepared scene: the updater started, watched and finished, every check made.
void RunScene(Scene& scene);
// The whole case: defaults, setup, layout, run, checks.
void RunCase(const FaultCase& fault, bool ownProductKey = true);

// Polls `condition` every millisecond until it holds (true) or `ms` have passed (false).
bool WaitFor(const std::function<bool()>& condition, DWORD ms);

// A case prints as its name, which ctest then gives the test ("Server/....EndsAs.../NotFound").
inline void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

}  // namespace fault
