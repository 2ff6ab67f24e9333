#include "install/zip/PackageCheck.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "install/zip/Unzip.h"
#include "install/zip/ZipEntryInfo.h"
#include "install/zip/ZipEntryName.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint16_t kZip64Tag = 0x0001;
constexpr size_t kMaxEntryPath = MAX_PATH;

uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) {
  return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Reads exact byte ranges of the source through its callbacks.
class SourceReader {
 public:
  explicit SourceReader(const ZipSource& source) : io_(source.io()) {
    stream_ = io_.zopen64_file(io_.opaque, source.opaque(),
                               ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    if (stream_ != nullptr &&
        io_.zseek64_file(io_.opaque, stream_, 0, ZLIB_FILEFUNC_SEEK_END) == 0) {
      size_ = io_.ztell64_file(io_.opaque, stream_);
    }
  }
  ~SourceReader() {
    if (stream_ != nullptr) io_.zclose_file(io_.opaque, stream_);
  }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  bool open() const { return stream_ != nullptr; }
  uint64_t size() const { return size_; }

  [[nodiscard]] bool Read(uint64_t at, void* out, size_t count) {
    if (at > size_ || count > size_ - at) return false;
    return io_.zseek64_file(io_.opaque, stream_, at, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
           io_.zread_file(io_.opaque, stream_, out, static_cast<uLong>(count)) == count;
  }

 private:
  zlib_filefunc64_def io_;
  voidpf stream_ = nullptr;
  uint64_t size_ = 0;
};

struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;   // as recorded
  uint64_t shift = 0;    // bytes in front of the archive (a stub), added to every offset
  uint64_t dataEnd = 0;  // where the central directory begins in the source
};

struct DataRange {
  uint64_t start;  // the local header
  uint64_t compressedSize;
  int32_t entry;
};

// The last end record in the source, as minizip chooses it, with its zip64 form when the
// locator stands right before it.
bool FindDirectory(SourceReader& reader, Directory& directory) {
  const uint64_t size = reader.size();
  if (size < kEndSize) return false;
  const uint64_t window = std::min<uint64_t>(size, kEndSize + 0xFFFF);
  std::vector<unsigned char> tail(static_cast<size_t>(window));
  if (!reader.Read(size - window, tail.data(), tail.size())) return false;
  size_t at = tail.size() - kEndSize + 1;
  do {
    --at;
  } while (at > 0 && Le32(tail.data() + at) != kEndSignature);
  if (Le32(tail.data() + at) != kEndSignature) return false;
  const unsigned char* end = tail.data() + at;
  const uint64_t endPos = size - window + at;
  // One disk only, as minizip takes it.
  if (Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10)) return false;
  directory.entries = Le16(end + 10);
  directory.size = Le32(end + 12);
  directory.offset = Le32(end + 16);
  uint64_t recordsEnd = endPos;
  unsigned char locator[kZip64LocatorSize];
  if (endPos >= kZip64LocatorSize &&
      reader.Read(endPos - kZip64LocatorSize, locator, sizeof locator) &&
      Le32(locator) == kZip64LocatorSignature) {
    unsigned char record[kZip64EndSize];
    const uint64_t recordPos = Le64(locator + 8);
    if (!reader.Read(recordPos, record, sizeof record) || Le32(record) != kZip64EndSignature) {
      return false;
    }
    if (Le64(record + 24) != Le64(record + 32)) return false;
    directory.entries = Le64(record + 32);
    directory.size = Le64(record + 40);
    directory.offset = Le64(record + 48);
    recordsEnd = recordPos;
  }
  if (directory.offset > recordsEnd || directory.size > recordsEnd - directory.offset) return false;
  directory.shift = recordsEnd - directory.offset - directory.size;
  directory.dataEnd = directory.shift + directory.offset;
  return true;
}

// Replaces the fields the record marks as stored in its zip64 extra field, in their order.
bool ApplyZip64(const unsigned char* extra, size_t size, uint64_t& uncompressed,
                uint64_t& compressed, uint64_t& offset) {
  uint64_t* fields[] = {&uncompressed, &compressed, &offset};
  size_t pos = 0;
  while (size - pos >= 4) {
    const uint32_t tag = Le16(extra + pos);
    const size_t length = Le16(extra + pos + 2);
    if (length > size - pos - 4) return false;
    if (tag == kZip64Tag) {
      size_t at = pos + 4;
      for (uint64_t* field : fields) {
        if (*field != 0xFFFFFFFFu) continue;
        if (at + 8 > pos + 4 + length) return false;
        *field = Le64(extra + at);
        at += 8;
      }
      return true;
    }
    pos += 4 + length;
  }
  return uncompressed != 0xFFFFFFFFu && compressed != 0xFFFFFFFFu && offset != 0xFFFFFFFFu;
}

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the first component Windows resolves, past "." and empty ones and with trailing dots
// and spaces dropped, is `reserved`.
bool NamesReserved(const std::wstring& name, const std::wstring& reserved) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    std::wstring component = name.substr(start, end - start);
    if (!component.empty() && component != L".") {
      const size_t kept = component.find_last_not_of(L". ");
      component.resize(kept == std::wstring::npos ? 0 : kept + 1);
      return EqualsIgnoreCase(component, reserved);
    }
    start = end + 1;
  }
  return false;
}

PackageVerdict Fault(PackageFault fault, int32_t entry = -1) {
  PackageVerdict verdict;
  verdict.fault = fault;
  verdict.cause = FailureCause::kPackageDamaged;
  verdict.entry = entry;
  return verdict;
}

}  // namespace

PackageVerdict CheckPackage(const ZipSource& source, const std::wstring& destination,
                            const std::wstring& reservedName) {
  SourceReader reader(source);
  if (!reader.open()) return Fault(PackageFault::kUnreadable);
  Directory directory;
  if (!FindDirectory(reader, directory)) return Fault(PackageFault::kNoEndRecord);

  PackageVerdict verdict;
  std::vector<DataRange> ranges;
  std::unique_ptr<unsigned char[]> field(new unsigned char[3 * 0xFFFF]);
  uint64_t pos = directory.dataEnd;
  const uint64_t end = directory.dataEnd + directory.size;
  int32_t index = 0;
  for (; pos < end; ++index) {
    unsigned char record[kCentralSize];
    if (end - pos < kCentralSize || !reader.Read(pos, record, sizeof record) ||
        Le32(record) != kCentralSignature) {
      return Fault(PackageFault::kBrokenDirectory, index);
    }
    const size_t nameLength = Le16(record + 28);
    const size_t extraLength = Le16(record + 30);
    const size_t variable = nameLength + extraLength + Le16(record + 32);
    if (end - pos - kCentralSize < variable ||
        !reader.Read(pos + kCentralSize, field.get(), nameLength + extraLength)) {
      return Fault(PackageFault::kBrokenDirectory, index);
    }
    pos += kCentralSize + variable;

    const uint32_t flags = Le16(record + 8);
    const uint32_t method = Le16(record + 10);
    uint64_t compressed = Le32(record + 20);
    uint64_t uncompressed = Le32(record + 24);
    uint64_t offset = Le32(record + 42);
    const unsigned char* extra = field.get() + nameLength;
    if (!ApplyZip64(extra, extraLength, uncompressed, compressed, offset)) {
      return Fault(PackageFault::kBrokenDirectory, index);
    }
    if (flags & kFlagEncrypted) return Fault(PackageFault::kEncrypted, index);
    if (method != 0 && method != 8) return Fault(PackageFault::kMethod, index);

    StoredEntryName stored;
    stored.bytes = reinterpret_cast<const char*>(field.get());
    stored.length = nameLength;
    stored.flags = flags;
    stored.versionMadeBy = Le16(record + 4);
    stored.extra = extra;
    stored.extraSize = extraLength;
    const std::wstring name = StripEntryName(DecodeStoredEntryName(stored));
    const bool directoryEntry =
        (EntryAttributes(stored.versionMadeBy, Le32(record + 38)) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool noFileName =
        !directoryEntry && (name.empty() || name.back() == L'\\' || name.back() == L'/');
    const bool tooLong = !directoryEntry && destination.size() + name.size() >= kMaxEntryPath;
    if (noFileName || !IsSafeEntryName(name) || tooLong || NamesReserved(name, reservedName)) {
      return Fault(PackageFault::kRefusedName, index);
    }
    ranges.push_back({directory.shift + offset, compressed, index});
    verdict.unpackedBytes += uncompressed;
  }
  if (pos != end) return Fault(PackageFault::kBrokenDirectory, index);
  verdict.entries = ranges.size();
  if (verdict.entries != directory.entries)
    return Fault(PackageFault::kCountMismatch);

  // Each entry's local header and data must lie in the data area, after the end of the entry
  // before it: a range shared by two entries lets a small package unpack to any size.
  std::sort(ranges.begin(), ranges.end(),
            [](const DataRange& a, const DataRange& b) { return a.start < b.start; });
  uint64_t taken = 0;
  for (const DataRange& range : ranges) {
    unsigned char local[kLocalSize];
    if (range.start < taken) return Fault(PackageFault::kOverlap, range.entry);
    if (range.start > directory.dataEnd || directory.dataEnd - range.start < kLocalSize ||
        !reader.Read(range.start, local, sizeof local) || Le32(local) != kLocalSignature) {
      return Fault(PackageFault::kBadLocalHeader, range.entry);
    }
    const uint64_t dataStart = range.start + kLocalSize + Le16(local + 26) + Le16(local + 28);
    if (dataStart > directory.dataEnd || range.compressedSize > directory.dataEnd - dataStart) {
      return Fault(PackageFault::kBadLocalHeader, range.entry);
    }
    taken = dataStart + range.compressedSize;
  }
  return verdict;
}
