// Whole installer runs under Wine: a real local server, real packages, the sample client and
// daemon running and ended, and the reports an observer receives from the run's worker thread.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/TextEncoding.h"
#include "install/Installer.h"
#include "install/UpdateRun.h"
#include "install/trust/Sha256.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/SampleProcesses.h"
#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"
#include "tests/support/ZipBuilder.h"

namespace {

// One value for each observer call, so that calls of all three kinds sit in one list and their
// order can be compared.
enum class ReportType { kFinished, kDownload, kExtract };

struct Report {
  ReportType type;
  int value;  // the percent shown; for kFinished 1 success, 0 failure
};

// Records what a run tells its observer, in order, as a window would receive it.
class RecordingObserver final : public IUpdateObserver {
 public:
  void OnDownloading(const DownloadReport& report) override {
    Add(ReportType::kDownload, report.percent);
  }
  void OnInstalling(const InstallReport& report) override {
    Add(ReportType::kExtract, report.percent);
  }
  void OnFinished(const UpdateOutcome& finished) override {
    outcome = finished;
    // Taken inside the callback, so it is the id of the thread that makes the call. The tests
    // compare it with their own thread and use it to build the expected log line.
    thread = GetCurrentThreadId();
    Add(ReportType::kFinished, finished.failed() ? 0 : 1);
  }

  // Filled from the worker without a lock, so a test may read it only once the run is over, which
  // is after RunToEnd has returned.
  std::vector<Report> reports;
  UpdateOutcome outcome;
  DWORD thread = 0;  // the one that told the outcome: the run's worker

 private:
  void Add(ReportType type, int value) { reports.push_back({type, value}); }
};

// Runs `installer` to its end as the window does, through an UpdateRun and its worker thread.
void RunToEnd(std::unique_ptr<Installer> installer, RecordingObserver& observer) {
  // Nothing here waits explicitly. The callers read the observer as soon as this returns, so they
  // depend on the worker having ended by the time `run` is destroyed. The observer belongs to the
  // caller and outlives the run.
  UpdateRun run(std::move(installer));
  EXPECT_TRUE(run.Start(observer));
  EXPECT_TRUE(run.Start(observer)) << "a second start starts nothing";
}

// The whole report sequence in one line: download percents collapsed to their range (checked
// to only grow), extraction percents listed, then the final report.
std::string Describe(const std::vector<Report>& reports) {
  // Downloads of 0, 40 and 100, extractions of 0 and 50 and a success give "download up to 100 |
  // extract 0 50 | finished 1". The number of download reports depends on how the data arrives, so
  // only their end and direction are kept.
  std::string text;
  size_t i = 0;
  while (i < reports.size()) {
    if (!text.empty()) text += " | ";
    const ReportType type = reports[i].type;
    if (type == ReportType::kDownload) {
      int last = 0;
      bool growing = true;
      // The inner loop's condition holds on its first pass, so `i` moves on in every round of the
      // outer loop. Equal percents count as growing, and `last` is the final percent, not the
      // highest: 0, 1, 0, 1 gives "download up to 1 (fell back)".
      for (; i < reports.size() && reports[i].type == ReportType::kDownload; ++i) {
        growing = growing && reports[i].value >= last;
        last = reports[i].value;
      }
      text += "download up to " + std::to_string(last) + (growing ? "" : " (fell back)");
    } else if (type == ReportType::kExtract) {
      text += "extract";
      for (; i < reports.size() && reports[i].type == ReportType::kExtract; ++i) {
        text += " " + std::to_string(reports[i].value);
      }
    } else {
      text += "finished " + std::to_string(reports[i].value);
      ++i;
    }
  }
  return text;
}

// The names in `dir`, sorted, as one text, for "left untouched" checks.
std::string Listing(const std::wstring& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return "<none>";
  do {
    const std::wstring name = data.cFileName;
    // The samples' own start traces come and go with their processes.
    const bool trace = name.size() > 12 && name.compare(name.size() - 12, 12, L".started.txt") == 0;
    if (name != L"." && name != L".." && !trace) names.push_back(testfiles::Utf8(name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  // The order in which the search returns names depends on the file system, so two listings are
  // comparable only when sorted. Only the names directly in `dir` are listed, not the contents of
  // subfolders.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& n : names) text += n + ";";
  return text;
}

// The package every download test serves: four entries, one in a subfolder.
zipfixture::ZipBuilder FourEntryPackage() {
  // With four entries the extraction percents are 0, 25, 50 and 75. version.txt comes last, so
  // tests that check only this file see that the run reached the end of the package.
  zipfixture::ZipBuilder zip;
  zip.Add("readme.txt", "Kivaro 2.0\r\n")
      .Add("data/levels.dat", zipfixture::TextData(200000))
      .Add("data/art.bin", zipfixture::RandomData(50000))
      .Add("version.txt", "2.0");
  return zip;
}

// What the installer wrote to the debugger output (the test framework writes there too).
std::vector<std::string> InstallerLines(DebugOutputCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.Lines()) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the line.
    if (line.rfind("Installer (", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The log line the installer writes for a failure, as the debugger output receives it.
std::string LogLine(DWORD threadId, const std::wstring& text) {
  // The thread id is part of the line, so a test can build it only when it knows which thread ran
  // the installer: the observer's recorded one after RunToEnd, or its own when it calls Install
  // directly.
  return "Installer (682):[HA|" + std::to_string(threadId) +
         "|Installer::NotifyState] TYPE:[1] VALUE:[0] " + WideToAnsiString(text) + "\n";
}

class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestServer::Ready()) << testfiles::Utf8(TestServer::Problem());
    // The path belongs to no particular installer, so a package left by an earlier test would
    // otherwise be there for this one's checks.
    DeleteFileW(Installer::PackageFilePath().c_str());
  }

  // The client and daemon of one install directory, announcing themselves in blocks of their
  // own; whatever still runs at the end of the test is ended then.
  struct RunningClient {
    std::wstring block;
    samples::SampleRun client;
    samples::SampleRun daemon;
    bool Started(const std::wstring& dir) {
      // The daemon's block is the client's name with "Deamon" appended, spelled just so. The
      // installer is told only the client's block, yet the tests expect it to end the daemon as
      // well, so the suffix has to match the one it uses.
      block = testfiles::UniqueName(L"KivaroInstallerTest");
      // The order matters: the samples must be in `dir` before they can be started from there, and
      // a step that fails stops the rest and makes the test's ASSERT fail.
      return samples::CopySamples(dir) &&
             samples::StartSample(dir + L"\\" + samples::kClientExe, L"--block=" + block, client) &&
             samples::StartSample(dir + L"\\" + samples::kDaemonExe,
                                  L"--block=" + block + L"Deamon", daemon);
    }
    // Waits for three processes, the client's child included, while Running() below looks at the
    // present state of the two main ones without waiting.
    bool Ended() const {
      return client.main.WaitForEnd() && client.child.WaitForEnd() && daemon.main.WaitForEnd();
    }
    bool Running() const { return client.main.running() && daemon.main.running(); }
  };

  // An update as the run of a request sets it up, the client announcing itself in `block`.
  static std::unique_ptr<Installer> MakeUpdate(const std::wstring& url, const std::wstring& dir,
                                               const std::wstring& block = L"") {
    // The constructor has already filled the fields from the test program's resources, so these
    // assignments override them. Launching is on by default and has to be switched off. Without
    // `block`, the block name from the resources stays.
    auto installer = std::make_unique<Installer>(nullptr);
    installer->packageSource = WideToAnsiString(url);
    installer->updateOnly = true;
    installer->launchAfterInstall = false;
    installer->installDir = WideToAnsiString(dir);
    if (!block.empty()) installer->clientBlockName = WideToAnsiString(block);
    return installer;
  }

  // Serves `zip` from a file of the test's own; `path` receives that file's name.
  std::wstring ServedPackage(const zipfixture::ZipBuilder& zip, const std::wstring& options = L"",
                             std::wstring* path = nullptr) {
    // The counter is raised before use, giving package1.zip, package2.zip and so on, so a test can
    // serve several packages at once without one overwriting another. Each test has its own
    // fixture object, so the count starts again at 0.
    const std::wstring file =
        packages_.path() + L"\\package" + std::to_wstring(++packageCount_) + L".zip";
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // and the test goes on.
    EXPECT_TRUE(zip.WriteTo(file));
    if (path != nullptr) *path = file;
    return TestServer::FileUrl(file, options);
  }

  testfiles::TempFolder packages_{L"packages"};
  int packageCount_ = 0;
};

TEST_F(InstallerRun, UpdateDownloadsEndsTheClientUnpacksAndReportsOnce) {
  testfiles::TempFolder install(L"Kivaro");
  RunningClient running;
  ASSERT_TRUE(running.Started(install.path()));
  std::unique_ptr<Installer> installer =
      MakeUpdate(ServedPackage(FourEntryPackage(), L"/chunk=16384"), install.path(), running.block);
  // Copied now because the installer is moved into the run and is gone when the registry check
  // needs the name.
  const std::string product = installer->productName;
  const std::wstring clientTrace = samples::TracePath(install.path() + L"\\" + samples::kClientExe);
  // The client started above has left this trace. With it deleted, a trace found after the run
  // could only come from a client started by the installer.
  ASSERT_TRUE(DeleteFileW(clientTrace.c_str()));

  RecordingObserver observer;
  RunToEnd(std::move(installer), observer);

  // Each extraction percent is the share of entries before the current one: entry 3 of 0 to 3
  // gives 3 * 100 / 4 = 75. The end is told by the final report, not by an extraction percent of
  // 100.
  EXPECT_EQ(Describe(observer.reports), "download up to 100 | extract 0 25 50 75 | finished 1");
  EXPECT_NE(observer.thread, 0u);
  EXPECT_NE(observer.thread, GetCurrentThreadId()) << "the run reports from its worker";
  EXPECT_FALSE(observer.outcome.failed());
  EXPECT_EQ(testfiles::WholeFile(install.path() + L"\\readme.txt"), "Kivaro 2.0\r\n");
  EXPECT_EQ(testfiles::WholeFile(install.path() + L"\\data\\levels.dat"),
            zipfixture::TextData(200000));
  EXPECT_EQ(testfiles::WholeFile(install.path() + L"\\data\\art.bin"),
            zipfixture::RandomData(50000));
  EXPECT_FALSE(testfiles::PathExists(Installer::PackageFilePath()))
      << "the package is deleted after unpacking";
  EXPECT_TRUE(running.Ended()) << "the client, its child and the daemon were ended";
  // An update registers nothing and starts nothing.
  EXPECT_FALSE(testfiles::PathExists(clientTrace));
  HKEY key = nullptr;
  const std::wstring uninstall =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + AnsiToWideString(product);
  // KEY_WOW64_64KEY looks in the 64-bit view of the registry even from a 32-bit process, the same
  // view in which the full installation's test finds its key.
  EXPECT_NE(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstall.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key),
      ERROR_SUCCESS);
}

// Each way a run can fail: one failure report, one log line, the outcome, and what is left on
// disk.
TEST_F(InstallerRun, FailuresReportOnceWithTheirTextAndOutcome) {
  const std::wstring kFetchFailed =
      L"\u5b89\u88c5\u5931\u8d25,\u65e0\u6cd5\u83b7\u53d6\u5230\u8d44\u6e90[";
  // This text is completed by a number, 6 where the install directory cannot be made and 7 for the
  // damaged entry, while the one above is completed by the source and a closing bracket.
  const std::wstring kUnpackFailed =
      L"\u5b89\u88c5\u5931\u8d25,\u8d44\u6e90\u91ca\u653e\u5931\u8d25! ";
  std::wstring goodFile, damagedFile;
  const std::wstring good = ServedPackage(FourEntryPackage(), L"", &goodFile);
  zipfixture::ZipEntryOptions damaged;
  damaged.damage = zipfixture::Damage::BadBlock;
  zipfixture::ZipBuilder lastDamaged = FourEntryPackage();
  // The damaged entry is the fifth, after four good ones. The percents are then 0, 20, 40 and 60,
  // and the 80 that would follow it is not reported, because unpacking fails there.
  lastDamaged.Add("last.bin", zipfixture::TextData(5000), damaged);
  const std::wstring damagedUrl = ServedPackage(lastDamaged, L"", &damagedFile);
  const std::wstring notFound = TestServer::Url(L"/status/404");
  const std::wstring refused = TestServer::ClosedPortUrl(L"/Kivaro.zip");
  const std::wstring cut = ServedPackage(FourEntryPackage(), L"/cut=1000");

  struct Case {
    const char* name;
    std::wstring source;
    // Applied after MakeUpdate and before the run starts, so a row can change any field of an
    // otherwise ordinary update.
    std::function<void(Installer&, const std::wstring& dir)> tweak;
    std::wstring text;
    FailureStage stage;
    FailureCause cause;
    // Every row expects -1, the one with the damaged entry included.
    int32_t entry;
    bool clientEnded;  // only a client inside the install directory is ended
    bool dirUntouched;
    std::wstring keptPackage;  // the served file the package file still equals; empty: not checked
    std::string reports;
  };
  const auto none = [](Installer&, const std::wstring&) {};
  const std::vector<Case> kCases = {
      {"one-character source", L"x", none, L"\u8d44\u6e90\u8def\u5f84\u6709\u8bef x",
       FailureStage::kNone, FailureCause::kBadSource, -1, false, true, L"", "finished 0"},
      {"404", notFound, none, kFetchFailed + notFound + L"]", FailureStage::kDownload,
       FailureCause::kDownload, -1, true, true, L"", "finished 0"},
      {"refused connection", refused, none, kFetchFailed + refused + L"]", FailureStage::kDownload,
       FailureCause::kDownload, -1, true, true, L"", "finished 0"},
      // Every attempt is cut: each wait for a whole-file attempt is told from byte 0, and after
      // its resumes the download gives up.
      {"body cut off", cut, none, kFetchFailed + cut + L"]", FailureStage::kDownload,
       FailureCause::kDownload, -1, true, true, L"", "download up to 1 (fell back) | finished 0"},
      {"digest mismatch", good,
       [](Installer& i, const std::wstring&) { i.packageSha256 = std::string(64, '0'); },
       kFetchFailed + good + L"]", FailureStage::kVerify, FailureCause::kPackageDamaged, -1, true,
       true, L"", "download up to 100 | finished 0"},
      {"destination cannot be created", good,
       [](Installer& i, const std::wstring& dir) {
         // marker.txt is a file, so no folder can be made beneath it. The client runs from `dir`,
         // which is no longer the install directory, and that is why this row expects it to keep
         // running.
         i.installDir = WideToAnsiString(dir + L"\\marker.txt\\sub");
       },
       kUnpackFailed + L"6", FailureStage::kStage, FailureCause::kInstallDirectory, -1, false, true,
       goodFile, "download up to 100 | finished 0"},
      {"damaged last entry", damagedUrl, none, kUnpackFailed + L"7", FailureStage::kUnpack,
       FailureCause::kPackageDamaged, -1, true, true, damagedFile,
       "download up to 100 | extract 0 20 40 60 | finished 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, and the last two rows leave their package in place, so
    // each row has to start by removing it.
    DeleteFileW(Installer::PackageFilePath().c_str());
    testfiles::TempFolder install(L"Kivaro");
    RunningClient running;
    ASSERT_TRUE(running.Started(install.path()));
    ASSERT_TRUE(zipfixture::ZipBuilder().WriteTo(install.path() + L"\\marker.txt"));
    // Taken after the samples and marker.txt are in place and before the run, so any difference
    // later is the run's doing.
    const std::string before = Listing(install.path());

    std::unique_ptr<Installer> installer = MakeUpdate(c.source, install.path(), running.block);
    c.tweak(*installer, install.path());
    // The capture has to be listening before the run starts, or the failure's line would be
    // missed.
    DebugOutputCapture log;
    ASSERT_TRUE(log.listening());
    RecordingObserver observer;
    RunToEnd(std::move(installer), observer);

    EXPECT_EQ(Describe(observer.reports), c.reports);
    // Comparing the whole list checks the count as well as the text: a second line from the
    // installer would fail it.
    EXPECT_EQ(InstallerLines(log), std::vector<std::string>{LogLine(observer.thread, c.text)});
    EXPECT_EQ(observer.outcome.stage, c.stage);
    EXPECT_EQ(observer.outcome.cause, c.cause);
    EXPECT_EQ(observer.outcome.entry, c.entry);
    if (c.clientEnded) {
      EXPECT_TRUE(running.Ended());
    } else {
      EXPECT_TRUE(running.Running());
    }
    if (c.dirUntouched) {
      EXPECT_EQ(Listing(install.path()), before);
    }
    // A failure to unpack keeps the complete package, compared by digest with the served file,
    // while one in the download or verify stage must leave none. A row that stops before any stage
    // is checked for neither.
    if (!c.keptPackage.empty()) {
      EXPECT_EQ(Sha256OfFile(Installer::PackageFilePath()), Sha256OfFile(c.keptPackage));
    } else if (c.stage == FailureStage::kDownload || c.stage == FailureStage::kVerify) {
      EXPECT_EQ(GetFileAttributesW(Installer::PackageFilePath().c_str()), INVALID_FILE_ATTRIBUTES)
          << "a failed download left its package file";
    }
  }
}

TEST_F(InstallerRun, MatchingDigestInstalls) {
  testfiles::TempFolder install(L"Kivaro");
  std::wstring file;
  const std::wstring url = ServedPackage(FourEntryPackage(), L"", &file);
  std::unique_ptr<Installer> installer = MakeUpdate(url, install.path());
  // The digest comes from the very file the server hands out, so it matches what the run computes
  // over its download.
  installer->packageSha256 = Sha256OfFile(file);
  RecordingObserver observer;
  RunToEnd(std::move(installer), observer);
  EXPECT_EQ(Describe(observer.reports), "download up to 100 | extract 0 25 50 75 | finished 1");
  EXPECT_EQ(testfiles::WholeFile(install.path() + L"\\version.txt"), "2.0");
}

TEST_F(InstallerRun, WithoutAnObserverTheRunCompletesAndOnlyFailuresLeaveATrace) {
  testfiles::TempFolder install(L"Kivaro");
  DebugOutputCapture log;
  ASSERT_TRUE(log.listening());
  // Install is called directly, with no UpdateRun and no observer, so the work is done on this
  // thread. The log line expected further down therefore carries this thread's id.
  MakeUpdate(ServedPackage(FourEntryPackage()), install.path())->Install();
  EXPECT_TRUE(InstallerLines(log).empty());
  EXPECT_EQ(testfiles::WholeFile(install.path() + L"\\version.txt"), "2.0");

  const std::wstring url = TestServer::Url(L"/status/500");
  MakeUpdate(url, install.path())->Install();
  EXPECT_EQ(
      InstallerLines(log),
      std::vector<std::string>{LogLine(
          GetCurrentThreadId(),
          L"\u5b89\u88c5\u5931\u8d25,\u65e0\u6cd5\u83b7\u53d6\u5230\u8d44\u6e90[" + url + L"]")});
}

// Sources that name no download take the install resource. The updater exe carries none.
TEST_F(InstallerRun, NoDownloadWithoutAnInstallResourceEndsNothing) {
  // Loaded as a data file, the exe is mapped for reading its resources and none of its code runs.
  // It is declared outside the loop so that the module outlives the installers that use its
  // handle.
  UniqueModule updater(LoadLibraryExW(testfiles::BinFile(L"KivaroUpdater.exe").c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(updater);
  for (const wchar_t* source : {L"ftp://127.0.0.1/Kivaro.zip", L"HTTP://127.0.0.1/Kivaro.zip"}) {
    SCOPED_TRACE(testfiles::Utf8(source));
    testfiles::TempFolder install(L"Kivaro");
    RunningClient running;
    ASSERT_TRUE(running.Started(install.path()));
    std::unique_ptr<Installer> installer = MakeUpdate(source, install.path(), running.block);
    // The install package is looked for in the updater's resources, which hold none.
    installer->module = updater.get();
    DebugOutputCapture log;
    RecordingObserver observer;
    RunToEnd(std::move(installer), observer);
    EXPECT_EQ(Describe(observer.reports), "finished 0");
    EXPECT_EQ(observer.outcome.cause, FailureCause::kBadSource);
    EXPECT_EQ(InstallerLines(log),
              std::vector<std::string>{LogLine(
                  observer.thread, L"\u5b89\u88c5\u5931\u8d25,\u8d44\u6e90\u7f3a\u5931! 0")});
    EXPECT_TRUE(running.Running()) << "nothing is ended";
  }
}

// The test program carries an install resource (the sample client and three files): a full
// installation unpacks it, registers the client and starts it.
TEST_F(InstallerRun, FullInstallationFromTheResourceRegistersAndStartsTheClient) {
  testfiles::TempFolder install(L"Kivaro");
  auto installer = std::make_unique<Installer>(nullptr);
  EXPECT_EQ(installer->productName, "KivaroInstallTest");
  const std::wstring product = testfiles::UniqueName(L"KivaroFull");
  // The product name becomes the uninstall key, the Run value and the names of the shortcuts. A
  // unique one keeps the test clear of anything installed on the machine and lets it remove
  // exactly what it made.
  installer->productName = WideToAnsiString(product);
  installer->installDir = WideToAnsiString(install.path());
  installer->packageSource = "resource";
  // Off by default, so it has to be set for the Run value checked below to be written.
  installer->autoRun = true;
  RecordingObserver observer;
  RunToEnd(std::move(installer), observer);

  EXPECT_EQ(Describe(observer.reports), "extract 0 25 50 75 | finished 1");
  const std::wstring client = install.path() + L"\\Kivaro.exe";
  samples::Trace trace;
  ASSERT_TRUE(samples::WaitForTrace(samples::TracePath(client), trace)) << "the client was started";
  samples::SampleRun started;
  // The installer started this client, not the test, so its trace is the only way for a SampleRun
  // to get hold of the process.
  samples::WatchTraced(trace, started);

  const std::wstring uninstall =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product;
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstall.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key),
      ERROR_SUCCESS);
  wchar_t icon[MAX_PATH] = {};
  // The registry counts in bytes, not characters. The buffer starts zeroed, so a shorter value
  // stored without its terminator still reads as a proper string.
  DWORD bytes = sizeof icon;
  EXPECT_EQ(RegQueryValueExW(key, L"DisplayIcon", nullptr, nullptr, reinterpret_cast<BYTE*>(icon),
                             &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(icon), client);
  RegCloseKey(key);
  // Deleted with the same 64-bit flag it was opened with, otherwise a 32-bit process would look
  // for the key in the other view.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, uninstall.c_str(), KEY_WOW64_64KEY, 0);

  HKEY run = nullptr;
  // KEY_SET_VALUE is needed for the deletion below, as reading alone would not allow it.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                          0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY, &run),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(run, product.c_str(), nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  RegDeleteValueW(run, product.c_str());
  RegCloseKey(run);

  wchar_t desktop[MAX_PATH] = {};
  wchar_t programs[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, FALSE);
  SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAMS, FALSE);
  const std::wstring desktopLink = std::wstring(desktop) + L"\\" + product + L".lnk";
  const std::wstring menuFolder = std::wstring(programs) + L"\\" + product;
  const std::wstring menuLink = menuFolder + L"\\" + product + L".lnk";
  const std::wstring uninstallLink = menuFolder + L"\\\u5378\u8f7d" + product + L".lnk";
  // Each link is deleted as soon as it has been checked. EXPECT does not stop the test, so a
  // missing link still leaves the others to be removed.
  for (const std::wstring& link : {desktopLink, menuLink, uninstallLink}) {
    EXPECT_TRUE(testfiles::PathExists(link)) << testfiles::Utf8(link);
    DeleteFileW(link.c_str());
  }
  // RemoveDirectoryW removes only an empty folder, so this has to follow the deletion of the links
  // inside it.
  RemoveDirectoryW(menuFolder.c_str());
}

TEST_F(InstallerRun, ResourceThatCannotBeUnpackedReportsTheExtractionResult) {
  testfiles::TempFolder install(L"Kivaro");
  // A file stands where the parent of the install directory should be, so making "sub" below it
  // fails before any entry is unpacked and no percent is reported.
  ASSERT_TRUE(zipfixture::ZipBuilder().WriteTo(install.path() + L"\\file"));
  auto installer = std::make_unique<Installer>(nullptr);
  installer->installDir = WideToAnsiString(install.path() + L"\\file\\sub");
  installer->packageSource = "resource";
  installer->updateOnly = true;
  DebugOutputCapture log;
  RecordingObserver observer;
  RunToEnd(std::move(installer), observer);
  EXPECT_EQ(Describe(observer.reports), "finished 0");
  EXPECT_EQ(
      InstallerLines(log),
      std::vector<std::string>{LogLine(
          observer.thread, L"\u5b89\u88c5\u5931\u8d25,\u8d44\u6e90\u91ca\u653e\u5931\u8d25! 6")});
  EXPECT_EQ(observer.outcome.stage, FailureStage::kStage);
  EXPECT_EQ(observer.outcome.cause, FailureCause::kInstallDirectory);
  EXPECT_EQ(observer.outcome.file, install.path() + L"\\file\\sub");
}

TEST(Installer, SetUpReadsTheVersionBlockAndStringTable) {
  // The constructor alone fills these fields, and with a null module they come from the test
  // program itself. A change to its resources has to be repeated here.
  Installer installer(nullptr);
  EXPECT_EQ(installer.fileVersion, "2.0.0.7");
  EXPECT_EQ(installer.companyName, "Kivaro Games Test");
  EXPECT_EQ(installer.productName, "KivaroInstallTest");
  EXPECT_EQ(installer.clientBlockName, "KivaroInstallerTestBlock");
  EXPECT_EQ(installer.packageSource, "");
  EXPECT_EQ(installer.clientExeName, "Kivaro.exe");
  EXPECT_EQ(installer.installDir, "C:\\Games\\KivaroInstallTest");
  EXPECT_FALSE(installer.updateOnly);
  EXPECT_TRUE(installer.startMenuShortcut && installer.desktopShortcut &&
              installer.launchAfterInstall);
  EXPECT_FALSE(installer.autoRun);
}

TEST(Installer, ProgressStepsReportTruncatedPercents) {
  struct DownloadCase {
    uint32_t bytes;
    int64_t total;
    const char* expected;
  };
  // 333 of 1000 is 33.3 and shows as 33. A total of 0 counts as complete and is not divided by.
  // 3,000,000,000 * 100 does not fit in 32 bits, so the 75 appears only if the percent is computed
  // in 64.
  const DownloadCase kDownloads[] = {
      {0, 1000, "download up to 0"},
      {333, 1000, "download up to 33"},
      {1000, 1000, "download up to 100"},
      {500, 0, "download up to 100"},
      {3000000000u, 4000000000LL, "download up to 75"},
      {500, -1, ""},  // no length announced: nothing to show
  };
  for (const auto& c : kDownloads) {
    SCOPED_TRACE(c.expected);
    RecordingObserver fresh;
    // A new installer for each case, because what is reported depends on the percent told before.
    Installer installer(nullptr);
    installer.observer = &fresh;
    DownloadProgress progress;
    progress.received = c.bytes;
    progress.length = c.total;
    EXPECT_TRUE(Installer::OnDownloadProgress(progress, &installer));
    EXPECT_EQ(Describe(fresh.reports), c.expected);
  }
  // Without an installer as context the callback has nobody to tell, and still returns true as it
  // does in every case above.
  EXPECT_TRUE(Installer::OnDownloadProgress(DownloadProgress(), nullptr));

  RecordingObserver fresh;
  Installer installer(nullptr);
  installer.observer = &fresh;
  installer.OnEntryUnpacked(1, 3);
  installer.OnEntryUnpacked(2, 3);
  // A package without entries shows 100 and is not divided by, like the download of length 0.
  installer.OnEntryUnpacked(0, 0);
  EXPECT_EQ(Describe(fresh.reports), "extract 33 66 100");
}

// A package of 100,000 entries and a long download tell one report per whole percent shown,
// far below the 10,000 posts a window's queue holds.
TEST(Installer, ReportsOnlyWhenTheShownPercentChanges) {
  RecordingObserver window;
  Installer installer(nullptr);
  installer.observer = &window;
  constexpr int kEntries = 100000;
  // Each percent covers 1,000 entries: 0 to 999 show 0, and the last, 99,999, shows 99. That makes
  // 100 reports from 100,000 calls.
  for (int index = 0; index < kEntries; ++index) {
    installer.OnEntryUnpacked(index, kEntries);
  }
  constexpr uint32_t kTotal = 50u << 20;
  DownloadProgress progress;
  progress.length = kTotal;
  // 50 MiB is 12,800 steps of 4096, so the loop lands exactly on the total and 100 is reached. A
  // step that does not divide the total would end at 99.
  for (progress.received = 0; progress.received <= kTotal; progress.received += 4096) {
    ASSERT_TRUE(Installer::OnDownloadProgress(progress, &installer));
  }
  std::string expected = "extract";
  for (int percent = 0; percent < 100; ++percent) expected += " " + std::to_string(percent);
  expected += " | download up to 100";
  EXPECT_EQ(Describe(window.reports), expected);
  // 100 extraction percents and 101 download percents, 0 to 100. The text above cannot show a
  // download percent told twice, since Describe keeps only the last one and lets equal ones pass,
  // so the count has to.
  EXPECT_EQ(window.reports.size(), 201u);
}

TEST(Sha256, KnownDigests) {
  testfiles::TempFolder dir(L"sha");
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(200000, 'a'),
       "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
  };
  for (const auto& c : kCases) {
    const std::wstring path = dir.path() + L"\\data";
    // CREATE_ALWAYS empties the file the previous case wrote, so nothing of older content is
    // hashed. It is opened without sharing and must be closed before Sha256OfFile can read it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, c.data.data(), static_cast<DWORD>(c.data.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(Sha256OfFile(path), c.digest) << c.data.size();
  }
  // A file that cannot be read gives an empty text, which differs from the digest of an empty file
  // in the first case.
  EXPECT_EQ(Sha256OfFile(dir.path() + L"\\missing"), "");
  // A link in a file's place is never read through, whatever it leads to.
  ASSERT_TRUE(testfiles::MakeHostLink(dir.path() + L"\\link", dir.path() + L"\\data"));
  // The link leads to "data", which still exists from the last case, so the empty result comes
  // from the link itself and not from a missing target.
  EXPECT_EQ(Sha256OfFile(dir.path() + L"\\link"), "");
  testfiles::RemoveHostLink(dir.path() + L"\\link");
}

}  // namespace
