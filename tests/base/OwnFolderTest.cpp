// A folder of the updater's own inside a held folder, against what may stand in its place:
// nothing, a folder of its own owner, a file, a file with an earlier one already moved aside, and
// a host link. Each case checks the whole scratch folder afterwards, and that the process can
// still do in the folder all it must.
#include "base/OwnFolder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/HostLink.h"
#include "tests/support/SecurityReadback.h"
#include "tests/support/TestFiles.h"

namespace {

struct OwnFolderCase {
  const char* name;
  std::function<void(const std::wstring& scratch)> lay;
  DWORD error;
  bool made;
  const wchar_t* movedAside;
  const char* found;
  std::vector<std::wstring> tree;  // the scratch folder afterwards, the link's target apart
};

const std::wstring kLeaf = L"tmp";

void WriteFile(const std::wstring& path, const std::string& bytes) {
  ASSERT_TRUE(testfiles::WriteWholeFile(path, bytes));
}

const OwnFolderCase kCases[] = {
    {"nothing there: made", [](const std::wstring&) {}, 0, true, L"", "", {L"tmp\\"}},
    {"a folder of the updater's own user: kept with what it holds",
     [](const std::wstring& scratch) {
       ASSERT_TRUE(CreateDirectoryW((scratch + L"\\tmp").c_str(), nullptr));
       WriteFile(scratch + L"\\tmp\\update.log", "log");
     },
     0,
     false,
     L"",
     "",
     {L"tmp\\", L"tmp\\update.log"}},
    {"a file: moved aside, a folder made",
     [](const std::wstring& scratch) { WriteFile(scratch + L"\\tmp", "a file"); },
     0,
     true,
     L"tmp.aside",
     "a file",
     {L"tmp.aside", L"tmp\\"}},
    {"a file, and one moved aside before: the next name",
     [](const std::wstring& scratch) {
       WriteFile(scratch + L"\\tmp", "a file");
       WriteFile(scratch + L"\\tmp.aside", "earlier");
     },
     0,
     true,
     L"tmp.aside2",
     "a file",
     {L"tmp.aside", L"tmp.aside2", L"tmp\\"}},
    {"a link: refused, nothing moved",
     [](const std::wstring& scratch) {
       ASSERT_TRUE(CreateDirectoryW((scratch + L"\\outside").c_str(), nullptr));
       ASSERT_TRUE(testfiles::MakeHostLink(scratch + L"\\tmp", scratch + L"\\outside"));
     },
     kErrorLinkInPath,
     false,
     L"",
     "",
     {L"outside\\", L"tmp\\"}},
};

TEST(HoldOwnFolder, WhatStandsInItsPlace) {
  for (const OwnFolderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    testfiles::TempFolder scratch(L"own");
    c.lay(scratch.path());
    CHeldFile parent;
    ASSERT_EQ(HoldFolder(scratch.path(), parent), 0u);
    CHeldFile folder;
    OwnFolderReport report;
    EXPECT_EQ(HoldOwnFolder(parent, kLeaf, FolderRole::kLog, folder, report), c.error);
    EXPECT_EQ(folder.kind(), c.error == 0 ? HeldKind::kFolder : HeldKind::kMissing);
    EXPECT_EQ(report.made, c.made);
    EXPECT_EQ(report.movedAside, c.movedAside);
    EXPECT_EQ(testfiles::Utf8(report.found), c.found);
    EXPECT_EQ(report.securityError, 0u);
    folder.Close();
    parent.Close();
    std::vector<std::wstring> tree;
    for (const std::wstring& entry : testfiles::ListTree(scratch.path())) {
      if (entry.find(L"outside\\") != 0 || entry == L"outside\\") tree.push_back(entry);
    }
    EXPECT_EQ(tree, c.tree);
    if (!report.movedAside.empty()) {
      EXPECT_EQ(testfiles::WholeFile(scratch.slashed() + report.movedAside), "a file");
    }
    if (c.error == 0) {
      EXPECT_EQ(security::Shortfalls(scratch.slashed() + kLeaf), "");
    } else {
      EXPECT_EQ(testfiles::ListTree(scratch.slashed() + L"outside"), std::vector<std::wstring>());
      testfiles::RemoveHostLink(scratch.slashed() + kLeaf);
    }
  }
}

// Read back where the volume keeps DACLs: a folder made and a folder that was there both carry
// the log folder's protected DACL, and what is made inside inherits it.
TEST(HoldOwnFolder, TheFolderCarriesItsOwnDacl) {
  testfiles::TempFolder scratch(L"own");
  if (!security::KeepsDacls(scratch.path())) {
    GTEST_SKIP() << "this volume keeps no DACL to read back (Wine makes one up from the host "
                    "file's mode bits)";
  }
  const std::string expected =
      security::Normalized(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;BU)");
  ASSERT_TRUE(CreateDirectoryW((scratch.slashed() + L"there").c_str(), nullptr));
  for (const wchar_t* leaf : {L"made", L"there"}) {
    CHeldFile parent;
    ASSERT_EQ(HoldFolder(scratch.path(), parent), 0u);
    CHeldFile folder;
    OwnFolderReport report;
    ASSERT_EQ(HoldOwnFolder(parent, leaf, FolderRole::kLog, folder, report), 0u);
    EXPECT_EQ(security::DaclOf(scratch.slashed() + leaf), expected) << testfiles::Utf8(leaf);
    WriteFile(scratch.slashed() + leaf + L"\\inside.txt", "x");
    EXPECT_EQ(security::DaclOf(scratch.slashed() + leaf + L"\\inside.txt"),
              security::Normalized(L"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;FRFX;;;BU)"));
  }
}

}  // namespace
