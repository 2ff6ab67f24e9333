/*
 * Reaches files by paths relative to a held root folder, opening one component at a time and
 * keeping each folder's handle in a map keyed by its relative path. Folder does that walk;
 * opening, listing and moving go through it and then work on the last component by handle. A
 * folder held in the map stands in the way of moving or deleting that same folder, so those
 * operations release it first. Refusals met on the way leave their path in refused_ for the caller
 * to show.
 */
#include "install/apply/HeldTree.h"

#include <utility>
#include <vector>

namespace {

// DELETE serves renaming and deleting by handle; READ_CONTROL and WRITE_DAC let InheritFrom read
// the owner and set the DACL on the same handle.
constexpr DWORD kEntryAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC | SYNCHRONIZE;
constexpr DWORD kEntryShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

}  // namespace

std::wstring ParentOf(const std::wstring& relative) {
  const size_t at = relative.find_last_of(L'\\');
  return at == std::wstring::npos ? std::wstring() : relative.substr(0, at);
}

std::wstring LeafOf(const std::wstring& relative) {
  const size_t at = relative.find_last_of(L'\\');
  return at == std::wstring::npos ? relative : relative.substr(at + 1);
}

std::wstring JoinRelative(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"\\" + name;
}

// Ignores case, so "Data" and "data" share one hold. Release depends on this order keeping names
// with a common beginning next to each other.
bool CHeldTree::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

CHeldTree::CHeldTree(CHeldFile root) : root_(std::move(root)) {}

DWORD CHeldTree::Refuse(DWORD error, const std::wstring& path) {
  refused_ = PlainPath(path);
  return error;
}

// `out` points at the root or at a value in the map. Adding folders leaves it valid, but a Release
// that covers the folder does not.
DWORD CHeldTree::Folder(const std::wstring& relative, bool create, const CHeldFile*& out) {
  if (!held()) return ERROR_INVALID_HANDLE;
  const CHeldFile* parent = &root_;
  // For "a\b\c" the prefixes are "a", "a\b" and "a\b\c", each opened in the one before. An empty
  // path skips the loop and yields the root.
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find(L'\\', start);
    if (end == std::wstring::npos) end = relative.size();
    const std::wstring prefix = relative.substr(0, end);
    auto found = folders_.find(prefix);
    if (found == folders_.end()) {
      const std::wstring name = relative.substr(start, end - start);
      CHeldFile folder;
      DWORD error = OpenEntry(*parent, name, kHeldFolderAccess, kHeldFolderShare, folder);
      if (error == 0 && folder.kind() == HeldKind::kMissing && create) {
        // Another thread of the extraction may make it between the look and the creation.
        if (!::CreateDirectoryW(EntryPath(*parent, name).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
          return Refuse(::GetLastError(), EntryPath(*parent, name));
        }
        // Opened anew whoever made it, so that what now has the name goes through the same checks
        // below.
        error = OpenEntry(*parent, name, kHeldFolderAccess, kHeldFolderShare, folder);
      }
      if (error != 0) return Refuse(error, EntryPath(*parent, name));
      if (folder.kind() == HeldKind::kMissing) {
        return Refuse(ERROR_PATH_NOT_FOUND, EntryPath(*parent, name));
      }
      if (folder.kind() != HeldKind::kFolder) {
        return Refuse(ERROR_DIRECTORY, EntryPath(*parent, name));
      }
      // Reached by folders alone, so the map holds nothing else. When a later component is
      // refused, those before it stay held.
      found = folders_.emplace(prefix, std::move(folder)).first;
    }
    parent = &found->second;
    start = end + 1;
  }
  out = parent;
  return 0;
}

DWORD CHeldTree::OpenWith(const std::wstring& relative, DWORD access, DWORD share, CHeldFile& out) {
  const CHeldFile* parent = nullptr;
  // Missing parents are not made here: an absent folder on the way is ERROR_PATH_NOT_FOUND, while
  // an absent last component is 0 with kMissing.
  if (const DWORD error = Folder(ParentOf(relative), false, parent)) return error;
  const DWORD error = OpenEntry(*parent, LeafOf(relative), access, share, out);
  return error != 0 ? Refuse(error, EntryPath(*parent, LeafOf(relative))) : 0;
}

DWORD CHeldTree::Open(const std::wstring& relative, CHeldFile& out) {
  return OpenWith(relative, kEntryAccess, kEntryShare, out);
}

DWORD CHeldTree::OpenToRead(const std::wstring& relative, CHeldFile& out) {
  return OpenWith(relative, GENERIC_READ, FILE_SHARE_READ, out);
}

DWORD CHeldTree::Look(const std::wstring& relative, HeldKind& kind) {
  CHeldFile entry;
  const DWORD error = OpenWith(relative, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kEntryShare, entry);
  kind = entry.kind();
  return error;
}

DWORD CHeldTree::MoveTo(const CHeldFile& entry, CHeldTree& to, const std::wstring& relative) {
  const CHeldFile* parent = nullptr;
  if (const DWORD error = to.Folder(ParentOf(relative), true, parent)) {
    // The walk ran in `to`, which noted the path; it is copied because the caller asks this tree
    // for refused().
    refused_ = to.refused_;
    return error;
  }
  return RenameHeld(entry, *parent, LeafOf(relative));
}

DWORD CHeldTree::Move(const std::wstring& relative, CHeldTree& to, const std::wstring& target) {
  // Our own hold would refuse the DELETE access that Open asks for, and the map would go on naming
  // a folder that has moved away.
  Release(relative);
  CHeldFile entry;
  if (const DWORD error = Open(relative, entry)) return error;
  if (entry.kind() == HeldKind::kMissing) return 0;
  return MoveTo(entry, to, target);
}

DWORD CHeldTree::List(const std::wstring& relative, std::vector<WIN32_FIND_DATAW>& entries) {
  const CHeldFile* folder = nullptr;
  if (const DWORD error = Folder(relative, false, folder)) return error;
  WIN32_FIND_DATAW found;
  UniqueFind find(::FindFirstFileExW(EntryPath(*folder, L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!find) return 0;
  do {
    if (!IsDots(found.cFileName)) entries.push_back(found);
  } while (::FindNextFileW(find.get(), &found));
  return 0;
}

void CHeldTree::Release(const std::wstring& relative) {
  if (relative.empty()) {
    // The root is not in the map and stays held.
    folders_.clear();
    return;
  }
  // Every name that begins with `relative` follows it in the map's order; of those, the ones
  // at or below it go.
  for (auto it = folders_.lower_bound(relative); it != folders_.end();) {
    const std::wstring& held = it->first;
    if (held.size() < relative.size() ||
        ::CompareStringOrdinal(held.c_str(), static_cast<int>(relative.size()), relative.c_str(),
                               static_cast<int>(relative.size()), TRUE) != CSTR_EQUAL) {
      // Names with the same beginning lie together, so the first that differs ends the search.
      break;
    }
    if (held.size() == relative.size() || held[relative.size()] == L'\\') {
      it = folders_.erase(it);
    } else {
      // A sibling can sort between a folder and its contents: releasing "data" meets "data",
      // "data.old" and "data\x" in that order, since '.' sorts before '\'. The sibling is stepped
      // over, as stopping there would leave "data\x" held.
      ++it;
    }
  }
}

DWORD CHeldTree::Remove(const std::wstring& relative, std::vector<std::wstring>* left) {
  Release(relative);
  // Judged on a handle that reads attributes alone: a folder another program lists at the
  // moment still has its contents removed.
  HeldKind kind = HeldKind::kMissing;
  if (const DWORD error = Look(relative, kind)) {
    // A missing folder on the way means the entry is gone as well, which is what was asked for.
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) return 0;
    if (left) left->push_back(refused_);
    return error;
  }
  return kind == HeldKind::kMissing ? 0 : RemoveEntry(relative, kind == HeldKind::kFolder, left);
}

DWORD CHeldTree::RemoveEntry(const std::wstring& relative, bool folder,
                             std::vector<std::wstring>* left) {
  DWORD first = 0;
  if (folder) {
    std::vector<WIN32_FIND_DATAW> found;
    if (const DWORD error = List(relative, found)) return error;
    for (const WIN32_FIND_DATAW& item : found) {
      const std::wstring child = JoinRelative(relative, item.cFileName);
      // A file as listed is opened once, to be judged and deleted; anything else is looked at
      // first.
      const bool plainFile =
          !(item.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
      const DWORD error = plainFile ? RemoveEntry(child, false, left) : Remove(child, left);
      // The first error is kept while the remaining entries are still tried.
      if (first == 0) first = error;
    }
    // The folder goes by a handle of its own, which its hold would refuse.
    Release(relative);
  }
  CHeldFile entry;
  DWORD error = Open(relative, entry);
  // Open's refusal path, used only if Open failed; otherwise the entry's own path replaces it
  // below.
  std::wstring path = refused_;
  if (error == 0) {
    // Already gone counts as removed, but an error from its contents is still returned.
    if (entry.kind() == HeldKind::kMissing) return first;
    path = PlainPath(entry.path());
    // A folder in a file's place since the listing is a folder all the same.
    if (!folder && entry.kind() == HeldKind::kFolder) {
      // This handle has DELETE access and would stop the hold that listing the folder takes.
      entry.Close();
      return Remove(relative, left);
    }
    error = DeleteHeld(entry);
  }
  // If "a\b" cannot be deleted and "a" then fails too, `left` gets "a\b" before "a", and the error
  // returned is the one from "a\b".
  if (error != 0 && left) left->push_back(path);
  return first != 0 ? first : error;
}
