#include "base/HeldFile.h"

#include <gtest/gtest.h>

#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

using testfiles::MakeHostLink;
using testfiles::TempFolder;
using testfiles::WholeFile;
using testfiles::WriteWholeFile;

namespace {

constexpr DWORD kAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A held folder "in" with one entry of every kind, and "out", where the links lead.
struct Layout {
  TempFolder scratch;
  std::wstring in = scratch.slashed() + L"in\\";
  std::wstring out = scratch.slashed() + L"out\\";
  bool Make() {
    return CreateDirectoryW(in.c_str(), nullptr) && CreateDirectoryW(out.c_str(), nullptr) &&
           CreateDirectoryW((in + L"folder").c_str(), nullptr) &&
           WriteWholeFile(in + L"file.txt", "in") && WriteWholeFile(out + L"file.txt", "out") &&
           MakeHostLink(in + L"folder-link", out) &&
           MakeHostLink(in + L"file-link", out + L"file.txt");
  }
};

struct EntryCase {
  const wchar_t* name;
  DWORD error;
  HeldKind kind;
};

const EntryCase kEntries[] = {
    {L"file.txt", 0, HeldKind::kFile},
    {L"FILE.TXT", 0, HeldKind::kFile},  // names are compared without case
    {L"folder", 0, HeldKind::kFolder},
    {L"missing", 0, HeldKind::kMissing},
    {L"folder-link", kErrorLinkInPath, HeldKind::kLink},
    {L"file-link", kErrorLinkInPath, HeldKind::kLink},
};

TEST(HeldFile, EveryEntryJudgedByItsHandle) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(layout.in, folder), 0u);
  for (const auto& c : kEntries) {
    SCOPED_TRACE(testfiles::Utf8(c.name));
    CHeldFile entry;
    EXPECT_EQ(OpenEntry(folder, c.name, kAccess, kShare, entry), c.error);
    EXPECT_EQ(entry.kind(), c.kind);
    const bool open = c.kind == HeldKind::kFile || c.kind == HeldKind::kFolder;
    EXPECT_EQ(entry.handle() != INVALID_HANDLE_VALUE, open);
  }
}

// The start of a walk may be reached through a link (a client moved to another drive): it is
// held where the link leads, and its final path says so.
TEST(HeldFile, RootIsHeldWhereALinkLeads) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  CHeldFile through;
  CHeldFile direct;
  ASSERT_EQ(HoldFolder(layout.in + L"folder-link", through), 0u);
  ASSERT_EQ(HoldFolder(layout.out, direct), 0u);
  EXPECT_EQ(through.identity(), direct.identity());
  EXPECT_EQ(PlainPath(through.path()) + L"\\", layout.out);
  CHeldFile file;
  EXPECT_EQ(HoldFolder(layout.in + L"file.txt", file), static_cast<DWORD>(ERROR_DIRECTORY));
}

// A held folder cannot be renamed by anyone (Wine lets its parent be renamed; Windows does not).
TEST(HeldFile, HeldFolderCannotBeRenamed) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(layout.in + L"folder", folder), 0u);
  EXPECT_FALSE(MoveFileExW((layout.in + L"folder").c_str(), (layout.in + L"moved").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A rename by handle never replaces, and what was opened and judged is what moves, even after
// its name was taken by something else.
TEST(HeldFile, RenameMovesTheOpenFileItself) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(layout.in, folder), 0u);
  CHeldFile file;
  ASSERT_EQ(OpenEntry(folder, L"file.txt", kAccess, kShare, file), 0u);
  ASSERT_TRUE(WriteWholeFile(layout.in + L"taken.txt", "taken"));
  EXPECT_EQ(RenameHeld(file, folder, L"taken.txt"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WholeFile(layout.in + L"taken.txt"), "taken");
  if (UnderWine()) {
    // Wine renames the name the handle was opened by, not the object.
    GTEST_SKIP() << "Wine 8 renames by the handle's path: the object itself moves on Windows only";
  }
  ASSERT_TRUE(
      MoveFileExW((layout.in + L"file.txt").c_str(), (layout.in + L"elsewhere").c_str(), 0));
  ASSERT_TRUE(WriteWholeFile(layout.in + L"file.txt", "newcomer"));
  EXPECT_EQ(RenameHeld(file, folder, L"moved.txt"), 0u);
  EXPECT_EQ(WholeFile(layout.in + L"moved.txt"), "in");
  EXPECT_EQ(WholeFile(layout.in + L"file.txt"), "newcomer");
}

TEST(HeldFile, DeleteByHandleTakesReadOnlyFilesAndOnlyEmptyFolders) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  ASSERT_TRUE(SetFileAttributesW((layout.in + L"file.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteWholeFile(layout.in + L"folder\\x", "x"));
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(layout.in, folder), 0u);
  CHeldFile file;
  ASSERT_EQ(OpenEntry(folder, L"file.txt", kAccess, kShare, file), 0u);
  EXPECT_EQ(DeleteHeld(file), 0u);
  EXPECT_FALSE(testfiles::PathExists(layout.in + L"file.txt"));
  CHeldFile full;
  ASSERT_EQ(OpenEntry(folder, L"folder", kAccess, kShare, full), 0u);
  EXPECT_EQ(DeleteHeld(full), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_EQ(WholeFile(layout.out + L"file.txt"), "out");
}

}  // namespace
