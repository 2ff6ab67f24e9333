// Writes ZIP archives byte by byte for tests, so that every field can be set, including the
// ones a real zip tool would never get wrong: flags, method, host, attributes, times, extra
// fields, CRC, damaged data and a local header that disagrees with the central directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zipfixture {

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;

constexpr uint8_t kHostDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostNtfs = 11;

// How the entry's data is spoiled after it has been compressed.
enum class Damage {
  None,
  BadBlock,     // the first compressed byte announces a deflate block type that does not exist
  Truncated,    // only the first half of the compressed bytes is kept; the size of the
                // inflated data still says whole
  FlippedByte,  // one byte in the middle of the stored bytes changed (CRC no longer matches)
};

// The DOS date and time of an entry as the 32-bit field (date high, time low).
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

struct ZipEntryOptions {
  // 0 stored, 8 deflate; any other number is written as the method with the data stored.
  uint16_t method = kDeflate;
  uint8_t host = kHostDos;             // high byte of version made by
  uint32_t externalAttributes = 0x20;  // DOS archive bit
  uint32_t dosDateTime = DosDateTime(2021, 6, 15, 12, 30, 0);
  // A "UT" extended-timestamp field in the local header with the times given.
  std::optional<int32_t> utWrite, utAccess, utCreate;
  std::string localExtra;                    // raw bytes appended to the local extra field
  std::optional<uint16_t> localExtraLength;  // a recorded length that differs from the bytes
  bool utf8Name = false;                     // general-purpose flag bit 11
  bool encrypted = false;                    // flag bit 0 (the data itself is not encrypted)
  bool wrongCrc = false;                     // both headers record a CRC-32 that is off by one
  Damage damage = Damage::None;
  bool localHeaderMismatch = false;  // the local header records another CRC-32
  bool brokenCentralRecord = false;  // the central record's signature is spoiled
  std::string centralExtra;          // raw bytes of the central record's extra field
  // The central record points at the local header of this earlier entry (by index) instead of
  // its own, whose bytes are still written: two entries share one data range.
  std::optional<size_t> sharesDataOf;
};

class ZipBuilder {
 public:
  // `name` is stored as the bytes given (no conversion, no separator change).
  ZipBuilder& Add(const std::string& name, const std::string& data,
                  const ZipEntryOptions& options = {});
  // A directory entry: the name as given, stored, no data, the DOS directory bit (0x10) added
  // to the attributes.
  ZipBuilder& AddDirectory(const std::string& name, ZipEntryOptions options = {});

  // The whole archive: local headers and data, central directory, end record.
  std::string Bytes() const;
  // The end record counts this many entries instead of all of them.
  ZipBuilder& RecordEntries(uint16_t count) {
    recordedEntries_ = count;
    return *this;
  }
  // The end record's comment.
  ZipBuilder& Comment(const std::string& comment) {
    comment_ = comment;
    return *this;
  }
  // A zip64 end record and its locator right before the end record, as zip64 writers put them;
  // the end record's counts, size and offset are then the all-ones markers when `markers`, the
  // values themselves otherwise. RecordEntries changes the end record's counts only.
  ZipBuilder& Zip64EndRecords(bool markers) {
    zip64_ = markers ? Zip64::kMarkers : Zip64::kValues;
    return *this;
  }
  // Writes Bytes() to `path`, replacing the file. False when it cannot be written.
  bool WriteTo(const std::wstring& path) const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    ZipEntryOptions options;
  };
  enum class Zip64 { kNone, kValues, kMarkers };
  std::vector<Entry> entries_;
  std::optional<uint16_t> recordedEntries_;
  std::string comment_;
  Zip64 zip64_ = Zip64::kNone;
};

// One package read two ways: `shown` (a plain end record) behind `hidden` (a zip64 one), with
// a zip64 locator naming `hidden`'s directory in the comment of `shown`'s end record. A reader
// that takes the locator from anywhere in the last 64 KB, as minizip does, unpacks `hidden`.
std::string TwoDirectoryPackage(ZipBuilder shown, ZipBuilder hidden);

// Raw deflate (no zlib header) of `data`, as a ZIP entry stores it.
std::string Deflate(const std::string& data);

// `size` bytes of text that compress well / of pseudo-random bytes that do not.
std::string TextData(size_t size, uint32_t seed = 1);
std::string RandomData(size_t size, uint32_t seed = 1);

// Bytes of `data`'s length and CRC-32 that are not `data`: its first byte changed and four bytes
// in its middle set to make up for it, as a crafted file would stand in for a package's.
// `data` holds at least 8 bytes.
std::string CrcTwin(const std::string& data);

}  // namespace zipfixture
