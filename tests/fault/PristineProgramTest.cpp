// The program exactly as built, with its own product key and so the real block names: the old
// client and its daemon run from the install directory, the update ends them, unpacks the new
// version and shows the finished state, and its button starts the new client. It proves that
// the key the other cases give their copies changes nothing else.
#include <gtest/gtest.h>

#include "base/TextEncoding.h"
#include "tests/fault/FaultCase.h"
#include "tests/support/SampleProcesses.h"
#include "tests/support/TestFiles.h"

namespace fault {
namespace {

std::string SampleBytes(const wchar_t* exe) {
  return testfiles::WholeFile(testfiles::BinFile(exe));
}

Files SampleVersion(const char* version) {
  const std::string options = std::string("--version=") + version + "\r\n--no-child\r\n";
  return {{samples::kClientExe, SampleBytes(samples::kClientExe)},
          {std::wstring(samples::kClientExe) + L".options", options},
          {samples::kDaemonExe, SampleBytes(samples::kDaemonExe)},
          {std::wstring(samples::kDaemonExe) + L".options", options}};
}

TEST(PristineProgram, UpdatesTheRunningClientAndStartsTheNewOne) {
  Scene scene;
  samples::SampleRun oldClient, oldDaemon;
  const Files newFiles = Overlaid(NewVersion(), SampleVersion("1.1"));
  PrepareScene(scene,
               {"",
                [&](Scene& s) {
                  s.oldFiles = Overlaid(OldVersion(), SampleVersion("1.0"));
                  zipfixture::ZipBuilder zip;
                  AddReferenceEntries(zip);
                  for (const auto& [path, bytes] : SampleVersion("1.1"))
                    zip.Add(WideToAnsiString(path), bytes);
                  s.url = s.Serve(zip.Bytes());
                  s.ExpectUpdated(newFiles);
                  s.unchecked = {std::wstring(samples::kClientExe) + L".started.txt",
                                 std::wstring(samples::kDaemonExe) + L".started.txt"};
                  s.afterLayout = [&](Scene& laidOut) {
                    for (auto [exe, run] : {std::pair{samples::kClientExe, &oldClient},
                                            std::pair{samples::kDaemonExe, &oldDaemon}}) {
                      const std::wstring path = laidOut.installDir + L"\\" + exe;
                      ASSERT_TRUE(samples::StartSample(path, L"", *run))
                          << "could not start " << exe;
                      DeleteFileW(samples::TracePath(path).c_str());
                    }
                  };
                },
                Outcome::kFinished},
               false);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const Tree before = Snapshot(scene.box.root());
  const OutsideWatch outside(scene.box.root(), scene.sentinels);

  UpdaterProcess updater;
  ASSERT_TRUE(
      updater.Start(scene.box.UpdaterExe(), LaunchArgument(scene.Json()), scene.box.WorkDir()));
  const Observation seen = WatchAndFinish(updater, scene.box, Outcome::kFinished, 30000);
  SCOPED_TRACE(Describe(scene, Outcome::kFinished, seen));
  CheckObservation(seen, Outcome::kFinished);
  EXPECT_FALSE(oldClient.main.running()) << "the old client still runs";
  EXPECT_FALSE(oldDaemon.main.running()) << "the old daemon still runs";

  samples::SampleRun newClient;
  samples::Trace trace;
  const std::wstring client = scene.installDir + L"\\" + samples::kClientExe;
  ASSERT_TRUE(samples::WaitForTrace(samples::TracePath(client), trace))
      << "the finishing button started no client";
  ASSERT_TRUE(samples::WatchTraced(trace, newClient));
  EXPECT_EQ(trace[L"version"], L"1.1");
  CheckFiles(scene, Outcome::kFinished, before, outside);
}

}  // namespace
}  // namespace fault
