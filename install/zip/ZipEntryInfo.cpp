/*
 * Converts the raw attribute and time fields of a ZIP entry to Win32 form. The host byte decides
 * which part of the external attributes counts. DOS times pass through the machine's time zone,
 * while Unix times need only arithmetic. ApplyExtendedTimestamp overwrites just the times it
 * finds, so whatever the caller put in the info before serves as the fallback.
 */
#include "install/zip/ZipEntryInfo.h"

#include "base/LittleEndian.h"

namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr uint16_t kExtendedTimestampTag = 0x5455;  // "UT", little-endian

FILETIME TicksToFileTime(int64_t ticks) {
  ULARGE_INTEGER value;
  value.QuadPart = static_cast<uint64_t>(ticks);
  return FILETIME{value.LowPart, value.HighPart};
}

bool IsDosHost(uint32_t host) { return host == 0 || host == 7 || host == 11 || host == 14; }

}  // namespace

uint32_t EntryAttributes(uint32_t versionMadeBy, uint32_t externalAttributes) {
  const uint32_t host = (versionMadeBy >> 8) & 0xFF;
  // The Unix reading comes first and DOS hosts replace it below. Mode 040755 gives 0x41ED0000:
  // bits 30 and 23 are set, so a writable directory.
  bool directory = (externalAttributes & 0x40000000) != 0;
  bool readOnly = (externalAttributes & 0x00800000) == 0;
  bool archive = true;
  bool hidden = false;
  bool system = false;
  if (IsDosHost(host)) {
    readOnly = (externalAttributes & 0x01) != 0;
    hidden = (externalAttributes & 0x02) != 0;
    system = (externalAttributes & 0x04) != 0;
    directory = (externalAttributes & 0x10) != 0;
    archive = (externalAttributes & 0x20) != 0;
  }
  return (readOnly ? FILE_ATTRIBUTE_READONLY : 0) | (hidden ? FILE_ATTRIBUTE_HIDDEN : 0) |
         (system ? FILE_ATTRIBUTE_SYSTEM : 0) | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0) |
         (archive ? FILE_ATTRIBUTE_ARCHIVE : 0);
}

bool IsFolderEntry(uint32_t attributes, const std::wstring& name, uint64_t uncompressedSize) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  return uncompressedSize == 0 && !name.empty() && (name.back() == L'/' || name.back() == L'\\');
}

FILETIME DosDateTimeToFileTime(uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16;
  const uint32_t time = dosDateTime & 0xFFFF;
  SYSTEMTIME local = {};
  // For example, 0x5A216C2F splits into 0x5A21 and 0x6C2F, which give 2025-01-01 and 13:33:30.
  local.wYear = static_cast<WORD>(1980 + (date >> 9));
  local.wMonth = static_cast<WORD>((date >> 5) & 0x0F);
  local.wDay = static_cast<WORD>(date & 0x1F);
  local.wHour = static_cast<WORD>(time >> 11);
  local.wMinute = static_cast<WORD>((time >> 5) & 0x3F);
  local.wSecond = static_cast<WORD>(2 * (time & 0x1F));
  FILETIME localTime;
  FILETIME utc;
  // A zero month or day, or a stored second count of 30 or 31 (60 or 62 here), fails the first
  // conversion.
  if (!SystemTimeToFileTime(&local, &localTime) || !LocalFileTimeToFileTime(&localTime, &utc)) {
    return FILETIME{0, 0};
  }
  return utc;
}

FILETIME UnixTimeToFileTime(int32_t seconds) {
  // Widened before multiplying, since the ticks overflow 32 bits. Negative seconds give times
  // before 1970.
  return TicksToFileTime(static_cast<int64_t>(seconds) * 10000000 + kUnixEpochTicks);
}

void ApplyExtendedTimestamp(const unsigned char* extra, size_t size, ZipEntryInfo& info) {
  size_t pos = 0;
  // Five bytes are the tag, the size and the flags. pos stays at or below size, so the subtraction
  // cannot wrap.
  while (size - pos >= 5) {
    const uint32_t tag = Le16(extra + pos);
    const uint32_t dataSize = Le16(extra + pos + 2);
    if (tag != kExtendedTimestampTag) {
      pos += 4 + dataSize;
      if (pos > size) return;
      continue;
    }
    const unsigned flags = extra[pos + 4];
    size_t at = pos + 5;
    // In the order of the flag bits. The times are packed: flags 5 puts the write time at pos + 5
    // and the creation time at pos + 9.
    FILETIME* targets[] = {&info.writeTime, &info.accessTime, &info.creationTime};
    for (unsigned bit = 0; bit < 3; ++bit) {
      if ((flags & (1u << bit)) == 0) continue;
      // A time announced by the flags but cut off by the end of the field is left alone.
      if (size - at < 4) break;
      *targets[bit] = UnixTimeToFileTime(static_cast<int32_t>(Le32(extra + at)));
      at += 4;
    }
    return;
  }
}
