/*
 * Builds the folder one fault case runs in and turns directory trees into data that can be
 * compared. Walk fills a Tree, which Snapshot returns and ReadFiles, TreeChanges and SubTree then
 * work on without going back to the disk. The updater is copied first, and its string and key
 * resources are then rewritten inside that copy. OutsideWatch records what exists at construction,
 * so it has to be made before the run it judges. Failures come back as false, an empty result or a
 * placeholder text, not as exceptions of this code's own.
 */
#include "tests/fault/FaultSandbox.h"

#include <bcrypt.h>

#include <atomic>

#include "resources/resource.h"
#include "tests/support/RealUpdater.h"

namespace fault {
namespace {

constexpr UINT kProductKeyString = 101;
// String resources live in blocks of 16; block n holds the ids 16 * (n - 1) to 16 * n - 1.
constexpr UINT kStringsPerBlock = 16;

// The relative path of `full` below `root`, or empty when it is not below it.
std::wstring Relative(const std::wstring& root, const std::wstring& full) {
  // Only lengths are compared, so `full` must have been built from `root`, as Walk does. With root
  // "C:\a" and full "C:\a\b", the cut is at 5 and leaves "b".
  return full.size() > root.size() + 1 ? full.substr(root.size() + 1) : std::wstring();
}

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// `root` stays the same through the recursion while `dir` descends, so every key is relative to
// the top. A folder that can't be searched adds nothing below itself, but its own entry, made by
// the caller's loop, remains.
void Walk(const std::wstring& root, const std::wstring& dir, Tree& tree) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring full = dir + L"\\" + name;
    EntryState& entry = tree[Relative(root, full)];
    entry.attributes = found.dwFileAttributes;
    entry.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (entry.directory) {
      Walk(root, full, tree);
    } else {
      entry.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      entry.writeTime = FileTimeValue(found.ftLastWriteTime);
      // A file too large for this 32-bit process to hold is told by its size and time.
      constexpr uint64_t kLargestRead = 256ull << 20;
      // Exactly 256 MiB is still read. The placeholder takes the place of the contents in
      // comparisons, and ReadFiles hands it out as the file's bytes.
      if (entry.size > kLargestRead) {
        entry.bytes = "(" + std::to_string(entry.size) + " bytes, not read)";
      } else if (!testfiles::ReadWholeFile(full, entry.bytes)) {
        entry.bytes = "(unreadable)";
      }
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  if (path.size() < folder.size()) return false;
  if (CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                           static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  // The match must end at a path boundary: "tmp\a" lies in "tmp", "tmpx" does not.
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

struct StringBlock {
  WORD language = 0;
  // All sixteen slots exist from the start, so a string can be set by index, and an id without
  // text stays empty.
  std::vector<std::wstring> strings = std::vector<std::wstring>(kStringsPerBlock);
};

// Returning FALSE stops the enumeration at the first language. If there is none, the caller's 0
// stays, which ReadStringBlock reports as failure.
BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  *reinterpret_cast<WORD*>(found) = language;
  return FALSE;
}

bool ReadStringBlock(const std::wstring& exe, UINT blockId, StringBlock& block) {
  UniqueModule module(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return false;
  EnumResourceLanguagesW(module.get(), RT_STRING, MAKEINTRESOURCEW(blockId), FirstLanguage,
                         reinterpret_cast<LONG_PTR>(&block.language));
  const UINT first = (blockId - 1) * kStringsPerBlock;
  for (UINT i = 0; i < kStringsPerBlock; ++i) {
    const wchar_t* text = nullptr;
    // Length 0: a pointer to the resource's own text, which need not end in a NUL.
    const int length = LoadStringW(module.get(), first + i, reinterpret_cast<LPWSTR>(&text), 0);
    // The text is copied because the pointer leads into the module, which is held only until this
    // function returns.
    if (length > 0) block.strings[i].assign(text, static_cast<size_t>(length));
  }
  return block.language != 0;
}

// Writes the block in its resource layout: for each slot a length word, then that many UTF-16
// units with no NUL. Empty slots still need their zero word, since a string is found by counting
// from the start. A block holding only "ab" takes 3 + 15 = 18 words, or 36 bytes.
bool WriteStringBlock(const std::wstring& exe, UINT blockId, const StringBlock& block) {
  std::vector<WORD> data;
  for (const std::wstring& text : block.strings) {
    data.push_back(static_cast<WORD>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
  if (update == nullptr) return false;
  // Using the language found by ReadStringBlock replaces the existing block instead of adding
  // another one beside it.
  const bool updated =
      UpdateResourceW(update, RT_STRING, MAKEINTRESOURCEW(blockId), block.language, data.data(),
                      static_cast<DWORD>(data.size() * sizeof(WORD))) != FALSE;
  // EndUpdateResourceW comes first in the condition so that it runs in both cases: it commits the
  // change, or discards it when the update failed.
  return EndUpdateResourceW(update, updated ? FALSE : TRUE) != FALSE && updated;
}

}  // namespace

Sandbox::Sandbox() : dir_(L"case") {
  for (const std::wstring& dir : {UpdaterDir(), WorkDir(), ServedDir()}) {
    CreateDirectoryW(dir.c_str(), nullptr);
  }
}

bool Sandbox::InstallUpdater(const std::wstring& productKey) {
  const std::wstring built = testfiles::BinFile(realupdater::kUpdaterExe);
  // An existing copy is overwritten, so a package key set earlier is lost. SetPackageKey therefore
  // belongs after this call.
  if (!CopyFileW(built.c_str(), UpdaterExe().c_str(), FALSE)) return false;
  if (productKey.empty()) return true;
  // A string can't be replaced alone, so its whole block is read, changed and written back. For id
  // 101 the block is 101 / 16 + 1 = 7, which starts at id 96, and the slot is 101 % 16 = 5.
  const UINT blockId = kProductKeyString / kStringsPerBlock + 1;
  StringBlock block;
  if (!ReadStringBlock(UpdaterExe(), blockId, block)) return false;
  block.strings[kProductKeyString % kStringsPerBlock] = productKey;
  return WriteStringBlock(UpdaterExe(), blockId, block);
}

bool Sandbox::SetPackageKey(const std::string& blob) {
  HANDLE update = BeginUpdateResourceW(UpdaterExe().c_str(), FALSE);
  if (update == nullptr) return false;
  // UpdateResourceW takes a pointer to non-const data, hence the copy.
  std::string bytes = blob;
  const bool updated = UpdateResourceW(update, L"RES_KEY", MAKEINTRESOURCEW(IDR_PACKAGE_KEY),
                                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &bytes[0],
                                       static_cast<DWORD>(bytes.size())) != FALSE;
  return EndUpdateResourceW(update, updated ? FALSE : TRUE) != FALSE && updated;
}

std::wstring UniqueProductKey() {
  // Letters and digits only, well below the 63 characters the updater reads of it.
  static std::atomic<unsigned> counter{0};
  // The process id separates test processes running at once, the counter the calls within one. The
  // "x" keeps the two numbers apart: 12 and 3 would otherwise read like 1 and 23.
  return L"KivaroFault" + std::to_wstring(GetCurrentProcessId()) + L"x" +
         std::to_wstring(++counter);
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  const size_t slash = path.find_last_of(L'\\');
  // The result isn't checked here; if the folder is still missing, the write below fails and
  // reports it.
  if (slash != std::wstring::npos) testfiles::CreateDirectoryChain(path.substr(0, slash));
  return testfiles::WriteWholeFile(path, bytes);
}

bool WriteFiles(const std::wstring& root, const Files& files) {
  for (const auto& [relative, bytes] : files) {
    // Stops at the first failure; files written before it stay.
    if (!WriteFileBytes(root + L"\\" + relative, bytes)) return false;
  }
  return true;
}

Files ReadFiles(const std::wstring& root) {
  Files files;
  for (const auto& [relative, entry] : Snapshot(root)) {
    // Directories are dropped, so an empty one leaves no trace in the result.
    if (!entry.directory) files[relative] = entry.bytes;
  }
  return files;
}

bool EntryState::operator==(const EntryState& other) const {
  return directory == other.directory && attributes == other.attributes && size == other.size &&
         writeTime == other.writeTime && bytes == other.bytes;
}

Tree Snapshot(const std::wstring& root) {
  Tree tree;
  Walk(root, root, tree);
  return tree;
}

std::vector<std::wstring> TreeChanges(const Tree& before, const Tree& after,
                                      const std::vector<std::wstring>& allowed,
                                      const std::vector<std::wstring>& allowedAlone) {
  auto isAllowed = [&](const std::wstring& path) {
    for (const std::wstring& folder : allowed) {
      if (StartsWithFolder(path, folder)) return true;
    }
    for (const std::wstring& entry : allowedAlone) {
      // With equal lengths, the prefix test becomes a case-insensitive comparison of the whole
      // path.
      if (StartsWithFolder(path, entry) && path.size() == entry.size()) return true;
    }
    return false;
  };
  std::vector<std::wstring> changes;
  for (const auto& [path, entry] : before) {
    if (isAllowed(path)) continue;
    const auto now = after.find(path);
    // Paths are looked up case-sensitively, unlike the allowed lists, so a name that changed only
    // in case is reported as removed and added.
    if (now == after.end()) {
      changes.push_back(L"removed " + path);
    } else if (!(now->second == entry)) {
      changes.push_back(L"changed " + path);
    }
  }
  for (const auto& [path, entry] : after) {
    if (!isAllowed(path) && before.find(path) == before.end()) changes.push_back(L"added " + path);
  }
  return changes;
}

Tree SubTree(const Tree& tree, const std::wstring& relative) {
  Tree part;
  for (const auto& [path, entry] : tree) {
    // The strict length test leaves out the folder itself, which would have no relative path. For
    // "updater", the entry "updater\tmp\a" becomes "tmp\a".
    if (path.size() > relative.size() && StartsWithFolder(path, relative)) {
      part[path.substr(relative.size() + 1)] = entry;
    }
  }
  return part;
}

OutsideWatch::OutsideWatch(const std::wstring& sandboxRoot, const std::set<std::wstring>& names)
    : names_(names) {
  // Climbs one folder at a time: "C:\a\b\case" gives "C:\a\b", then "C:\a". The backslash at index
  // 2 ends the loop, as the drive roots are added below.
  for (size_t slash = sandboxRoot.find_last_of(L'\\'); slash != std::wstring::npos && slash > 2;
       slash = sandboxRoot.find_last_of(L'\\', slash - 1)) {
    places_.push_back(sandboxRoot.substr(0, slash));
  }
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    // Bit 0 stands for A:, bit 2 for C:. The backslash is left off because Candidates adds it.
    if (drives & (1u << letter)) places_.push_back(std::wstring(1, L'A' + letter) + L":");
  }
  for (const std::wstring& candidate : Candidates()) {
    if (testfiles::PathExists(candidate)) existedBefore_.insert(candidate);
  }
}

std::vector<std::wstring> OutsideWatch::Candidates() const {
  std::vector<std::wstring> candidates;
  for (const std::wstring& place : places_) {
    for (const std::wstring& name : names_) candidates.push_back(place + L"\\" + name);
  }
  return candidates;
}

std::vector<std::wstring> OutsideWatch::Appeared() const {
  std::vector<std::wstring> appeared;
  for (const std::wstring& candidate : Candidates()) {
    if (testfiles::PathExists(candidate) && existedBefore_.count(candidate) == 0) {
      appeared.push_back(candidate);
    }
  }
  return appeared;
}

void OutsideWatch::RemoveAppeared() const {
  for (const std::wstring& path : Appeared()) {
    // A read-only file can't be deleted until that attribute is cleared.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // DeleteFileW fails on a directory, so that is tried next; it goes only if it is empty.
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
  }
}

std::string Sha256Hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return std::string();
  }
  unsigned char digest[32] = {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  if (done) {
    done = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                          static_cast<ULONG>(bytes.size()), 0) == 0 &&
           BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    // Reached only when the hash object was created, even if hashing then failed; the provider is
    // closed after it in either case.
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // High half first: the byte 0xA3 becomes "a3", and 0x05 keeps its leading zero, so the result
    // has 64 characters.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace fault
