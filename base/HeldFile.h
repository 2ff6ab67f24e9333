// Files and folders judged and acted on by open handle, never through a link. A folder is held
// open without FILE_SHARE_DELETE, so that neither it nor (on Windows) any folder above it can be
// renamed or replaced while it is held; what lies in it is opened by name one component at a
// time and judged on its handle: a reparse point (junction, symbolic link, mount point), or a
// name whose open ends anywhere but at the folder's own final path and that name (Wine follows
// host links even with FILE_FLAG_OPEN_REPARSE_POINT), is a link and is never used.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/UniqueHandle.h"

// ERROR_REPARSE_POINT_ENCOUNTERED: the error every refusal of a link carries.
constexpr DWORD kErrorLinkInPath = 4395;

enum class HeldKind : uint8_t { kMissing, kFile, kFolder, kLink };

// Where an object lies for good: no rename and no other path changes it.
struct FileIdentity {
  DWORD volume = 0;
  uint64_t id = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && id == other.id;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// One open file or folder with what its handle says of it. Empty (kind kMissing) when nothing
// was opened.
class CHeldFile {
 public:
  CHeldFile() = default;
  CHeldFile(CHeldFile&&) = default;
  CHeldFile& operator=(CHeldFile&&) = default;

  HANDLE handle() const { return handle_.get(); }
  HeldKind kind() const { return kind_; }
  // The final path, in the "\\?\X:\..." form GetFinalPathNameByHandleW gives.
  const std::wstring& path() const { return path_; }
  // Read by HoldFolder, or by ReadIdentity; empty otherwise.
  FileIdentity identity() const { return identity_; }
  DWORD linkCount() const { return links_; }
  void Close();
  // Hands the open handle to the caller, who then owns it; the object is left empty.
  HANDLE Release();
  // Reads the volume serial and file id of the open handle. 0 or the Win32 error.
  [[nodiscard]] DWORD ReadIdentity();

  // Opens `path` (any form CreateFileW takes) and reads what the handle says. `expected`, when
  // not empty, is the final path the open must end at; any other is a link.
  [[nodiscard]] DWORD Open(const std::wstring& path, DWORD access, DWORD share,
                           const std::wstring& expected);
  // Creates the file `path` anew (never over anything, a link included) and judges it as Open
  // does. A file made anywhere but at `expected` is deleted again; the answer is then
  // kErrorLinkInPath. 0 or the Win32 error.
  [[nodiscard]] DWORD Create(const std::wstring& path, DWORD access, DWORD share,
                             const std::wstring& expected);

 private:
  // Reads what the open handle says: kind, final path and links.
  DWORD Judge(const std::wstring& expected);

  UniqueFile handle_;
  HeldKind kind_ = HeldKind::kMissing;
  std::wstring path_;
  FileIdentity identity_;
  DWORD links_ = 0;
};

// The access and sharing a held folder is opened with: listed and traversed, never deleted or
// renamed by anyone while held. Its own removal opens it anew.
constexpr DWORD kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kHeldFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Holds the folder `path` names, wherever a link on its way leads (the start of every walk).
// 0, ERROR_DIRECTORY when it is a file, or the Win32 error of the open.
[[nodiscard]] DWORD HoldFolder(const std::wstring& path, CHeldFile& out);

// Opens the entry `name` (one component) of the held folder `folder` itself. 0 with kind
// kMissing when there is none; kErrorLinkInPath, with nothing open, for a link or for a name
// that exists but cannot be opened (a host link whose target is gone). Otherwise 0, or the Win32
// error of the open.
[[nodiscard]] DWORD OpenEntry(const CHeldFile& folder, const std::wstring& name, DWORD access,
                              DWORD share, CHeldFile& out);

// Holds the folder `name` (one component) of the held folder `parent`, making it when it is
// missing. 0; kErrorLinkInPath for a link, ERROR_DIRECTORY for a file, or the Win32 error.
[[nodiscard]] DWORD HoldSubfolder(const CHeldFile& parent, const std::wstring& name,
                                  CHeldFile& out);

// Opens the entry the full path `path` names, its folder held (where the path leads) for the
// open and its last component judged as OpenEntry judges it. 0, with kind kMissing when there is
// none; kErrorLinkInPath for a link; otherwise the Win32 error.
[[nodiscard]] DWORD OpenAt(const std::wstring& path, DWORD access, DWORD share, CHeldFile& out);

// `folder`'s final path with `name` below it, as CreateFileW and MoveFileExW take it.
std::wstring EntryPath(const CHeldFile& folder, const std::wstring& name);
// A final path as the player knows it: "X:\..." for "\\?\X:\...", "\\server\..." for
// "\\?\UNC\server\...".
std::wstring PlainPath(const std::wstring& finalPath);

// Renames the open `file` (opened with DELETE) to `name` in the held folder `folder`, by handle:
// what was judged is what moves, wherever its old path leads meanwhile. Never replaces. 0 or the
// Win32 error.
[[nodiscard]] DWORD RenameHeld(const CHeldFile& file, const CHeldFile& folder,
                               const std::wstring& name);

// Deletes the open `file` (opened with DELETE; a folder must be empty) by handle; it goes when
// its last handle closes, which this does. 0 or the Win32 error.
[[nodiscard]] DWORD DeleteHeld(CHeldFile& file);

// The same as RenameHeld, but replacing a file of that name: the name is what goes, never what
// a link in its place leads to.
[[nodiscard]] DWORD ReplaceHeld(const CHeldFile& file, const CHeldFile& folder,
                                const std::wstring& name);

// Creates the file `name` anew in the held folder `folder`, opened with `access` (DELETE
// always added) and `share`. ERROR_FILE_EXISTS when anything has that name, a link included;
// kErrorLinkInPath when the folder no longer lies where it was held; otherwise 0 or the Win32
// error.
[[nodiscard]] DWORD CreateEntry(const CHeldFile& folder, const std::wstring& name, DWORD access,
                                DWORD share, CHeldFile& out);

// Deletes the file `name` of the held folder `folder` by handle. 0 when it is gone or was never
// there; kErrorLinkInPath for a link (left where it is), ERROR_ACCESS_DENIED for a folder,
// otherwise the Win32 error.
[[nodiscard]] DWORD DeleteEntry(const CHeldFile& folder, const std::wstring& name);

// The whole of the file `name` of the held folder `folder`, at most `limit` bytes. 0;
// ERROR_FILE_NOT_FOUND when there is none, ERROR_FILE_TOO_LARGE, kErrorLinkInPath for a link,
// ERROR_ACCESS_DENIED for a folder, or the Win32 error of the read.
[[nodiscard]] DWORD ReadWholeEntry(const CHeldFile& folder, const std::wstring& name,
                                   uint64_t limit, std::string& bytes);

// Writes `bytes` as the file `name` of the held folder `folder`, whole or not at all: into a new
// file `partial` beside it, flushed, then renamed by handle over `name`. A link or a folder in
// the place of `name` or `partial` is left as it is and refused (kErrorLinkInPath,
// ERROR_ACCESS_DENIED); nothing is written through it. 0 or the Win32 error.
[[nodiscard]] DWORD WriteWholeEntry(const CHeldFile& folder, const std::wstring& name,
                                    const std::wstring& partial, const std::string& bytes);

// The final path of the open `handle`, in the form CHeldFile::path() gives; empty when it has
// none.
std::wstring FinalPathOf(HANDLE handle);
