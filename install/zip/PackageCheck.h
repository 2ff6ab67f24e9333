// Judges a package whole before anything of it is unpacked: its central directory is walked
// from the end record on its own, and every record must agree with the rest.
#pragma once

#include <cstdint>
#include <string>

#include "install/FailureCause.h"
#include "install/zip/ZipSource.h"

// What made a package fail its check.
enum class PackageFault : uint32_t {
  kNone = 0,
  kUnreadable,       // the source cannot be opened or read
  kNoEndRecord,      // no end of central directory record where one must be
  kBrokenDirectory,  // a central record is damaged or the records do not fill the directory
  kCountMismatch,    // the end record counts other than the records the directory holds
  kBadLocalHeader,   // a local header is missing or lies outside the data area
  kOverlap,          // two entries' data ranges overlap
  kMethod,           // a method other than stored or deflate (Deflate64, BZip2, ...)
  kEncrypted,
  kRefusedName,         // unsafe, or no name for a file
  kEndRecordsDisagree,  // the zip64 end record, its locator and the end record tell apart
  kDuplicateName,       // makes a file or folder an earlier entry makes, as Windows names it
  kReservedName,        // its first component is the reserved folder's
  kNameTooLong,         // too long for its destination
};

struct PackageVerdict {
  PackageFault fault = PackageFault::kNone;
  FailureCause cause = FailureCause::kNone;  // what the player is told of the fault
  int32_t entry = -1;     // central-directory index of the entry at fault, -1 for the whole
  std::string entryName;  // that entry's stored name, its bytes as they lie; empty for none
  uint32_t method = 0;    // the compression method of that entry, for kMethod
  uint64_t entries = 0;
  uint64_t unpackedBytes = 0;  // the sum of the uncompressed sizes

  bool whole() const { return fault == PackageFault::kNone; }
};

// Walks the package at `source`. `destination` is the folder it will be unpacked into (with its
// closing separator): a file entry's path there must stay below 260 characters. An entry whose
// first component names `reservedName` (case-insensitively, as Windows resolves it) is refused.
[[nodiscard]] PackageVerdict CheckPackage(const ZipSource& source, const std::wstring& destination,
                                          const std::wstring& reservedName);

// Whether the fault is a package made with what the updater does not read (a compression
// method other than stored and deflate, or encryption) rather than a damaged one.
bool IsUnsupported(PackageFault fault);

// The refusal in words for the log: the entry at fault by index and stored name (escaped), and
// the reason ("entry 4 \"a.txt\": method Deflate64 (9)"); the reason alone for the whole.
std::wstring RefusalInWords(const PackageVerdict& verdict);
