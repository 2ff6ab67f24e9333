// What the extractor knows of one ZIP entry before writing it, and how the entry's attribute
// and time fields become Win32 attributes and file times.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct ZipEntryInfo {
  int32_t index = 0;        // 0-based position in the central directory
  std::wstring name;        // decoded and made safe, at most 259 characters
  uint32_t attributes = 0;  // FILE_ATTRIBUTE_* bits; FILE_ATTRIBUTE_DIRECTORY = directory entry
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  FILETIME creationTime = {};  // UTC; all zero = leave the file's own time
  FILETIME accessTime = {};
  FILETIME writeTime = {};
};

// Win32 attributes from the high byte of the version-made-by field (the host) and the external
// attributes: MS-DOS, OS/2 HPFS, NTFS and VFAT hosts (0, 7, 11, 14) carry DOS bits in the low
// byte; every other host is read as a Unix mode in the high word (directory bit 30, read-only
// when the owner-write bit 23 is clear), always with the archive bit.
uint32_t EntryAttributes(uint32_t versionMadeBy, uint32_t externalAttributes);

// Whether an entry makes a folder: its attributes say so, or it holds nothing and its name
// ends in a separator, as jar writes its folders (external attributes 0 from a DOS host).
bool IsFolderEntry(uint32_t attributes, const std::wstring& name, uint64_t uncompressedSize);

// The DOS date (high word) and time (low word), read as local time, as a UTC FILETIME. A date
// or time that names no real moment gives an all-zero FILETIME.
FILETIME DosDateTimeToFileTime(uint32_t dosDateTime);

// Seconds since 1970-01-01 UTC as a FILETIME.
FILETIME UnixTimeToFileTime(int32_t seconds);

// Walks a local extra field for the first extended-timestamp ("UT") field and takes from it
// the write, access and creation times its flags announce, each only when its four bytes lie
// inside `extra`. Times it does not carry stay as they are.
void ApplyExtendedTimestamp(const unsigned char* extra, size_t size, ZipEntryInfo& info);
