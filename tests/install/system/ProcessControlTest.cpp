// Ending the processes a block names, and starting programs, with real processes under Wine:
// the sample client and daemon copied into a temporary install directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ProcessRecord.h"
#include "base/TextEncoding.h"
#include "install/system/ProcessControl.h"
#include "tests/support/SampleProcesses.h"
#include "tests/support/TestFiles.h"

namespace {

using samples::SampleRun;
using samples::WatchedProcess;
using testfiles::TempFolder;

constexpr wchar_t kCloseTool[] = L"process_close_tool.exe";
constexpr DWORD kToolSurvived = 7;

std::string Ansi(const std::wstring& text) { return WideToAnsiString(text); }

// The pointer is borrowed: the SampleRun that owns the process must outlive the list.
struct Watched {
  std::string name;
  const WatchedProcess* process;
};

// The whole outcome of a call: the processes that ended, in the order they ended (with their
// exit code when it is not 0), then those still running. "A.child A | running: B B.child".
std::string Outcome(const std::vector<Watched>& watched) {
  std::vector<Watched> ended;
  std::vector<Watched> running;
  for (const Watched& w : watched) (w.process->running() ? running : ended).push_back(w);
  // Equal exit times keep the order of the argument. MainAndChild puts the parent first, so a tie
  // there reads "P P.child" and fails against "P.child P".
  std::stable_sort(ended.begin(), ended.end(), [](const Watched& a, const Watched& b) {
    return a.process->exitTime() < b.process->exitTime();
  });
  std::string text;
  for (const Watched& w : ended) {
    if (!text.empty()) text += " ";
    text += w.name;
    // Processes ended by CloseBlockProcesses are expected without a number, hence with exit code
    // 0; the close tool returns 7 by itself and reads "updater(7)".
    if (w.process->exitCode() != 0) text += "(" + std::to_string(w.process->exitCode()) + ")";
  }
  if (!running.empty()) {
    text += text.empty() ? "running:" : " | running:";
    for (const Watched& w : running) text += " " + w.name;
  }
  return text;
}

std::vector<Watched> MainAndChild(const std::string& name, const SampleRun& run) {
  return {{name, &run.main}, {name + ".child", &run.child}};
}

// Bytes of a block: the first value, then records of the given process ids (0 = empty) from
// byte 4.
std::vector<unsigned char> ListBlock(uint32_t first, const std::vector<DWORD>& records) {
  // Record i starts at 4 + i * sizeof(ProcessRecord), with no gap after the first value. Tests
  // pass a count as that value for the list form, or a process id for the single record, which
  // begins at byte 0.
  std::vector<unsigned char> bytes(sizeof first + records.size() * sizeof(ProcessRecord));
  std::memcpy(bytes.data(), &first, sizeof first);
  for (size_t i = 0; i < records.size(); ++i) {
    const ProcessRecord record = {records[i], GetTickCount(), 0};
    std::memcpy(bytes.data() + sizeof first + i * sizeof record, &record, sizeof record);
  }
  return bytes;
}

// A block the test makes itself, as a program of the session could; gone with the handle.
UniqueKernelHandle MakeBlock(const std::string& name, const std::vector<unsigned char>& bytes,
                             DWORD protection = PAGE_READWRITE,
                             SECURITY_ATTRIBUTES* security = nullptr) {
  // CreateFileMappingW refuses a size of 0 for a mapping without a file, so an empty block still
  // asks for one byte.
  const DWORD size = static_cast<DWORD>(std::max<size_t>(bytes.size(), 1));
  UniqueKernelHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, security, protection, 0, size,
                                                AnsiToWideString(name).c_str()));
  if (mapping && !bytes.empty()) {
    // The creating handle has its rights whatever the security attributes say, so even a block
    // closed to others can be filled here. The view goes at the end of this scope; the bytes stay
    // while the returned handle is open.
    UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, bytes.size()));
    if (view) std::memcpy(view.get(), bytes.data(), bytes.size());
  }
  return mapping;
}

// Escapes nothing. The text must not end in a backslash, since CommandLineToArgvW reads a
// backslash before a quote as a literal quote and would run on into the next argument.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Holds two folders with the same sample programs, so that a process from install_ and one from
// outside_ differ in where their image lies and not in what they can do. The tests of block
// closing start samples, let them publish a block or write one themselves, make the call and
// compare Outcome with a single string.
class ProcessControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samples::CopySamples(install_.path()));
    ASSERT_TRUE(samples::CopySamples(outside_.path()));
    // The install directory carries Chinese: it must survive the trip through code page 936.
    ASSERT_EQ(AnsiToWideString(installDir_), install_.path());
  }

  std::wstring Inside(const wchar_t* exe) const { return install_.path() + L"\\" + exe; }
  std::wstring Outside(const wchar_t* exe) const { return outside_.path() + L"\\" + exe; }
  // A fresh name for each case, so that a block still held by an earlier sample is not opened in
  // its place.
  static std::string NewBlock() { return Ansi(testfiles::UniqueName(L"KivaroTestBlock")); }
  static std::wstring BlockSwitch(const std::string& block) {
    return L"--block=" + AnsiToWideString(block);
  }

  // Starts a sample that announces nothing, for blocks the test writes.
  bool StartQuiet(const std::wstring& exe, SampleRun& run) const {
    return samples::StartSample(exe, L"--record=none", run);
  }

  // The close tool, copied into the install directory so that its own image passes the check:
  // only its being the caller may keep it alive.
  std::wstring InstallCloseTool() const {
    const std::wstring tool = Inside(kCloseTool);
    CopyFileW(testfiles::BinFile(kCloseTool).c_str(), tool.c_str(), FALSE);
    return tool;
  }

  TempFolder install_{L"游戏盒子 Kivaro"};
  TempFolder outside_{L"Elsewhere"};
  // Members are initialised in the order they are declared, so this must stay below install_,
  // whose path it converts.
  const std::string installDir_ = Ansi(install_.path());
};

// Events by which the test lets the close tool go and learns that it lived through its call.
struct ToolEvents {
  // The names stand before the handles, which are created from them in order of declaration. The
  // object has to exist before the tool starts, because the tool only opens the events and returns
  // 3 when they are missing.
  std::wstring goName = testfiles::UniqueName(L"KivaroTestGo");
  std::wstring doneName = testfiles::UniqueName(L"KivaroTestDone");
  // Manual-reset and unset at first: once set, go stays set, so the tool may begin to wait before
  // or after RunTool is called.
  UniqueKernelHandle go{CreateEventW(nullptr, TRUE, FALSE, goName.c_str())};
  UniqueKernelHandle done{CreateEventW(nullptr, TRUE, FALSE, doneName.c_str())};

  // Must keep the order that the tool's wWinMain reads. It insists on five arguments including the
  // program name, so the directory is quoted to keep its space from making a sixth.
  std::wstring Arguments(const std::string& block, const std::string& installDir) const {
    return AnsiToWideString(block) + L" " + Quoted(AnsiToWideString(installDir)) + L" " + goName +
           L" " + doneName;
  }
  // Lets the tool call and waits for its word: false when it never came back from the call.
  bool RunTool() const {
    // The tool sets done only after CloseBlockProcesses has returned. If that call ended the tool
    // itself, done would stay unset and the wait would run out after 30 seconds.
    SetEvent(go.get());
    return WaitForSingleObject(done.get(), 30000) == WAIT_OBJECT_0;
  }
};

struct PathCase {
  const char* name;
  const wchar_t* path;
  const wchar_t* directory;
  bool inside;
};

// Whole folder names count, after the path is resolved: C:\Kivaro\..\Evil\Kivaro.exe becomes
// C:\Evil\Kivaro.exe and is outside, and so is C:\Kivaro2, although its text begins with
// C:\Kivaro. Letter case, slash direction and the long-path prefix make no difference. A directory
// is not inside itself, and an empty string on either side gives false. The test creates none of
// these paths, so the answer must not depend on a file being there.
const PathCase kPathCases[] = {
    {"directly inside", L"C:\\Kivaro\\Kivaro.exe", L"C:\\Kivaro", true},
    {"closing separator on the directory", L"C:\\Kivaro\\Kivaro.exe", L"C:\\Kivaro\\", true},
    {"deeper down", L"C:\\Kivaro\\bin\\x64\\KivaroDaemon.exe", L"C:\\Kivaro", true},
    {"other letter case", L"c:\\KIVARO\\kivaro.EXE", L"C:\\Kivaro", true},
    {"forward slashes", L"C:/Kivaro/Kivaro.exe", L"C:\\Kivaro", true},
    {"dots that stay inside", L"C:\\Kivaro\\.\\bin\\..\\Kivaro.exe", L"C:\\Kivaro", true},
    {"long-path prefix", L"\\\\?\\C:\\Kivaro\\Kivaro.exe", L"C:\\Kivaro", true},
    {"long-path prefix on the directory", L"C:\\Kivaro\\Kivaro.exe", L"\\\\?\\C:\\Kivaro", true},
    {"network share", L"\\\\host\\share\\Kivaro\\Kivaro.exe", L"\\\\host\\share\\Kivaro", true},
    {"network share, long-path form", L"\\\\?\\UNC\\host\\share\\Kivaro\\Kivaro.exe",
     L"\\\\host\\share\\Kivaro", true},
    {"Chinese names", L"C:\\游戏盒子\\Kivaro.exe", L"C:\\游戏盒子", true},
    {"drive root", L"C:\\Kivaro.exe", L"C:\\", true},
    {"sibling sharing the beginning", L"C:\\Kivaro2\\Kivaro.exe", L"C:\\Kivaro", false},
    {"beginning of a name", L"C:\\KivaroEvil.exe", L"C:\\Kivaro", false},
    {"climbs out with ..", L"C:\\Kivaro\\..\\Evil\\Kivaro.exe", L"C:\\Kivaro", false},
    {"the directory itself", L"C:\\Kivaro", L"C:\\Kivaro", false},
    {"the directory with a separator", L"C:\\Kivaro\\", L"C:\\Kivaro", false},
    {"another drive", L"D:\\Kivaro\\Kivaro.exe", L"C:\\Kivaro", false},
    {"the parent", L"C:\\Kivaro.exe", L"C:\\Kivaro", false},
    {"empty directory", L"C:\\Kivaro\\Kivaro.exe", L"", false},
    {"empty path", L"", L"C:\\Kivaro", false},
};

TEST(IsPathInsideDirectory, Table) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPathInsideDirectory(c.path, c.directory), c.inside);
  }
}

TEST(IsPathInsideDirectory, ShortNamesAreExpanded) {
  // GetShortPathNameW works only on what exists on disk, so a folder with a name too long for the
  // 8.3 form and a real file in it are made first.
  TempFolder dir(L"A Long Install Directory");
  const std::wstring exe = dir.path() + L"\\Kivaro.exe";
  CloseHandle(CreateFileW(exe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  wchar_t shortDir[MAX_PATH];
  wchar_t shortExe[MAX_PATH];
  ASSERT_NE(GetShortPathNameW(dir.path().c_str(), shortDir, MAX_PATH), 0u);
  ASSERT_NE(GetShortPathNameW(exe.c_str(), shortExe, MAX_PATH), 0u);
  // A volume can have short names turned off, and the long path then comes back; the checks below
  // would pass without proving anything.
  ASSERT_NE(std::wstring(shortDir), dir.path());
  EXPECT_TRUE(IsPathInsideDirectory(exe, shortDir));
  EXPECT_TRUE(IsPathInsideDirectory(shortExe, dir.path()));
}

struct FormCase {
  const char* name;
  const wchar_t* exe;
  const wchar_t* arguments;
  const wchar_t* record;  // the form the sample reports it wrote
  const char* outcome;
};

// The rows swap the two forms between client and daemon, so the outcome hangs on the form and not
// on the program. A block that names nobody, or no block, leaves both processes running, and the
// call is still expected to return true.
const FormCase kFormCases[] = {
    {"the client's own list, an empty slot first", samples::kClientExe, L"", L"list", "P.child P"},
    {"the daemon's own single record", samples::kDaemonExe, L"", L"single", "P.child P"},
    {"the client with a single record", samples::kClientExe, L"--record=single", L"single",
     "P.child P"},
    {"the daemon with a list", samples::kDaemonExe, L"--record=list", L"list", "P.child P"},
    {"a block that counts no record", samples::kClientExe, L"--record=empty", L"empty",
     "running: P P.child"},
    {"no block at all", samples::kDaemonExe, L"--record=none", L"none", "running: P P.child"},
};

TEST_F(ProcessControl, EndsWhatEachFormOfBlockNames) {
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(c.name);
    const std::string block = NewBlock();
    SampleRun run;
    ASSERT_TRUE(samples::StartSample(Inside(c.exe), BlockSwitch(block) + L" " + c.arguments, run));
    EXPECT_EQ(run.trace[L"record"], c.record);
    // If the child had already gone, its place in the outcome would say nothing about the call.
    ASSERT_TRUE(run.child.running());

    EXPECT_TRUE(CloseBlockProcesses(block, installDir_));
    EXPECT_EQ(Outcome(MainAndChild("P", run)), c.outcome);
  }
}

TEST_F(ProcessControl, ClientAndDaemonAsTheInstallerEndsThem) {
  const std::string clientBlock = NewBlock();
  const std::string daemonBlock = clientBlock + "Deamon";
  SampleRun client;
  SampleRun daemon;
  ASSERT_TRUE(samples::StartSample(Inside(samples::kClientExe), BlockSwitch(clientBlock), client));
  ASSERT_TRUE(samples::StartSample(Inside(samples::kDaemonExe), BlockSwitch(daemonBlock), daemon));

  // Each call ends one pair, and the expected text follows the order of the calls: the client's
  // pair, then the daemon's.
  EXPECT_TRUE(CloseBlockProcesses(clientBlock, installDir_));
  EXPECT_TRUE(CloseBlockProcesses(daemonBlock, installDir_));
  EXPECT_EQ(Outcome({{"client.child", &client.child},
                     {"client", &client.main},
                     {"daemon.child", &daemon.child},
                     {"daemon", &daemon.main}}),
            "client.child client daemon.child daemon");
}

TEST_F(ProcessControl, ListEndsEachNamedProcessAfterItsChildrenSkippingEmptyRecords) {
  SampleRun a, b, c;
  ASSERT_TRUE(StartQuiet(Inside(samples::kClientExe), a));
  ASSERT_TRUE(StartQuiet(Inside(samples::kDaemonExe), b));
  ASSERT_TRUE(StartQuiet(Inside(samples::kClientExe), c));
  // C's record follows the three the count covers: it is not part of the list.
  const std::string block = NewBlock();
  // The count of 3 covers A, an empty record and B. The empty one must be passed over without
  // ending the list, or B would live on.
  const UniqueKernelHandle mapping =
      MakeBlock(block, ListBlock(3, {a.main.id(), 0, b.main.id(), c.main.id()}));
  ASSERT_TRUE(mapping);

  EXPECT_TRUE(CloseBlockProcesses(block, installDir_));
  std::vector<Watched> all = MainAndChild("A", a);
  for (const auto& w : MainAndChild("B", b)) all.push_back(w);
  for (const auto& w : MainAndChild("C", c)) all.push_back(w);
  EXPECT_EQ(Outcome(all), "A.child A B.child B | running: C C.child");
}

struct BoundaryCase {
  const char* name;
  uint32_t first;
  size_t slot;  // where the record of the running sample goes
  const char* outcome;
};

// The line runs between 10, still a count, and 11, already a process id. In the first row slot 9
// is the tenth and last record counted. In the second the sample stands in slot 0, yet no list is
// read. In the third a count of 2 covers slots 0 and 1, so slot 2 is left alone.
const BoundaryCase kBoundaryCases[] = {
    {"ten records, the last one naming the process", 10, 9, "P.child P"},
    {"eleven is a process id, not a count", 11, 0, "running: P P.child"},
    {"a record past the count", 2, 2, "running: P P.child"},
};

TEST_F(ProcessControl, FirstValueDecidesBetweenListAndSingleRecord) {
  for (const BoundaryCase& c : kBoundaryCases) {
    SCOPED_TRACE(c.name);
    SampleRun run;
    ASSERT_TRUE(StartQuiet(Inside(samples::kClientExe), run));
    // At least ten records, so that a count of 10 is backed by real entries; slots 9, 0 and 2 of
    // the table all come to ten.
    std::vector<DWORD> records(std::max<size_t>(c.slot + 1, 10), 0);
    records[c.slot] = run.main.id();
    const std::string block = NewBlock();
    const UniqueKernelHandle mapping = MakeBlock(block, ListBlock(c.first, records));
    ASSERT_TRUE(mapping);

    EXPECT_TRUE(CloseBlockProcesses(block, installDir_));
    EXPECT_EQ(Outcome(MainAndChild("P", run)), c.outcome);
  }
}

struct DirectoryCase {
  const char* name;
  // A function and not a string, because the temporary folders get their paths only when the test
  // runs. The lambdas below capture nothing, which lets them convert to a plain function pointer.
  std::string (*installDir)(const std::wstring& install, const std::wstring& outside);
  const char* outcome;
};

std::wstring Replaced(std::wstring text, wchar_t from, wchar_t to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// Other spellings of the same folder must still end the process. Adding \.. names the parent,
// which does contain the program, so it ends too. Dropping the last character leaves text that the
// path begins with but no folder above it. An empty directory ends nothing, rather than lifting
// the limit.
const DirectoryCase kDirectoryCases[] = {
    {"the install directory", [](const std::wstring& in, const std::wstring&) { return Ansi(in); },
     "P.child P"},
    {"with a closing separator",
     [](const std::wstring& in, const std::wstring&) { return Ansi(in + L"\\"); }, "P.child P"},
    {"in capitals", [](const std::wstring& in, const std::wstring&) { return Ansi(Upper(in)); },
     "P.child P"},
    {"with forward slashes",
     [](const std::wstring& in, const std::wstring&) { return Ansi(Replaced(in, L'\\', L'/')); },
     "P.child P"},
    {"a directory above it",
     [](const std::wstring& in, const std::wstring&) { return Ansi(in + L"\\.."); }, "P.child P"},
    {"a name it merely begins with",
     [](const std::wstring& in, const std::wstring&) { return Ansi(in.substr(0, in.size() - 1)); },
     "running: P P.child"},
    {"another directory", [](const std::wstring&, const std::wstring& out) { return Ansi(out); },
     "running: P P.child"},
    {"a directory inside it",
     [](const std::wstring& in, const std::wstring&) { return Ansi(in + L"\\bin"); },
     "running: P P.child"},
    {"no directory", [](const std::wstring&, const std::wstring&) { return std::string(); },
     "running: P P.child"},
};

TEST_F(ProcessControl, EndsANamedProcessOnlyWhenItLiesInsideTheInstallDirectory) {
  for (const DirectoryCase& c : kDirectoryCases) {
    SCOPED_TRACE(c.name);
    const std::string block = NewBlock();
    SampleRun run;
    ASSERT_TRUE(samples::StartSample(Inside(samples::kClientExe),
                                     BlockSwitch(block) + L" --record=single", run));

    EXPECT_TRUE(CloseBlockProcesses(block, c.installDir(install_.path(), outside_.path())));
    EXPECT_EQ(Outcome(MainAndChild("P", run)), c.outcome);
  }
}

// A game the client started from elsewhere is the player's: only the child inside the install
// directory ends with its parent.
TEST_F(ProcessControl, ChildrenEndOnlyInsideTheInstallDirectory) {
  const std::string block = NewBlock();
  SampleRun run;
  // What follows --spawn is a program with its own arguments, so --no-child goes to the outside
  // daemon; the client still starts its usual child, which the outcome lists.
  ASSERT_TRUE(samples::StartSample(
      Inside(samples::kClientExe),
      BlockSwitch(block) + L" --spawn " + Quoted(Outside(samples::kDaemonExe)) + L" --no-child",
      run));
  ASSERT_TRUE(run.spawned.running());

  EXPECT_TRUE(CloseBlockProcesses(block, installDir_));
  EXPECT_EQ(Outcome({{"child", &run.child}, {"outsider", &run.spawned}, {"P", &run.main}}),
            "child P | running: outsider");
}

// A reused process id cannot be made on purpose here; what tells the child of the process that
// holds an id from that of an earlier holder is the order of their creation times.
TEST_F(ProcessControl, CreationTimesTellAnEarlierProcessFromALaterOne) {
  SampleRun first, second;
  ASSERT_TRUE(StartQuiet(Inside(samples::kClientExe), first));
  // Keeps the two creation times apart: the system clock can advance in steps of about 16
  // milliseconds, and two processes started within one step could carry the same time.
  Sleep(20);
  ASSERT_TRUE(StartQuiet(Inside(samples::kDaemonExe), second));
  const HANDLE a = first.main.handle();
  const HANDLE b = second.main.handle();
  // Equal times count as no earlier, so a process passes against itself. A null handle offers no
  // time to compare and yields false.
  const struct {
    const char* name;
    HANDLE process, other;
    bool noEarlier;
  } kCases[] = {
      {"a later process", b, a, true},
      {"an earlier process", a, b, false},
      {"the process itself", a, a, true},
      {"a process created by it", first.child.handle(), a, true},
      {"no process", nullptr, a, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreatedNoEarlierThan(c.process, c.other), c.noEarlier);
  }
}

TEST_F(ProcessControl, ChildrenOfAGoneProcessEndOnlyInsideTheInstallDirectory) {
  const std::string block = NewBlock();
  SampleRun run;
  ASSERT_TRUE(samples::StartSample(Inside(samples::kClientExe),
                                   BlockSwitch(block) + L" --record=single --spawn " +
                                       Quoted(Outside(samples::kDaemonExe)) + L" --no-child",
                                   run));
  // The block outlives its maker, as it does while anybody holds it.
  const UniqueKernelHandle held(
      OpenFileMappingW(FILE_MAP_READ, FALSE, AnsiToWideString(block).c_str()));
  // Must be open before the maker ends: a named mapping disappears with its last handle, and the
  // call would then find no block.
  ASSERT_TRUE(held);
  // Exit code 0 keeps P free of a number in the outcome. TerminateProcess can return before the
  // process is gone, hence the wait that follows.
  TerminateProcess(run.main.handle(), 0);
  ASSERT_TRUE(run.main.WaitForEnd());

  EXPECT_TRUE(CloseBlockProcesses(block, installDir_));
  EXPECT_EQ(Outcome({{"P", &run.main}, {"child", &run.child}, {"outsider", &run.spawned}}),
            "P child | running: outsider");
}

struct SelfCase {
  const char* name;
  bool single;  // a single record naming the tool, or a list naming the tool and then P
  const char* outcome;
};

// In the first row only the tool is named, so nobody is ended. In the second it must be skipped
// without stopping the list: P's pair ends during the call, and the tool comes last, when it
// returns 7 by itself.
const SelfCase kSelfCases[] = {
    {"single record naming the updater", true, "updater(7) | running: P P.child"},
    {"list naming the updater, then the client", false, "P.child P updater(7)"},
};

TEST_F(ProcessControl, NeverEndsTheUpdaterWhenTheBlockNamesIt) {
  const std::wstring tool = InstallCloseTool();
  for (const SelfCase& c : kSelfCases) {
    SCOPED_TRACE(c.name);
    SampleRun run;
    ASSERT_TRUE(StartQuiet(Inside(samples::kClientExe), run));
    const std::string block = NewBlock();
    // New events for each row: go stays set once used, and with the old pair the next tool would
    // make its call before its block exists.
    const ToolEvents events;
    SampleRun updater;
    updater.main = samples::StartProgram(tool, events.Arguments(block, installDir_));
    ASSERT_TRUE(updater.main.running());
    // The block has to hold the tool's process id, known only once the tool runs, so the tool
    // starts first and waits for go.
    const DWORD self = updater.main.id();
    const UniqueKernelHandle mapping = c.single
                                           ? MakeBlock(block, ListBlock(self, {0, 0}))
                                           : MakeBlock(block, ListBlock(2, {self, run.main.id()}));
    ASSERT_TRUE(mapping);

    EXPECT_TRUE(events.RunTool());
    // The tool sets done before it leaves, so its exit code and exit time are final only after
    // this wait.
    EXPECT_TRUE(updater.main.WaitForEnd());
    std::vector<Watched> all = MainAndChild("P", run);
    all.push_back({"updater", &updater.main});
    EXPECT_EQ(Outcome(all), c.outcome);
  }
}

TEST_F(ProcessControl, LeavesTheUpdaterOutOfTheChildrenItEnds) {
  const std::string block = NewBlock();
  const ToolEvents events;
  SampleRun run;
  // The client's block names the client, and that client starts the tool, so the call meets its
  // own caller among the children. All that follows the tool's path is handed to the tool.
  ASSERT_TRUE(samples::StartSample(Inside(samples::kClientExe),
                                   BlockSwitch(block) + L" --record=single --spawn " +
                                       Quoted(InstallCloseTool()) + L" " +
                                       events.Arguments(block, installDir_),
                                   run));
  ASSERT_TRUE(run.spawned.running());

  EXPECT_TRUE(events.RunTool());
  EXPECT_TRUE(run.spawned.WaitForEnd());
  EXPECT_EQ(Outcome({{"P.child", &run.child}, {"P", &run.main}, {"updater", &run.spawned}}),
            "P.child P updater(7)");
}

// An access list that is present but empty refuses everyone, while a null list would let everyone
// in. The objects are static because the returned pointer, and the pointers between them, are used
// after this function has ended.
SECURITY_ATTRIBUTES* NoAccess() {
  static SECURITY_DESCRIPTOR descriptor;
  static ACL acl;
  static SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  InitializeAcl(&acl, sizeof acl, ACL_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE);
  return &attributes;
}

// A block of `size` bytes whose pages are only reserved: nothing in it can be read on Windows,
// and at almost 4 GB it does not fit into a 32-bit process at all.
UniqueKernelHandle ReservedBlock(const std::string& name, DWORD size) {
  // Reserved pages are not charged as memory until they are committed, so even the block of
  // 0xFFF00000 bytes, one megabyte short of 4 GB, can be made cheaply.
  return UniqueKernelHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                               PAGE_READWRITE | SEC_RESERVE, 0, size,
                                               AnsiToWideString(name).c_str()));
}

struct OddBlockCase {
  const char* name;
  UniqueKernelHandle (*make)(const std::string& name, DWORD processId);
};

const OddBlockCase kOddBlockCases[] = {
    {"no block of that name", [](const std::string&, DWORD) { return UniqueKernelHandle(); }},
    {"no access to the block",
     [](const std::string& name, DWORD pid) {
       // The block does name the running sample, so the sample would end if the contents were read
       // in spite of the refused access.
       return MakeBlock(name, ListBlock(pid, {0}), PAGE_READWRITE, NoAccess());
     }},
    {"too large to map into the updater",
     [](const std::string& name, DWORD) { return ReservedBlock(name, 0xFFF00000u); }},
    {"pages reserved but never committed",
     [](const std::string& name, DWORD) { return ReservedBlock(name, 65536); }},
    {"two bytes, shorter than the count",
     [](const std::string& name, DWORD) {
       // Windows maps whole pages, so a view of this block is larger than the two bytes asked for,
       // and the rest of the page is zero.
       return MakeBlock(name, {1, 0});
     }},
    {"a count of three and no records",
     [](const std::string& name, DWORD) { return MakeBlock(name, ListBlock(3, {})); }},
};

TEST_F(ProcessControl, PassesOverBlocksItCannotRead) {
  SampleRun run;
  ASSERT_TRUE(StartQuiet(Inside(samples::kClientExe), run));
  for (const OddBlockCase& c : kOddBlockCases) {
    SCOPED_TRACE(c.name);
    const std::string block = NewBlock();
    const UniqueKernelHandle mapping = c.make(block, run.main.id());

    // A block that cannot be read counts like one that is not there: nothing ends, and the call
    // still returns true.
    EXPECT_TRUE(CloseBlockProcesses(block, installDir_));
    EXPECT_EQ(Outcome(MainAndChild("P", run)), "running: P P.child");
  }
  EXPECT_TRUE(CloseBlockProcesses("", installDir_));
}

struct RunCase {
  const char* name;
  const wchar_t* parameters;
  const wchar_t* version;  // the file beside the client says 2.0; the command line wins
};

// The second row carries Chinese text, quotes and a space, which must come through the ANSI
// conversion and the start of the program as the same string.
const RunCase kRunCases[] = {
    {"no parameters", L"", L"2.0"},
    {"parameters handed over unchanged", L"更新 \"two words\" --version=2.1", L"2.1"},
};

TEST_F(ProcessControl, RunProgramStartsTheClientWithItsParameters) {
  const std::wstring client = Inside(samples::kClientExe);
  // Switches of the client's own: a newer version, and no block, child or real name touched.
  const std::string options = "--version=2.0\r\n--record=none\r\n--no-child\r\n";
  {
    // The parameters are what is being tested, so the client's other switches come from a file
    // beside it. It is opened without sharing, and the enclosing scope closes it before the client
    // starts and has to read it.
    const UniqueFile file(CreateFileW((client + L".options").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), options.data(), static_cast<DWORD>(options.size()), &written,
                          nullptr));
  }
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.name);
    // The trace of the row before would satisfy WaitForTrace at once and be taken for the new
    // client's.
    DeleteFileW(samples::TracePath(client).c_str());

    EXPECT_TRUE(RunProgram(Ansi(client), Ansi(c.parameters)));
    SampleRun run;
    ASSERT_TRUE(samples::WaitForTrace(samples::TracePath(client), run.trace));
    ASSERT_TRUE(samples::WatchTraced(run.trace, run));
    EXPECT_EQ(run.trace[L"arguments"], c.parameters);
    EXPECT_EQ(run.trace[L"version"], c.version);
    EXPECT_EQ(run.trace[L"role"], L"client");
    EXPECT_TRUE(run.main.running());
  }
}

TEST_F(ProcessControl, RunProgramReportsAProgramThatIsNotThere) {
  // The first program is missing from a folder that exists, the second lacks its folder as well;
  // both must be reported as false.
  EXPECT_FALSE(RunProgram(Ansi(Inside(L"Missing.exe")), ""));
  EXPECT_FALSE(RunProgram(Ansi(install_.path() + L"\\NoSuchFolder\\Kivaro.exe"), "--x"));
}

}  // namespace
