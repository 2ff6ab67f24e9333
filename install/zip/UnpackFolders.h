// The folders one unpacking writes in: its destination, held for the whole run, and every
// folder below it that the unpacking made itself, each made new by name in its held parent and
// held from its making to the end of the run, shared by the run's workers. A name below the
// destination that anything else holds (a link, a file, a folder this run did not make) is
// refused, never written into; so is a destination that is not the folder it was meant to be.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "base/UniqueHandle.h"

class CUnpackFolders {
 public:
  // `root`: the destination, held (base/HeldFile.h); `path`: how entries are told, the
  // destination with its closing separator.
  CUnpackFolders(UniqueFile root, const std::wstring& path);
  CUnpackFolders(const CUnpackFolders&) = delete;
  CUnpackFolders& operator=(const CUnpackFolders&) = delete;

  const std::wstring& path() const { return path_; }

  // The held folder `relative` ("" for the destination; plain components joined by '\'), made
  // with every missing folder on the way. 0 with `out` set; ERROR_ALREADY_EXISTS for a name on
  // the way that this run did not make, kErrorLinkInPath when that name is a link (`refused`
  // gets its path, as entries are told), or the Win32 error of the making. Any thread.
  [[nodiscard]] DWORD Folder(const std::wstring& relative, HANDLE& out, std::wstring& refused);

 private:
  struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  const UniqueFile root_;
  const std::wstring path_;
  std::mutex lock_;
  // Guarded by lock_; a folder's handle stays where it is until the run ends.
  std::map<std::wstring, UniqueFile, NameLess> made_;
};

// What Windows makes of an entry's name below the destination: its components, "." and empty
// ones left out, each without the trailing dots and blanks Windows drops, joined by '\'.
std::wstring PlainEntryName(const std::wstring& name);
