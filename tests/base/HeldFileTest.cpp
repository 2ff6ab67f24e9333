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

// The layout made, "in" held in `folder` and its file.txt open in `file` for moving.
void OpenFileOfHeldFolder(Layout& layout, CHeldFile& folder, CHeldFile& file) {
  ASSERT_TRUE(layout.Make());
  ASSERT_EQ(HoldFolder(layout.in, folder), 0u);
  ASSERT_EQ(OpenEntry(folder, L"file.txt", kAccess, kShare, file), 0u);
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A rename by handle never replaces, and what was opened and judged is what moves, even after
// its name was taken by something else.
TEST(HeldFile, RenameMovesTheOpenFileItself) {
  Layout layout;
  CHeldFile folder;
  CHeldFile file;
  ASSERT_NO_FATAL_FAILURE(OpenFileOfHeldFolder(layout, folder, file));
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

// What a call that acts on one name of a held folder answers at a name of each kind.
struct NamedCase {
  const wchar_t* name;
  DWORD create;  // CreateEntry
  DWORD remove;  // DeleteEntry
  DWORD read;    // ReadWholeEntry
  DWORD write;   // WriteWholeEntry, also with the name as its partial file
  DWORD hold;    // HoldSubfolder, which makes a missing folder
  DWORD at;      // OpenAt, by the full path
};

const NamedCase kNamed[] = {
    {L"file.txt", ERROR_FILE_EXISTS, 0, 0, 0, ERROR_DIRECTORY, 0},
    {L"missing", 0, 0, ERROR_FILE_NOT_FOUND, 0, 0, 0},
    {L"folder", ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 0,
     0},
    {L"folder-link", ERROR_FILE_EXISTS, kErrorLinkInPath, kErrorLinkInPath, kErrorLinkInPath,
     kErrorLinkInPath, kErrorLinkInPath},
    {L"file-link", ERROR_FILE_EXISTS, kErrorLinkInPath, kErrorLinkInPath, kErrorLinkInPath,
     kErrorLinkInPath, kErrorLinkInPath},
};

// The folder the links lead to, as Layout made it.
void ExpectOutsideUntouched(const Layout& layout) {
  EXPECT_EQ(testfiles::ListTree(layout.out), std::vector<std::wstring>{L"file.txt"});
  EXPECT_EQ(WholeFile(layout.out + L"file.txt"), "out");
}

// Each call on every kind of name, in a layout of its own: a link is refused, never created,
// written, read or deleted through, and stays where it was.
TEST(HeldFile, NamedCallsRefuseEveryLink) {
  using Call = DWORD (*)(const CHeldFile&, const std::wstring&);
  const struct {
    const char* what;
    DWORD NamedCase::*expected;
    Call call;
  } kCalls[] = {
      {"create", &NamedCase::create,
       [](const CHeldFile& folder, const std::wstring& name) {
         CHeldFile made;
         return CreateEntry(folder, name, GENERIC_WRITE, 0, made);
       }},
      {"delete", &NamedCase::remove, &DeleteEntry},
      {"read", &NamedCase::read,
       [](const CHeldFile& folder, const std::wstring& name) {
         std::string bytes;
         const DWORD error = ReadWholeEntry(folder, name, 1024, bytes);
         return error != 0 || bytes == "in" || name == L"missing" ? error : ERROR_INVALID_DATA;
       }},
      {"write", &NamedCase::write,
       [](const CHeldFile& folder, const std::wstring& name) {
         return WriteWholeEntry(folder, name, L"written.new", "written");
       }},
      {"write with the name as partial", &NamedCase::write,
       [](const CHeldFile& folder, const std::wstring& name) {
         return WriteWholeEntry(folder, L"written", name, "written");
       }},
      {"hold as a folder", &NamedCase::hold,
       [](const CHeldFile& folder, const std::wstring& name) {
         CHeldFile held;
         const DWORD error = HoldSubfolder(folder, name, held);
         return error != 0 || held.kind() == HeldKind::kFolder ? error : ERROR_INVALID_DATA;
       }},
      {"open by path", &NamedCase::at,
       [](const CHeldFile& folder, const std::wstring& name) {
         CHeldFile opened;
         return OpenAt(EntryPath(folder, name), kAccess, kShare, opened);
       }},
  };
  for (const auto& call : kCalls) {
    for (const NamedCase& c : kNamed) {
      SCOPED_TRACE(std::string(call.what) + " " + testfiles::Utf8(c.name));
      Layout layout;
      ASSERT_TRUE(layout.Make());
      CHeldFile folder;
      ASSERT_EQ(HoldFolder(layout.in, folder), 0u);
      EXPECT_EQ(call.call(folder, c.name), c.*call.expected);
      ExpectOutsideUntouched(layout);
      if (c.remove == kErrorLinkInPath) {
        CHeldFile still;
        EXPECT_EQ(OpenEntry(folder, c.name, kAccess, kShare, still), kErrorLinkInPath);
      }
    }
  }
}

// A link whose target is gone is nothing Wine can open or list (Windows opens the link itself
// and refuses it), but no file is ever made through it: a new file is made only where nothing
// has its name, and a whole entry goes over it by a rename, which takes the link's own name.
TEST(HeldFile, LinkWhoseTargetIsGoneIsNeverWrittenThrough) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  // Host links are made to a target that is there: Wine lists no other.
  ASSERT_TRUE(WriteWholeFile(layout.out + L"gone.txt", "gone"));
  ASSERT_TRUE(MakeHostLink(layout.in + L"gone-link", layout.out + L"gone.txt"));
  ASSERT_TRUE(DeleteFileW((layout.out + L"gone.txt").c_str()));
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(layout.in, folder), 0u);
  CHeldFile made;
  EXPECT_EQ(CreateEntry(folder, L"gone-link", GENERIC_WRITE, 0, made),
            static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_NE(WriteWholeEntry(folder, L"written", L"gone-link", "written"), 0u);
  const DWORD over = WriteWholeEntry(folder, L"gone-link", L"written.new", "written");
  EXPECT_TRUE(over == kErrorLinkInPath ||
              (over == 0 && WholeFile(layout.in + L"gone-link") == "written"))
      << over;
  ExpectOutsideUntouched(layout);
  testfiles::RemoveHostLink(layout.in + L"gone-link");
}

TEST(HeldFile, WholeEntryIsWrittenOverAndReadBack) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(layout.in, folder), 0u);
  ASSERT_TRUE(WriteWholeFile(layout.in + L"file.txt.new", "a partial an ended run left"));
  EXPECT_EQ(WriteWholeEntry(folder, L"file.txt", L"file.txt.new", "replaced"), 0u);
  EXPECT_EQ(WholeFile(layout.in + L"file.txt"), "replaced");
  EXPECT_FALSE(testfiles::PathExists(layout.in + L"file.txt.new"));
  std::string bytes;
  EXPECT_EQ(ReadWholeEntry(folder, L"file.txt", 8, bytes), 0u);
  EXPECT_EQ(bytes, "replaced");
  EXPECT_EQ(ReadWholeEntry(folder, L"file.txt", 7, bytes),
            static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(bytes, "");
}

// A rename over a link replaces the link itself: what it led to is never written.
TEST(HeldFile, ReplaceTakesTheNameOfALinkNotItsTarget) {
  Layout layout;
  CHeldFile folder;
  CHeldFile file;
  ASSERT_NO_FATAL_FAILURE(OpenFileOfHeldFolder(layout, folder, file));
  EXPECT_EQ(ReplaceHeld(file, folder, L"file-link"), 0u);
  file.Close();
  CHeldFile replaced;
  EXPECT_EQ(OpenEntry(folder, L"file-link", kAccess, kShare, replaced), 0u);
  EXPECT_EQ(replaced.kind(), HeldKind::kFile);
  EXPECT_EQ(WholeFile(layout.in + L"file-link"), "in");
  ExpectOutsideUntouched(layout);
}

// A file made in a held folder whose place was taken by a link meanwhile (Wine lets a held
// folder's parent be renamed) lands where the link leads: it is judged there and deleted again.
TEST(HeldFile, CreatedThroughASwappedFolderIsUndone) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  ASSERT_TRUE(CreateDirectoryW((layout.out + L"folder").c_str(), nullptr));
  CHeldFile folder;
  ASSERT_EQ(HoldFolder(layout.in + L"folder", folder), 0u);
  const std::wstring moved = layout.scratch.slashed() + L"moved";
  if (!MoveFileExW(layout.in.c_str(), moved.c_str(), 0)) {
    GTEST_SKIP() << "the held folder's parent cannot be renamed here (Windows): nothing to swap";
  }
  ASSERT_TRUE(MakeHostLink(layout.scratch.slashed() + L"in", layout.out));
  CHeldFile made;
  EXPECT_EQ(CreateEntry(folder, L"new.txt", GENERIC_WRITE, 0, made), kErrorLinkInPath);
  EXPECT_EQ(made.kind(), HeldKind::kMissing);
  EXPECT_FALSE(testfiles::PathExists(layout.out + L"folder\\new.txt"));
  EXPECT_FALSE(testfiles::PathExists(moved + L"\\folder\\new.txt"));
  testfiles::RemoveHostLink(layout.scratch.slashed() + L"in");
}

}  // namespace
