// System DLLs loaded from the system folder alone: the folder each comes from, a name only this
// program's folder holds, and the full path used where Windows lacks the search flag.
#include "base/SystemLibrary.h"

#include <gtest/gtest.h>

#include "base/ProgramPath.h"
#include "base/UniqueHandle.h"
#include "tests/support/TestFiles.h"

namespace {

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// (Planted copies beside a program are the fault suite's and the crash tests' part.)
TEST(LoadSystemLibrary, LoadsFromTheSystemFolder) {
  for (const wchar_t* name : {L"dwmapi.dll", L"dbghelp.dll"}) {
    SCOPED_TRACE(testfiles::Utf8(name));
    UniqueModule module(LoadSystemLibrary(name));
    ASSERT_TRUE(module);
    EXPECT_TRUE(SameFolder(FolderOf(ModulePath(module.get())), SystemFolder() + L"\\"));
  }
}

// This test's own folder holds it; the system folder does not.
TEST(LoadSystemLibrary, NameTheSystemFolderLacksIsNotLoaded) {
  EXPECT_EQ(LoadSystemLibrary(L"test_marker_dll.dll"), nullptr);
}

struct PathCase {
  const char* name;
  std::wstring folder;
  std::wstring file;
  std::wstring expected;
};

TEST(SystemLibraryPath, Table) {
  // 259 characters with "a.dll", the most a path may have.
  const std::wstring longFolder = L"C:\\" + std::wstring(MAX_PATH - 10, L'w');
  const PathCase cases[] = {
      {"folder and name", L"C:\\Windows\\system32", L"dbghelp.dll",
       L"C:\\Windows\\system32\\dbghelp.dll"},
      {"no folder", L"", L"dbghelp.dll", L""},
      {"no name", L"C:\\Windows\\system32", L"", L""},
      {"just fits", longFolder, L"a.dll", longFolder + L"\\a.dll"},
      {"one too long", longFolder, L"ab.dll", L""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemLibraryPath(c.folder, c.file), c.expected);
  }
}

}  // namespace
