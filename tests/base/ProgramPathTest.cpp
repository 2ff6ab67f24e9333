// Program paths against real modules and processes: this test program, a system DLL, a sample
// program started from a folder of its own and from one deeper than MAX_PATH.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/ProgramPath.h"
#include "base/UniqueHandle.h"
#include "tests/support/TestFiles.h"

namespace {

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  // The length check comes first because the subtraction would wrap for a text shorter than `end`.
  // For "C:\Windows\System32\kernel32.dll" (32 characters) and "\kernel32.dll" (13), the
  // comparison starts at index 19.
  return text.size() >= end.size() && SamePath(text.substr(text.size() - end.size()), end);
}

// A copy of the sample client in `folder`, started there without a child and ended again when
// the object goes.
class SampleCopy {
 public:
  explicit SampleCopy(const std::wstring& folder) : exe_(folder + L"\\Kivaro.exe") {
    copied_ = CopyFileW(testfiles::BinFile(L"Kivaro.exe").c_str(), exe_.c_str(), FALSE) != FALSE;
    if (!copied_) return;
    // The quotes keep a path with spaces in one argument. The string is a local, writable one
    // because CreateProcessW may write into its command line buffer.
    std::wstring command = L"\"" + exe_ + L"\" --no-child --record=none";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(exe_.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      startError_ = GetLastError();
      return;
    }
    // The thread handle is closed on leaving the constructor; only the process handle is needed
    // later, for queries and for ending the sample.
    const UniqueKernelHandle thread(info.hThread);
    process_.reset(info.hProcess);
  }
  ~SampleCopy() {
    if (!process_) return;
    TerminateProcess(process_.get(), 0);
    // TerminateProcess returns before the process is gone, and a running exe can't be deleted. The
    // wait, 5 seconds at most, comes before the tests' TempFolder goes, since that is declared
    // ahead of the sample.
    WaitForSingleObject(process_.get(), 5000);
  }
  SampleCopy(const SampleCopy&) = delete;
  SampleCopy& operator=(const SampleCopy&) = delete;

  const std::wstring& exe() const { return exe_; }
  bool copied() const { return copied_; }
  DWORD startError() const { return startError_; }
  // Null after a failed copy as well as a failed start; `copied()` tells the two apart, and
  // `startError()` stays 0 when the copy failed.
  HANDLE process() const { return process_.get(); }

 private:
  std::wstring exe_;
  bool copied_ = false;
  DWORD startError_ = 0;
  UniqueKernelHandle process_;
};

TEST(ProgramPath, OwnPathIsThisTestProgramAndItsImage) {
  const std::wstring own = OwnProgramPath();
  EXPECT_TRUE(EndsWith(own, L"\\base_path_tests.exe")) << testfiles::Utf8(own);
  EXPECT_TRUE(testfiles::PathExists(own));
  EXPECT_EQ(own, ModulePath(nullptr));
  EXPECT_TRUE(SamePath(ImagePathOf(GetCurrentProcess()), own));
}

TEST(ProgramPath, ModulePathOfASystemDll) {
  const std::wstring kernel = ModulePath(GetModuleHandleW(L"kernel32.dll"));
  EXPECT_TRUE(EndsWith(kernel, L"\\kernel32.dll")) << testfiles::Utf8(kernel);
  EXPECT_EQ(ModulePath(reinterpret_cast<HMODULE>(0x10)), L"") << "no module there";
}

TEST(ProgramPath, ImagePathOfAnotherProcess) {
  testfiles::TempFolder folder(L"path");
  SampleCopy sample(folder.path());
  ASSERT_NE(sample.process(), nullptr);
  EXPECT_TRUE(SamePath(ImagePathOf(sample.process()), sample.exe()))
      << testfiles::Utf8(ImagePathOf(sample.process()));
  EXPECT_EQ(ImagePathOf(nullptr), L"");
}

TEST(ProgramPath, ImagePathLongerThanMaxPath) {
  testfiles::TempFolder folder(L"long");
  // Each round adds 51 characters, a backslash and 50 letters, until the folder alone is over 300,
  // so the exe's path exceeds MAX_PATH (260) wherever the scratch folder lies.
  std::wstring deep = folder.path();
  while (deep.size() <= MAX_PATH + 40) deep += L"\\" + std::wstring(50, L'd');
  ASSERT_TRUE(testfiles::CreateDirectoryChain(L"\\\\?\\" + deep));
  SampleCopy sample(deep);
  ASSERT_TRUE(sample.copied());
  if (sample.process() == nullptr) {
    GTEST_SKIP() << "this system starts no program from a path of " << sample.exe().size()
                 << " characters (error " << sample.startError() << ")";
  }
  const std::wstring image = ImagePathOf(sample.process());
  EXPECT_GT(image.size(), static_cast<size_t>(MAX_PATH));
  // A path cut to a fixed buffer would lose this tail.
  EXPECT_TRUE(EndsWith(image, std::wstring(50, L'd') + L"\\Kivaro.exe")) << testfiles::Utf8(image);
}

TEST(ProgramPath, FolderOfKeepsTheLastBackslash) {
  struct Case {
    const wchar_t* path;
    const wchar_t* folder;
  };
  // The cut falls after the last separator, backslash or slash; a path without one has an empty
  // folder, and one that ends in a separator comes back whole.
  const Case kCases[] = {
      {L"C:\\Games\\Kivaro\\Kivaro.exe", L"C:\\Games\\Kivaro\\"},
      {L"C:\\Kivaro.exe", L"C:\\"},
      {L"C:\\Games\\", L"C:\\Games\\"},
      {L"C:/Games/tmp/install.zip", L"C:/Games/tmp/"},
      {L"Kivaro.exe", L""},
      {L"", L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testfiles::Utf8(c.path));
    EXPECT_EQ(FolderOf(c.path), c.folder);
  }
}

}  // namespace
