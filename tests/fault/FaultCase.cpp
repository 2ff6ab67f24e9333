/*
 * Sets up, runs and checks one fault case against the real updater process. PrepareScene fills a
 * Scene with defaults and lets the case's setup change them before the old files are laid out;
 * RunScene then takes snapshots, starts the updater, lets WatchAndFinish poll its windows and
 * close it as a user would, and hands the Observation to the checks of screen, files and log. The
 * Scene carries all the expectations, so a setup alters what is checked by altering its fields.
 * The order matters: snapshots come after the layout and before the start, and held files are
 * released before the disk is read again.
 */
#include "tests/fault/FaultCase.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/TextEncoding.h"
#include "tests/support/SkinLayout.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace fault {

// The header's extern declaration gives this constant external linkage; a const defined without it
// would be private to its source file. ExpectedFailureText puts it in front of the cause line, and
// the box text is compared exactly.
const wchar_t kFailureText[] =
    L"\u6587\u4ef6\u91ca\u653e\u5931\u8d25,\u8bf7\u5173\u95edKivaro\u540e\u518d\u91cd\u65b0"
    L"\u8fd0\u884c.";

namespace {

// The size of the client area, without frame or caption, compared exactly in CheckObservation.
constexpr int kWindowWidth = 680;
constexpr int kWindowHeight = 410;
// How long a window with nothing to do is watched before it counts as idle.
constexpr ULONGLONG kIdleWatchMs = 1500;
constexpr DWORD kPollMs = 25;
// Captures are costly (the window is moved clear of the others for each, one window at a time):
// one now and then while the update runs, often once the package has come and gone, when the
// finished state is due.
constexpr ULONGLONG kCaptureEveryMs = 1500;
constexpr ULONGLONG kCaptureWhenDueMs = 250;
// Counted from the closing click, apart from the scene's patienceMs, which limits only the wait
// for an outcome.
constexpr DWORD kEndPatienceMs = 30000;

// Built on first use and shared by all cases of the process. CheckObservation asserts ready()
// before it judges what the captures showed.
const SkinLook& Look() {
  static const SkinLook look;
  return look;
}

// Starts each entry on an indented line of its own, so that a list can follow a message directly;
// an empty list adds nothing.
std::string Joined(const std::vector<std::wstring>& lines) {
  std::string out;
  for (const std::wstring& line : lines) out += "\n  " + testfiles::Utf8(line);
  return out;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFinished:
      return "the finished state";
    case Outcome::kFailure:
      return "the failure message";
    case Outcome::kIdle:
      return "an idle window";
  }
  return "?";
}

// The install directory's path below the sandbox root, or empty when it lies elsewhere.
std::wstring RelativeInside(const std::wstring& root, const std::wstring& path) {
  // The length test comes first so that path[root.size()] is in range. With root "C:\box",
  // "C:\box\install\Kivaro" gives "install\Kivaro", while "C:\box2\a" fails because a '2' stands
  // where the backslash must be. The root itself gives an empty string too. Case is ignored, as in
  // Windows paths.
  if (path.size() <= root.size() + 1 || path[root.size()] != L'\\' ||
      CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                           static_cast<int>(root.size()), TRUE) != CSTR_EQUAL) {
    return std::wstring();
  }
  return path.substr(root.size() + 1);
}

// Works in two ways. Without expectedInstall the two trees must be equal, folders included. With
// it only files are compared, by path and bytes, so an extra empty folder goes unreported and
// `was` is not used.
void CheckInstall(const Scene& scene, const Tree& was, const Tree& is) {
  if (!scene.expectedInstall) {
    EXPECT_TRUE(was == is) << "the install directory was touched:"
                           << Joined(TreeChanges(was, is, {}));
    return;
  }
  Files now;
  for (const auto& [path, entry] : is) {
    if (!entry.directory) now[path] = entry.bytes;
  }
  // Folder names match without regard to case and only at a backslash: "logs" covers "logs\a.txt"
  // but not "logs2\a.txt". The sets `unchecked` and `uncheckedLeaves` are looked up with the exact
  // spelling.
  auto skipped = [&](const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
    for (const std::wstring& folder : scene.uncheckedFolders) {
      if (path.size() > folder.size() && path[folder.size()] == L'\\' &&
          CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                               static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL) {
        return true;
      }
    }
    return scene.unchecked.count(path) > 0 || scene.uncheckedLeaves.count(leaf) > 0;
  };
  std::vector<std::wstring> wrong;
  // The first pass finds files that are missing or differ, the second files nobody expected. All
  // go into one list, so that a single failure shows the whole difference.
  for (const auto& [path, bytes] : *scene.expectedInstall) {
    if (skipped(path)) continue;
    const auto found = now.find(path);
    if (found == now.end()) {
      wrong.push_back(L"missing " + path);
    } else if (found->second != bytes) {
      wrong.push_back(L"wrong bytes in " + path);
    }
  }
  for (const auto& [path, bytes] : now) {
    if (!skipped(path) && !scene.expectedInstall->count(path)) {
      wrong.push_back(L"unexpected " + path);
    }
  }
  // Looked up in the full tree, because `now` holds files only. A file standing at the folder's
  // path counts as wrong too.
  for (const std::wstring& dir : scene.expectedDirectories) {
    const auto found = is.find(dir);
    if (found == is.end() || !found->second.directory) wrong.push_back(L"no folder " + dir);
  }
  EXPECT_TRUE(wrong.empty()) << "the install directory is not as expected:" << Joined(wrong);
}

}  // namespace

// Only version.txt is also in NewVersion(). The other two files must survive an update unchanged,
// which shows that unpacking leaves alone what the package does not name.
Files OldVersion() {
  return {{L"Kivaro.exe", "the client's program, version 1.0\r\n"},
          {L"version.txt", "1.0\r\n"},
          {L"data\\old-settings.ini", "[client]\r\nversion=1.0\r\n"}};
}

// The contents are generated once and handed out as a copy, so a case may change its own without
// affecting the next.
Files NewVersion() {
  static const Files files = {{L"version.txt", "1.1\r\n"},
                              {L"data\\news.txt", zipfixture::TextData(20000, 11)},
                              {L"data\\levels\\level-01.dat", zipfixture::RandomData(300000, 12)}};
  return files;
}

// ZIP names use forward slashes, so "data\levels\level-01.dat" goes in as
// "data/levels/level-01.dat". The folder gets an entry of its own ahead of the files in it.
void AddReferenceEntries(zipfixture::ZipBuilder& zip) {
  zip.AddDirectory("data/levels/");
  for (const auto& [path, bytes] : NewVersion()) {
    std::string name = WideToAnsiString(path);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    zip.Add(name, bytes);
  }
}

// Built once per process; every later call copies the same bytes, so tests can compare a kept
// package with what was served.
std::string ReferencePackage() {
  static const std::string package = [] {
    zipfixture::ZipBuilder zip;
    AddReferenceEntries(zip);
    return zip.Bytes();
  }();
  return package;
}

const wchar_t kInstalledManifest[] = L".kvupdate\\manifest.json";

// Names are written with forward slashes and no further JSON escaping, so they must hold no quotes
// or control characters. Sizes and digests come from the bytes passed in, so a case that edits
// `files` afterwards gets a manifest that no longer matches them. The folder list is the same
// whatever the files are.
std::string ReleaseManifestOf(const std::string& version, const Files& files) {
  std::string list;
  for (const auto& [path, bytes] : files) {
    std::string name = testfiles::Utf8(path);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    list += std::string(list.empty() ? "" : ",") + "{\"name\":\"" + name +
            "\",\"size\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" + Sha256Hex(bytes) +
            "\"}";
  }
  return "{\"format\":1,\"product\":\"Kivaro\",\"version\":\"" + version + "\",\"files\":[" + list +
         "],\"folders\":[\"data/levels\"]}";
}

// Only the version text follows the argument: the manifest lists NewVersion() and the entries are
// the reference ones for any `version`.
std::string ReleasePackage(const std::string& version) {
  zipfixture::ZipBuilder zip;
  zip.Add(".kvupdate-manifest.json", ReleaseManifestOf(version));
  AddReferenceEntries(zip);
  return zip.Bytes();
}

// The overlay wins where both have a path, and nothing is removed. OldVersion() under NewVersion()
// gives 3 + 3 - 1 = 5 files, with version.txt reading 1.1.
Files Overlaid(const Files& base, const Files& overlay) {
  Files files = base;
  for (const auto& [path, bytes] : overlay) files[path] = bytes;
  return files;
}

// The counter runs through the whole process, so a second package never overwrites one already
// served, even within one scene. The tag must be set by now, since it becomes part of the URL.
std::wstring Scene::Serve(const std::string& bytes, const std::wstring& options) {
  static std::atomic<unsigned> served{0};
  const std::wstring file = box.ServedDir() + L"\\package-" + std::to_wstring(++served) + L".zip";
  WriteFileBytes(file, bytes);
  return TestServer::FileUrl(file, L"/tag=" + tag + options);
}

// Takes the plain server's base off the URL and puts the rest, tag included, behind the TLS port.
// This relies on Url(L"") being exactly the prefix of what Serve returns.
std::wstring Scene::ServeHttps(const std::string& bytes, bool trusted) {
  const std::wstring plain = Serve(bytes);
  const std::wstring served = plain.substr(TestServer::Url(L"").size());
  return trusted ? TestServer::HttpsUrl(served) : TestServer::UntrustedHttpsUrl(served);
}

std::wstring Scene::Tagged(const std::wstring& urlPath) const {
  return TestServer::Url(L"/tag=" + tag + urlPath);
}

// Reads oldFiles as they are at the time of the call. PrepareScene calls it before the setup, so a
// setup that changes oldFiles afterwards must call it again or edit expectedInstall.
void Scene::ExpectUpdated(const Files& package) { expectedInstall = Overlaid(oldFiles, package); }

// The open waits for afterLayout because the file does not exist during setup, and `relative` is
// captured by value because this function has returned by then. Share mode 0 makes other attempts
// to open the file for reading, writing or deleting fail until RunScene clears heldFiles.
void HoldsInstalledFileOpen(Scene& s, const std::wstring& relative) {
  s.afterLayout = [relative](Scene& scene) {
    scene.heldFiles.emplace_back(CreateFileW((scene.installDir + L"\\" + relative).c_str(),
                                             GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(scene.heldFiles.back());
  };
  s.expectedInstall = s.oldFiles;
  s.causeSubject = s.installDir + L"\\" + relative;
}

// Optional members appear only when set. An unset path means installDir, while a path set to an
// empty string is sent as empty, so a case can test that input.
std::wstring Scene::Json() const {
  std::wstring json =
      L"{\"url\":" + JsonString(url) + L",\"path\":" + JsonString(path ? *path : installDir);
  if (sha256) json += L",\"sha256\":" + JsonString(*sha256);
  if (delta) {
    json += L",\"delta\":{\"url\":" + JsonString(delta->first) + L",\"sha256\":" +
            JsonString(delta->second) + L"}";
  }
  return json + L"}";
}

// Each poll looks for the end of the process, then the failure box, then the finished picture, and
// leaves the loop at the first one found. Running out of patience is no error here: the
// Observation simply shows no outcome, and CheckObservation reports it.
Observation WatchAndFinish(UpdaterProcess& updater, const Sandbox& box, Outcome expected,
                           DWORD patienceMs, const std::function<void()>& whenFinished) {
  const SkinLook& look = Look();
  Observation seen;
  const ULONGLONG start = GetTickCount64();
  ULONGLONG windowSince = 0;
  ULONGLONG lastCapture = 0;
  bool packageCame = false;
  bool packageGone = false;
  while (GetTickCount64() - start < patienceMs) {
    if (!updater.Running()) {
      seen.endedBeforeOutcome = true;
      break;
    }
    const ULONGLONG now = GetTickCount64();
    size_t windows = 0;
    // The first matching window is remembered for captures and clicks; later ones are only
    // counted, so that mostWindows shows if two ever stood side by side.
    for (const TopWindow& top : WindowsOf(updater.id())) {
      if (!top.visible || top.className != kWindowClass) continue;
      ++windows;
      if (seen.window == nullptr) {
        seen.window = top.handle;
        seen.windowClass = top.className;
        seen.windowTitle = top.title;
        RECT client = {};
        GetClientRect(top.handle, &client);
        seen.clientSize = {client.right - client.left, client.bottom - client.top};
        windowSince = now;
      }
    }
    seen.mostWindows = std::max(seen.mostWindows, windows);

    // Everything is read from the box and the window behind it before OK is pressed, because the
    // box is gone afterwards. The capture tells whether a failure also showed the finished
    // picture.
    if (HWND failureBox = FindProcessWindow(updater.id(), realupdater::kMessageBoxClass)) {
      seen.failureBox = true;
      const windowprobe::MessageBoxView shown = windowprobe::ReadMessageBox(failureBox);
      seen.boxCaption = shown.caption;
      seen.boxText = shown.text;
      Pixels pixels;
      if (seen.window != nullptr && CaptureClientInPlace(seen.window, pixels)) {
        seen.finishedBehindBox = look.ShowsFinished(pixels);
        seen.buttonDistance = look.ButtonDistance(pixels);
        seen.doneDistance = look.DonePictureDistance(pixels);
      }
      seen.outcomeMs = now - start;
      realupdater::PressOk(failureBox);
      break;
    }

    const bool packageThere = testfiles::PathExists(box.PackageFile());
    // Uses packageCame from earlier polls, so it must stand before the next line. Absent, present,
    // absent over three polls sets packageGone on the third. A package that comes and goes between
    // two polls is missed, which only leaves captures at the slower pace.
    packageGone = packageGone || (packageCame && !packageThere);
    packageCame = packageCame || packageThere;
    const ULONGLONG every = packageGone ? kCaptureWhenDueMs : kCaptureEveryMs;
    // lastCapture starts at 0 and the clock counts from system start, so the first capture is due
    // as soon as a window is seen.
    if (seen.window != nullptr && now - lastCapture >= every) {
      lastCapture = now;
      Pixels pixels;
      if (CaptureClient(seen.window, pixels)) {
        seen.buttonDistance = look.ButtonDistance(pixels);
        seen.doneDistance = look.DonePictureDistance(pixels);
        if (look.ShowsFinished(pixels)) {
          seen.finished = true;
          seen.outcomeMs = now - start;
          if (whenFinished) whenFinished();
          break;
        }
      }
    }
    // Counted from the first sight of the window, not from the start of the process, so a slow
    // start does not shorten the watch.
    if (expected == Outcome::kIdle && seen.window != nullptr && now - windowSince >= kIdleWatchMs) {
      break;
    }
    Sleep(kPollMs);
  }

  // After a failure box OK has already been pressed, so no button is clicked. A run without an
  // outcome is closed by the close button, as an idle one is.
  if (seen.window != nullptr && IsWindow(seen.window) && !seen.failureBox) {
    const realupdater::SkinLayout& skin = realupdater::BuiltSkin();
    realupdater::PostClick(seen.window, skin.Centre(seen.finished ? realupdater::kFinishButton
                                                                  : realupdater::kCloseButton));
  }
  // The exit code is read only from a process that ended in time; otherwise it stays STILL_ACTIVE.
  // Terminate comes last, so that a hanging updater does not run on into the file checks.
  seen.ended = updater.WaitForEnd(kEndPatienceMs);
  if (seen.ended) seen.exitCode = updater.ExitCode();
  updater.Terminate();
  return seen;
}

// A failed ASSERT leaves only this function; RunScene still goes on to the file and log checks, so
// one run can report several faults.
void CheckObservation(const Observation& seen, Outcome expected, const std::wstring& failureText) {
  const SkinLook& look = Look();
  ASSERT_TRUE(look.ready()) << testfiles::Utf8(look.problem());
  EXPECT_FALSE(seen.endedBeforeOutcome) << "the updater ended before it showed anything";
  ASSERT_NE(seen.window, nullptr) << "no update window appeared";
  EXPECT_EQ(testfiles::Utf8(seen.windowTitle), testfiles::Utf8(realupdater::kWindowTitle));
  EXPECT_EQ(seen.clientSize.cx, kWindowWidth);
  EXPECT_EQ(seen.clientSize.cy, kWindowHeight);
  EXPECT_EQ(seen.mostWindows, 1u) << "more than one update window at once";
  const std::string shown = seen.failureBox
                                ? "the failure message \"" + testfiles::Utf8(seen.boxText) + "\""
                            : seen.finished ? "the finished state"
                                            : "neither the finished state nor a failure message";
  switch (expected) {
    case Outcome::kFinished:
      EXPECT_TRUE(seen.finished && !seen.failureBox)
          << "expected the finished state, saw " << shown << " (last capture: button "
          << seen.buttonDistance << ", done picture " << seen.doneDistance << ")";
      break;
    case Outcome::kFailure:
      EXPECT_TRUE(seen.failureBox) << "expected the failure message, saw " << shown;
      if (seen.failureBox) {
        EXPECT_EQ(testfiles::Utf8(seen.boxCaption), testfiles::Utf8(realupdater::kFailureCaption));
        EXPECT_EQ(testfiles::Utf8(seen.boxText), testfiles::Utf8(failureText));
      }
      // Both flags count: `finished` from the regular captures and `finishedBehindBox` from the
      // one taken while the box was up.
      EXPECT_FALSE(seen.finished || seen.finishedBehindBox)
          << "a failure showed the finished state (button " << seen.buttonDistance
          << ", done picture " << seen.doneDistance << ")";
      break;
    case Outcome::kIdle:
      EXPECT_FALSE(seen.failureBox || seen.finished) << "expected no update, saw " << shown;
      break;
  }
  EXPECT_TRUE(seen.ended) << "the updater did not end within " << kEndPatienceMs / 1000 << " s of "
                          << (seen.finished     ? "the finishing button"
                              : seen.failureBox ? "the message box's OK"
                                                : "the close button");
  if (seen.ended) {
    EXPECT_EQ(seen.exitCode, 0u);
  }
}

std::wstring LogPath(const Scene& scene) { return scene.box.TmpDir() + L"\\update.log"; }

// Builds the lines the box must show: the general text, the cause with its subject and, if a log
// can be written, its path. Causes outside the two groups below keep an empty subject unless the
// case sets one.
std::wstring ExpectedFailureText(const Scene& scene) {
  EXPECT_NE(scene.cause, FailureCause::kNone) << "a failure case must name its cause";
  // Unless the case names another, the folder a cause names is the install directory, and the
  // file the package file.
  std::wstring subject = scene.causeSubject;
  if (subject.empty() && scene.cause == FailureCause::kInstallDirectory) {
    subject = scene.path ? *scene.path : scene.installDir;
  } else if (subject.empty() && (scene.cause == FailureCause::kFileInUse ||
                                 scene.cause == FailureCause::kAccessDenied ||
                                 scene.cause == FailureCause::kWriteFailed)) {
    subject = scene.box.PackageFile();
  }
  std::wstring text = std::wstring(kFailureText) + L"\n" + FailureCauseLine(scene.cause, subject);
  return scene.logged ? text + L"\n" + LogPathLine(LogPath(scene)) : text;
}

// Must run after the updater has ended, since the last line has to be the one about the exit code.
void CheckLog(const Scene& scene, Outcome outcome, DWORD processId) {
  if (!scene.logged) {
    EXPECT_FALSE(testfiles::PathExists(LogPath(scene))) << "a log where none can be";
    return;
  }
  std::string bytes;
  ASSERT_TRUE(testfiles::ReadWholeFile(LogPath(scene), bytes))
      << "no log " << testfiles::Utf8(LogPath(scene));
  EXPECT_LE(bytes.size(), 1024u * 1024u);
  // The three bytes are the UTF-8 byte order mark. A shorter file fails here as well, so the loop
  // below can start at offset 3.
  ASSERT_EQ(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the log does not start as UTF-8";
  std::vector<std::string> lines;
  // Each line must end in CR LF, the last one included, so a line cut off in the middle of writing
  // is caught.
  for (size_t at = 3; at < bytes.size();) {
    const size_t end = bytes.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without its end: " << bytes.substr(at);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_FALSE(lines.empty());
  const std::string stamp = " pid " + std::to_string(processId) + " tid ";
  auto has = [&](const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  // The time takes characters 0 to 23, with 'Z' at 23, and the process id text follows at 24. The
  // length test comes first because compare throws when its start lies beyond the end of the line.
  for (const std::string& line : lines) {
    // "2026-01-31 23:59:59.999Z pid 12 tid 34  text"
    const bool stamped = line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[13] == ':' &&
                         line[19] == '.' && line[23] == 'Z' &&
                         line.compare(24, stamp.size(), stamp) == 0;
    EXPECT_TRUE(stamped) << "a line without its time and ids: " << line;
  }
  EXPECT_NE(lines.front().find("start: KivaroUpdater"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("end: exit code 0"), std::string::npos) << lines.back();
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  for (const std::string& text : scene.logHas) EXPECT_TRUE(has(text)) << text << all;
  switch (outcome) {
    case Outcome::kFinished:
      EXPECT_TRUE(has("finished: the new version is in place")) << all;
      break;
    case Outcome::kFailure:
      EXPECT_TRUE(has(std::string("failed: ") + FailureCauseName(scene.cause))) << all;
      EXPECT_TRUE(has("Installer::NotifyState")) << all;
      break;
    case Outcome::kIdle:
      EXPECT_TRUE(has("launch parameter")) << all;
      EXPECT_FALSE(has("install: ")) << all;
      break;
  }
  // For an address ending in "p.zip?key=1" the text "key=1" must be in no line. A '?' or '#' with
  // nothing after it is passed over, since an empty text would be found in every line.
  const size_t query = scene.url.find_first_of(L"?#");
  if (query != std::wstring::npos && query + 1 < scene.url.size()) {
    EXPECT_FALSE(has(testfiles::Utf8(scene.url.substr(query + 1))))
        << "the URL's query is in the log:" << all;
  }
}

// The tag is made before Serve, which writes it into the URL, and the defaults are set before the
// setup so that the setup has the last word. The default expectation follows the outcome in the
// FaultCase, not one the setup puts into the Scene.
void PrepareScene(Scene& scene, const FaultCase& fault, bool ownProductKey) {
  ASSERT_TRUE(TestServer::Ready()) << testfiles::Utf8(TestServer::Problem());
  if (ownProductKey) scene.productKey = UniqueProductKey();
  ASSERT_TRUE(scene.box.InstallUpdater(scene.productKey));
  scene.tag = TestServer::NewTag(L"fault");
  scene.installDir = scene.box.Path(L"install\\Kivaro");
  scene.url = scene.Serve(ReferencePackage());
  scene.outcome = fault.outcome;
  scene.cause = fault.cause;
  if (fault.outcome == Outcome::kFinished) scene.ExpectUpdated();
  fault.setup(scene);
  if (scene.layOut) {
    ASSERT_TRUE(WriteFiles(scene.installDir, scene.oldFiles));
  }
  // Runs even when nothing was laid out, so a case can build the install directory by itself.
  if (scene.afterLayout) scene.afterLayout(scene);
}

// Compares the whole sandbox first, leaving out the places the run may write, then the install
// directory by the scene's own rules, and last what is left of the package in tmp.
void CheckFiles(const Scene& scene, Outcome outcome, const Tree& before,
                const OutsideWatch& places) {
  const Tree after = Snapshot(scene.box.root());
  const std::wstring installRel = RelativeInside(scene.box.root(), scene.installDir);
  std::vector<std::wstring> allowed = {L"updater\\tmp"};
  allowed.insert(allowed.end(), scene.alsoWritten.begin(), scene.alsoWritten.end());
  // The folders on the way to a new install directory are made with it.
  std::vector<std::wstring> onTheWay;
  if (!installRel.empty()) {
    allowed.push_back(installRel);
    // Collects each parent of the install directory: "install\Kivaro" gives "install", and "a\b\c"
    // gives "a" and "a\b".
    for (size_t slash = installRel.find(L'\\'); slash != std::wstring::npos;
         slash = installRel.find(L'\\', slash + 1)) {
      onTheWay.push_back(installRel.substr(0, slash));
    }
  }
  const std::vector<std::wstring> outside = TreeChanges(before, after, allowed, onTheWay);
  EXPECT_TRUE(outside.empty()) << "files written outside the install directory and the tmp folder:"
                               << Joined(outside);
  EXPECT_TRUE(places.Appeared().empty())
      << "files outside the sandbox:" << Joined(places.Appeared());
  if (!installRel.empty()) {
    CheckInstall(scene, SubTree(before, installRel), SubTree(after, installRel));
  } else {
    CheckInstall(scene, scene.installBefore, OutsideInstallSnapshot(scene));
  }

  EXPECT_FALSE(testfiles::PathExists(scene.box.PackageFile() + L".sig"))
      << "the signature file stayed";
  EXPECT_EQ(testfiles::PathExists(scene.box.PackageFile() + L".resume"), scene.keptRecord)
      << "the partial package's record";
  std::string package;
  const bool packageThere = testfiles::ReadWholeFile(scene.box.PackageFile(), package);
  switch (outcome) {
    case Outcome::kFinished:
      EXPECT_FALSE(packageThere) << "the package file was not deleted after the update";
      break;
    case Outcome::kIdle:
      // The run's log is all that tmp holds without an update.
      for (const auto& [path, entry] : SubTree(after, L"updater\\tmp")) {
        EXPECT_EQ(path, L"update.log") << "in tmp without an update: " << testfiles::Utf8(path);
      }
      EXPECT_EQ(TestServer::ReadStats(scene.tag).requests, 0u) << "a download without an update";
      break;
    // A kept package must match byte for byte. With foreignPackage set nothing is checked here,
    // because what stands in that place was put there by the case.
    case Outcome::kFailure:
      if (scene.keptPackage) {
        EXPECT_TRUE(packageThere && package == *scene.keptPackage)
            << "the package, or the part a resume can go on from, should stay in tmp";
      } else if (!scene.foreignPackage) {
        EXPECT_FALSE(packageThere) << "a failed download left its package file behind";
      }
      break;
  }
}

std::string Describe(const Scene& scene, Outcome outcome, const Observation& seen) {
  return std::string("expected ") + OutcomeName(outcome) + "; outcome after " +
         std::to_string(seen.outcomeMs) + " ms; launch parameter " +
         testfiles::Utf8(scene.argument ? L"(raw) " + *scene.argument : scene.Json());
}

// Gives an empty tree for an install directory inside the sandbox. It is called before and after
// the run, so both sides of the comparison are taken in the same way.
Tree OutsideInstallSnapshot(const Scene& scene) {
  return RelativeInside(scene.box.root(), scene.installDir).empty() ? Snapshot(scene.installDir)
                                                                    : Tree();
}

// The condition is tried before the clock is read, so it is tested at least once even with `ms` at
// 0, and once more after the last sleep.
bool WaitFor(const std::function<bool()>& condition, DWORD ms) {
  const ULONGLONG start = GetTickCount64();
  while (!condition()) {
    if (GetTickCount64() - start >= ms) return false;
    Sleep(1);
  }
  return true;
}

// A failed ASSERT in PrepareScene or in a setup returns only from that function, so the failure
// has to be asked for here to keep a half-prepared scene from running.
void RunCase(const FaultCase& fault, bool ownProductKey) {
  Scene scene;
  PrepareScene(scene, fault, ownProductKey);
  if (testing::Test::HasFatalFailure()) return;
  RunScene(scene);
}

void RunScene(Scene& scene) {
  scene.installBefore = OutsideInstallSnapshot(scene);
  const std::wstring argument = scene.argument ? *scene.argument : LaunchArgument(scene.Json());
  const Tree before = Snapshot(scene.box.root());
  OutsideWatch outside(scene.box.root(), scene.sentinels);

  UpdaterProcess updater;
  ASSERT_TRUE(updater.Start(scene.box.UpdaterExe(), argument, scene.box.WorkDir()));
  const Observation seen =
      WatchAndFinish(updater, scene.box, scene.outcome, scene.patienceMs, scene.whenFinished);
  // Released once the updater has ended and before CheckFiles takes its snapshot, which could not
  // read a file still held without sharing.
  scene.heldFiles.clear();
  SCOPED_TRACE(Describe(scene, scene.outcome, seen));
  // ExpectedFailureText is called only for failures, because it reports a test failure itself when
  // the scene names no cause.
  CheckObservation(seen, scene.outcome,
                   scene.outcome == Outcome::kFailure ? ExpectedFailureText(scene) : kFailureText);
  CheckFiles(scene, scene.outcome, before, outside);
  CheckLog(scene, scene.outcome, updater.id());
  // Comes last because CheckFiles still asks `outside` what appeared; removing it keeps one case's
  // stray files from being there for the next.
  outside.RemoveAppeared();
}

}  // namespace fault
