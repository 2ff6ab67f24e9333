// ZIP entry names: from the stored bytes to a relative path that stays below the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest stored name, in bytes, that is decoded; the rest is dropped.
constexpr size_t kMaxEntryNameBytes = 259;

// Decodes the first kMaxEntryNameBytes of a stored name, up to its first NUL: as UTF-8 when
// the entry carries the UTF-8 flag (general-purpose bit 11), in the ANSI code page otherwise.
std::wstring DecodeEntryName(const char* bytes, size_t length, bool utf8);

// An entry's name as its central record stores it.
struct StoredEntryName {
  const char* bytes = nullptr;  // the whole stored name
  size_t length = 0;
  uint32_t flags = 0;                    // general-purpose bits
  uint32_t versionMadeBy = 0;            // its high byte names the host
  const unsigned char* extra = nullptr;  // the central extra field
  size_t extraSize = 0;
};

// Decodes a stored name as its maker meant it: the Info-ZIP Unicode Path field (0x7075) when
// the CRC-32 it records matches the stored bytes; UTF-8 when the UTF-8 flag is set, or when a
// Unix host (3) stored bytes beyond ASCII that are valid UTF-8, as Info-ZIP's zip does; the
// ANSI code page otherwise. Each form keeps its first kMaxEntryNameBytes bytes.
std::wstring DecodeStoredEntryName(const StoredEntryName& stored);

// Drops, again and again until none applies, a leading drive prefix ("X:"), a leading '\' or
// '/', a leading "..\" or "../", and everything up to a "\..\", "\../", "/../" or "/..\".
std::wstring StripEntryName(std::wstring name);

// Whether a stripped name may be joined to the destination: it holds no ':' (no drive, no
// stream), no component made of dots and spaces alone other than "." (a way up once Windows
// drops trailing dots and spaces), and no component that Windows opens as a device (CON, NUL,
// COM1, LPT1, CONIN$, ... with or without an extension).
bool IsSafeEntryName(const std::wstring& name);

// The name Windows gives the file or folder an entry makes, for telling whether two entries
// make the same one: '/' read as '\\', empty and "." components left out, trailing dots and
// spaces taken off every component (more than Windows always takes, never less), in upper case
// by the invariant locale. Give it a stripped, safe name.
std::wstring EntryNameKey(const std::wstring& name);

// A stored name as the log shows it, in double quotes: UTF-8 characters as they are, '"' and
// '\\' after a '\\', and control characters and bytes that are not UTF-8 as \xNN, so that no
// name can break a line of the log or pass for another.
std::wstring EscapedEntryName(const std::string& stored);
