#include "install/delta/DroppedFiles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "install/trust/Sha256.h"
#include "tests/support/HostLink.h"
#include "tests/support/TestFiles.h"

using testfiles::TempFolder;
using testfiles::WriteWholeFile;

namespace {

// What stands at an installed release's file when a release that no longer lists it comes.
enum class Now {
  kAsInstalled,     // the bytes the installed manifest lists
  kChanged,         // other bytes of another size
  kChangedInPlace,  // other bytes of the same size
  kNothing,
  kFolder,
  kLink,          // a host link to a file of the listed bytes
  kLinkOnTheWay,  // its folder is a host link to a folder holding the listed bytes
  kBeingWritten,  // the listed bytes, held open for writing by another program
};

struct DroppedCase {
  const char* name;
  const wchar_t* listed;   // in the installed manifest
  const wchar_t* onDisk;   // its spelling in the directory; null: as listed
  const wchar_t* newName;  // in the new manifest under this name; null: not at all
  Now now;
  DroppedState state;  // the judgement of a dropped one
};

const DroppedCase kCases[] = {
    {"dropped, as installed", L"plugins\\old.dll", nullptr, nullptr, Now::kAsInstalled,
     DroppedState::kDrop},
    {"dropped, spelt otherwise in the directory", L"lib\\Extra.dll", L"LIB\\extra.DLL", nullptr,
     Now::kAsInstalled, DroppedState::kDrop},
    {"dropped, a Chinese name", L"\u65e7\\\u63d2\u4ef6.dll", nullptr, nullptr, Now::kAsInstalled,
     DroppedState::kDrop},
    {"renamed only by case", L"Readme.TXT", nullptr, L"readme.txt", Now::kAsInstalled,
     DroppedState::kDrop},
    {"still in the new release", L"Kivaro.exe", nullptr, L"Kivaro.exe", Now::kAsInstalled,
     DroppedState::kDrop},
    {"changed since", L"data\\settings.ini", nullptr, nullptr, Now::kChanged,
     DroppedState::kChanged},
    {"changed since, same size", L"data\\table.dat", nullptr, nullptr, Now::kChangedInPlace,
     DroppedState::kChanged},
    {"gone already", L"gone.dll", nullptr, nullptr, Now::kNothing, DroppedState::kGone},
    {"a folder now", L"skins", nullptr, nullptr, Now::kFolder, DroppedState::kFolder},
    {"a link now", L"linked.dll", nullptr, nullptr, Now::kLink, DroppedState::kLink},
    {"a link on the way", L"mods\\mod.dll", nullptr, nullptr, Now::kLinkOnTheWay,
     DroppedState::kLink},
    {"being written", L"busy.log", nullptr, nullptr, Now::kBeingWritten, DroppedState::kUnread},
    // A forged entry of the installed manifest never reaches the reserved folder.
    {"in the reserved folder", L".kvupdate\\journal", nullptr, nullptr, Now::kAsInstalled,
     DroppedState::kDrop},
};

bool Dropped(const DroppedCase& c) {
  return c.newName == nullptr && std::wstring(c.listed).rfind(L".kvupdate\\", 0) != 0;
}

// 0 when `path` opens for writing now, else the error of the open.
DWORD WritableNow(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  return file ? 0 : GetLastError();
}

std::string BytesOf(const DroppedCase& c) { return std::string("installed: ") + c.name; }

std::string DigestOf(const std::wstring& scratch, const std::string& bytes) {
  const std::wstring file = scratch + L"digest.tmp";
  EXPECT_TRUE(WriteWholeFile(file, bytes));
  const std::string digest = Sha256OfFile(file);
  DeleteFileW(file.c_str());
  return digest;
}

struct Layout {
  TempFolder scratch;
  std::wstring dir = scratch.slashed() + L"Kivaro\\";
  std::wstring outside = scratch.slashed() + L"outside\\";
  ReleaseManifest installed;
  ReleaseManifest next;
  std::vector<std::wstring> links;
  std::vector<UniqueFile> writers;

  ~Layout() {
    for (const std::wstring& link : links) testfiles::RemoveHostLink(link);
  }

  // Lays out every case; false when one cannot be made.
  bool Make() {
    if (!CreateDirectoryW(dir.c_str(), nullptr) || !CreateDirectoryW(outside.c_str(), nullptr)) {
      return false;
    }
    for (const DroppedCase& c : kCases) {
      const std::string bytes = BytesOf(c);
      installed.files.push_back({c.listed, bytes.size(), DigestOf(scratch.slashed(), bytes)});
      if (c.newName != nullptr) next.files.push_back({c.newName, 1, std::string(64, '0')});
      if (!Lay(c, bytes)) {
        ADD_FAILURE() << "cannot lay out: " << c.name;
        return false;
      }
    }
    // The player's own file, in no manifest.
    return testfiles::CreateDirectoryChain(dir + L"saves") &&
           WriteWholeFile(dir + L"saves\\slot1.sav", "the player's save");
  }

  bool Lay(const DroppedCase& c, const std::string& bytes) {
    const std::wstring listed = c.listed;
    const std::wstring path = dir + (c.onDisk != nullptr ? c.onDisk : c.listed);
    const size_t slash = listed.find(L'\\');
    if (slash != std::wstring::npos && c.now != Now::kLinkOnTheWay &&
        !testfiles::CreateDirectoryChain(path.substr(0, path.find_last_of(L'\\')))) {
      return false;
    }
    switch (c.now) {
      case Now::kAsInstalled:
        return WriteWholeFile(path, bytes);
      case Now::kChanged:
        return WriteWholeFile(path, bytes + " and the player's change");
      case Now::kChangedInPlace:
        return WriteWholeFile(path, "X" + bytes.substr(1));
      case Now::kNothing:
        return true;
      case Now::kFolder:
        return CreateDirectoryW(path.c_str(), nullptr) &&
               WriteWholeFile(path + L"\\main.xml", bytes);
      case Now::kLink:
        links.push_back(path);
        return WriteWholeFile(outside + L"target.dll", bytes) &&
               testfiles::MakeHostLink(path, outside + L"target.dll");
      case Now::kLinkOnTheWay: {
        const std::wstring folder = dir + listed.substr(0, slash);
        links.push_back(folder);
        return testfiles::CreateDirectoryChain(outside + L"mods") &&
               WriteWholeFile(outside + L"mods\\" + listed.substr(slash + 1), bytes) &&
               testfiles::MakeHostLink(folder, outside + L"mods");
      }
      case Now::kBeingWritten: {
        if (!WriteWholeFile(path, bytes)) return false;
        writers.emplace_back(CreateFileW(path.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
        return static_cast<bool>(writers.back());
      }
    }
    return false;
  }
};

TEST(DroppedFiles, OnlyWhatTheNewReleaseLacksAndStillAsInstalledGoes) {
  Layout layout;
  ASSERT_TRUE(layout.Make());
  const auto before = testfiles::ListTree(layout.dir);

  std::set<std::wstring> listedAsDropped;
  for (const ManifestFile& file : DroppedFromRelease(layout.installed, layout.next)) {
    listedAsDropped.insert(file.name);
  }
  CHeldFile root;
  ASSERT_EQ(HoldFolder(layout.dir, root), 0u);
  CHeldTree tree(std::move(root));
  std::vector<std::wstring> expected;
  for (const DroppedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listedAsDropped.count(c.listed) > 0, Dropped(c));
    if (!Dropped(c)) continue;
    const ManifestFile file = {c.listed, BytesOf(c).size(),
                               DigestOf(layout.scratch.slashed(), BytesOf(c))};
    std::wstring name;
    CHeldFile judged;
    EXPECT_EQ(JudgeDroppedFile(tree, file, name, judged), c.state);
    if (c.state != DroppedState::kDrop) continue;
    const std::wstring spelt = c.onDisk != nullptr ? c.onDisk : c.listed;
    EXPECT_EQ(testfiles::Utf8(name), testfiles::Utf8(spelt));
    expected.push_back(spelt);
    // Until the swap has moved it, the judged file is the one judged: no one writes it.
    EXPECT_EQ(WritableNow(layout.dir + spelt), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    judged.Close();
    EXPECT_EQ(WritableNow(layout.dir + spelt), 0u);
  }
  tree = CHeldTree();

  std::vector<CHeldFile> judged;
  EXPECT_EQ(FilesToDrop(layout.dir, layout.installed, layout.next, judged), expected);
  EXPECT_EQ(judged.size(), expected.size());
  EXPECT_EQ(testfiles::ListTree(layout.dir), before) << "judging moves nothing";
  EXPECT_EQ(testfiles::WholeFile(layout.dir + L"saves\\slot1.sav"), "the player's save");
}

// Without a file the new release lacks, the directory is not even opened.
TEST(DroppedFiles, NothingDroppedWhenTheNewReleaseListsEveryFile) {
  ReleaseManifest installed;
  installed.files = {{L"a.dll", 1, std::string(64, 'a')},
                     {L"Data\\B.ini", 1, std::string(64, 'b')}};
  ReleaseManifest next;
  next.files = {{L"A.DLL", 2, std::string(64, 'c')}, {L"data\\b.ini", 2, std::string(64, 'd')}};
  EXPECT_TRUE(DroppedFromRelease(installed, next).empty());
  std::vector<CHeldFile> judged;
  EXPECT_TRUE(FilesToDrop(L"Q:\\no such drive\\Kivaro", installed, next, judged).empty());
  EXPECT_TRUE(judged.empty());
}

}  // namespace
