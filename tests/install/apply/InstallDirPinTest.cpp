#include "install/apply/InstallDirPin.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

using testfiles::TempFolder;
using testfiles::WriteWholeFile;

namespace {

// An install directory with the client's program, pinned, and what happens to it before the
// update writes there.
struct PinCase {
  const char* name;
  // Changes the pinned directory `dir` below `scratch`; false when the change is refused, as
  // Windows refuses to rename a folder above a held one.
  std::function<bool(const std::wstring& scratch, const std::wstring& dir)> change;
  bool same;
};

const PinCase kPinCases[] = {
    {"left alone", [](const std::wstring&, const std::wstring&) { return true; }, true},
    {"the client's program gone",
     [](const std::wstring&, const std::wstring& dir) {
       return DeleteFileW((dir + L"\\Kivaro.exe").c_str()) != FALSE;
     },
     false},
    // Wine lets the folder above a held one be renamed: the path then leads to another folder,
    // here a link to a copy that even holds the client's program.
    {"replaced by a link while held",
     [](const std::wstring& scratch, const std::wstring& dir) {
       if (!MoveFileExW((scratch + L"games").c_str(), (scratch + L"games-moved").c_str(), 0)) {
         return false;
       }
       return CreateDirectoryW((scratch + L"games").c_str(), nullptr) &&
              CreateDirectoryW((scratch + L"copy").c_str(), nullptr) &&
              WriteWholeFile(scratch + L"copy\\Kivaro.exe", "another program") &&
              testfiles::MakeHostLink(dir, scratch + L"copy");
     },
     false},
};

TEST(InstallDirPin, TheDirectoryMustStayTheOnePinned) {
  for (const auto& c : kPinCases) {
    SCOPED_TRACE(c.name);
    TempFolder scratch;
    const std::wstring dir = scratch.slashed() + L"games\\Kivaro";
    ASSERT_TRUE(testfiles::CreateDirectoryChain(dir));
    ASSERT_TRUE(WriteWholeFile(dir + L"\\Kivaro.exe", "the client"));
    CInstallDirPin pin;
    ASSERT_EQ(pin.Pin(dir, L"Kivaro.exe", L".kvupdate"), 0u);
    std::wstring path;
    EXPECT_TRUE(pin.StillSame(L"at the start", L".kvupdate", path));
    if (!c.change(scratch.slashed(), dir)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      continue;
    }
    EXPECT_EQ(pin.StillSame(L"after the change", L".kvupdate", path), c.same);
    if (!c.same) {
      EXPECT_EQ(path.compare(0, dir.size(), dir), 0) << testfiles::Utf8(path);
    }
    testfiles::RemoveHostLink(dir);
  }
}

}  // namespace
