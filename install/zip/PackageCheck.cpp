#include "install/zip/PackageCheck.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/FormatString.h"
#include "base/LittleEndian.h"
#include "base/TextEncoding.h"
#include "install/zip/Unzip.h"
#include "install/zip/ZipEntryInfo.h"
#include "install/zip/ZipEntryName.h"
#include "install/zip/ZipEntryWriter.h"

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

struct DataRange {
  uint64_t start;  // the local header
  uint64_t compressedSize;
  int32_t entry;
};

struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;   // as recorded
  uint64_t shift = 0;    // bytes in front of the archive (a stub), added to every offset
  uint64_t dataEnd = 0;  // where the central directory begins in the source
};

// minizip looks for each end record's signature in the last 65535 bytes, from the back, and
// takes the first it meets; one at offset 0 counts as none. The position in the source, or 0.
uint64_t LastSignature(const std::vector<unsigned char>& tail, uint64_t tailStart,
                       uint32_t signature) {
  for (size_t at = tail.size() < 4 ? 0 : tail.size() - 3; at-- > 0;) {
    if (Le32(tail.data() + at) == signature) return tailStart + at;
  }
  return 0;
}

// The zip64 end record minizip takes: the one the last locator in the window names, when that
// locator names disk 0 of 1 and a zip64 end record's signature stands where it points. 0 for
// none, and minizip then reads the plain end record alone.
uint64_t Zip64RecordPos(SourceReader& reader, uint64_t locatorPos) {
  unsigned char locator[kZip64LocatorSize];
  unsigned char signature[4];
  if (locatorPos == 0 || !reader.Read(locatorPos, locator, sizeof locator) ||
      Le32(locator + 4) != 0 || Le32(locator + 16) != 1) {
    return 0;
  }
  const uint64_t recordPos = Le64(locator + 8);
  return reader.Read(recordPos, signature, sizeof signature) &&
                 Le32(signature) == kZip64EndSignature
             ? recordPos
             : 0;
}

// Whether a field of the plain end record says what its zip64 form says, or says only that the
// zip64 form holds it.
bool Agrees(uint64_t plain, uint64_t marker, uint64_t zip64) {
  return plain == zip64 || plain == marker;
}

// Finds the central directory exactly where minizip will find it, so that what is judged is
// what is unpacked. A zip64 reading is taken only when the zip64 end record, its locator and
// the plain end record follow each other and agree: minizip would honour a locator anywhere in
// the last 64 KB (in the end record's comment, say) and never look at the plain record, and a
// package could then show one directory here and unpack another.
PackageFault FindDirectory(SourceReader& reader, Directory& directory) {
  const uint64_t size = reader.size();
  const uint64_t window = std::min<uint64_t>(size, 0xFFFF);
  std::vector<unsigned char> tail(static_cast<size_t>(window));
  if (!reader.Read(size - window, tail.data(), tail.size())) return PackageFault::kUnreadable;
  const uint64_t endPos = LastSignature(tail, size - window, kEndSignature);
  const uint64_t locatorPos = LastSignature(tail, size - window, kZip64LocatorSignature);
  const uint64_t recordPos = Zip64RecordPos(reader, locatorPos);
  unsigned char end[kEndSize];
  const bool haveEnd = endPos != 0 && reader.Read(endPos, end, sizeof end);
  // Where the directory's records end: the zip64 end record, or the plain one without it.
  uint64_t recordsEnd = endPos;
  if (recordPos == 0) {
    // A locator right before the end record whose zip64 record is not where it points: the
    // counts and offsets the plain record leaves to it are missing.
    if (haveEnd && locatorPos != 0 && locatorPos + kZip64LocatorSize == endPos) {
      return PackageFault::kEndRecordsDisagree;
    }
    if (!haveEnd) return PackageFault::kNoEndRecord;
    // One disk only, as minizip takes it.
    if (Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10)) {
      return PackageFault::kNoEndRecord;
    }
    directory.entries = Le16(end + 10);
    directory.size = Le32(end + 12);
    directory.offset = Le32(end + 16);
  } else {
    unsigned char record[kZip64EndSize];
    if (!reader.Read(recordPos, record, sizeof record)) return PackageFault::kNoEndRecord;
    directory.entries = Le64(record + 32);
    directory.size = Le64(record + 40);
    directory.offset = Le64(record + 48);
    if (Le32(record + 16) != 0 || Le32(record + 20) != 0 ||
        Le64(record + 24) != directory.entries) {
      return PackageFault::kNoEndRecord;
    }
    if (!haveEnd || recordPos + 12 + Le64(record + 4) != locatorPos ||
        locatorPos + kZip64LocatorSize != endPos || !Agrees(Le16(end + 4), 0xFFFF, 0) ||
        !Agrees(Le16(end + 6), 0xFFFF, 0) || !Agrees(Le16(end + 8), 0xFFFF, directory.entries) ||
        !Agrees(Le16(end + 10), 0xFFFF, directory.entries) ||
        !Agrees(Le32(end + 12), 0xFFFFFFFF, directory.size) ||
        !Agrees(Le32(end + 16), 0xFFFFFFFF, directory.offset)) {
      return PackageFault::kEndRecordsDisagree;
    }
    recordsEnd = recordPos;
  }
  // What lies between the directory's recorded end and the record is a stub in front.
  if (directory.offset > recordsEnd || directory.size > recordsEnd - directory.offset) {
    return PackageFault::kNoEndRecord;
  }
  directory.shift = recordsEnd - directory.offset - directory.size;
  directory.dataEnd = directory.shift + directory.offset;
  return PackageFault::kNone;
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

// What the entries so far make, by a hash of each name key: a file, or a folder (named by an
// entry or lying on the way to one). Two entries that make one file, or a file where a folder
// must be, would leave only one of them behind: the last unpacked.
class MadeNames {
 public:
  // False when the entry's key clashes with what the entries before it make.
  bool Take(const std::wstring& key, bool folder) {
    for (size_t at = key.find(L'\\'); at != std::wstring::npos; at = key.find(L'\\', at + 1)) {
      if (!Mark(Hash(key, at), true)) return false;
    }
    return Mark(Hash(key, key.size()), folder);
  }

 private:
  static uint64_t Hash(const std::wstring& key, size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
      hash = (hash ^ static_cast<uint16_t>(key[i])) * 1099511628211ull;
    }
    return hash;
  }
  bool Mark(uint64_t hash, bool folder) {
    const auto [made, added] = made_.try_emplace(hash, folder);
    return added || (folder && made->second);
  }

  std::unordered_map<uint64_t, bool> made_;
};

PackageVerdict Fault(PackageFault fault, int32_t entry = -1, const StoredEntryName& stored = {}) {
  PackageVerdict verdict;
  verdict.fault = fault;
  // A package made with what the updater does not read is whole: it needs another making, not
  // another download.
  verdict.cause =
      IsUnsupported(fault) ? FailureCause::kPackageUnsupported : FailureCause::kPackageDamaged;
  verdict.entry = entry;
  if (stored.bytes != nullptr) verdict.entryName.assign(stored.bytes, stored.length);
  return verdict;
}

// The stored name of the central record at `index`, for naming an entry found at fault after
// the walk; empty when the record cannot be read again.
std::string StoredNameAt(SourceReader& reader, const Directory& directory, int32_t index) {
  uint64_t pos = directory.dataEnd;
  unsigned char record[kCentralSize];
  for (int32_t at = 0; reader.Read(pos, record, sizeof record); ++at) {
    const size_t nameLength = Le16(record + 28);
    if (at == index) {
      std::string name(nameLength, '\0');
      return reader.Read(pos + kCentralSize, &name[0], nameLength) ? name : std::string();
    }
    pos += kCentralSize + nameLength + Le16(record + 30) + Le16(record + 32);
  }
  return std::string();
}

// The methods a zip tool may have used instead of stored and deflate, by their numbers.
const char* MethodName(uint32_t method) {
  static const struct {
    uint32_t method;
    const char* name;
  } kNames[] = {{1, "Shrink"}, {6, "Implode"},    {9, "Deflate64"}, {12, "BZip2"},
                {14, "LZMA"},  {93, "Zstandard"}, {95, "XZ"},       {98, "PPMd"}};
  for (const auto& known : kNames) {
    if (known.method == method) return known.name;
  }
  return "unknown";
}

const char* FaultWords(PackageFault fault) {
  // In the order of the faults' values.
  static const char* const kWords[] = {
      "whole",
      "the package cannot be read",
      "no end record where the extractor looks for it",
      "damaged central directory",
      "the end record counts other than the central directory holds",
      "local header missing or outside the data",
      "overlapping data",
      "method",
      "encrypted",
      "unsafe name",
      "the zip64 end record, its locator and the end record disagree",
      "duplicate name",
      "the updater's own name",
      "name too long for the install directory",
  };
  static_assert(
      sizeof kWords / sizeof kWords[0] == static_cast<size_t>(PackageFault::kNameTooLong) + 1,
      "words for every fault");
  const size_t at = static_cast<size_t>(fault);
  return at < sizeof kWords / sizeof kWords[0] ? kWords[at] : "?";
}

}  // namespace

bool IsUnsupported(PackageFault fault) {
  return fault == PackageFault::kMethod || fault == PackageFault::kEncrypted;
}

std::wstring RefusalInWords(const PackageVerdict& verdict) {
  std::string words = FaultWords(verdict.fault);
  if (verdict.fault == PackageFault::kMethod) {
    words += FormatString(" %s (%u)", MethodName(verdict.method), verdict.method);
  }
  // The words are ASCII: their code page's reading is theirs.
  const std::wstring reason = AnsiToWideString(words);
  if (verdict.entry < 0) return reason;
  return L"entry " + std::to_wstring(verdict.entry) + L" " + EscapedEntryName(verdict.entryName) +
         L": " + reason;
}

PackageVerdict CheckPackage(const ZipSource& source, const std::wstring& destination,
                            const std::wstring& reservedName) {
  SourceReader reader(source);
  if (!reader.open()) return Fault(PackageFault::kUnreadable);
  Directory directory;
  const PackageFault endFault = FindDirectory(reader, directory);
  if (endFault != PackageFault::kNone) {
    // The one package minizip cannot open, an end record alone, the extractor takes as empty.
    return IsEmptyArchive(source.io(), source.opaque()) ? PackageVerdict{} : Fault(endFault);
  }

  PackageVerdict verdict;
  MadeNames made;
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
    StoredEntryName stored;
    stored.bytes = reinterpret_cast<const char*>(field.get());
    stored.length = nameLength;
    stored.flags = flags;
    stored.versionMadeBy = Le16(record + 4);
    stored.extra = extra;
    stored.extraSize = extraLength;
    if (flags & kFlagEncrypted) {
      return Fault(PackageFault::kEncrypted, index, stored);
    }
    if (method != 0 && method != 8) {
      PackageVerdict refused = Fault(PackageFault::kMethod, index, stored);
      refused.method = method;
      return refused;
    }
    const std::wstring name = StripEntryName(DecodeStoredEntryName(stored));
    const bool folder =
        IsFolderEntry(EntryAttributes(stored.versionMadeBy, Le32(record + 38)), name, uncompressed);
    const std::wstring key = EntryNameKey(name);
    // A file entry needs a name of its own: "." or "a/" would name the folder it lies in.
    const bool noFileName = !folder && (key.empty() || name.back() == L'\\' || name.back() == L'/');
    const bool tooLong = !folder && destination.size() + name.size() >= kMaxEntryPath;
    if (noFileName || !IsSafeEntryName(name)) {
      return Fault(PackageFault::kRefusedName, index, stored);
    }
    if (NamesReserved(name, reservedName)) {
      return Fault(PackageFault::kReservedName, index, stored);
    }
    if (tooLong) return Fault(PackageFault::kNameTooLong, index, stored);
    if (!made.Take(key, folder)) {
      return Fault(PackageFault::kDuplicateName, index, stored);
    }
    ranges.push_back({directory.shift + offset, compressed, index});
    verdict.unpackedBytes += uncompressed;
  }
  if (pos != end) return Fault(PackageFault::kBrokenDirectory, index);
  verdict.entries = ranges.size();
  if (verdict.entries != directory.entries) return Fault(PackageFault::kCountMismatch);

  // Each entry's local header and data must lie in the data area, after the end of the entry
  // before it: a range shared by two entries lets a small package unpack to any size.
  std::sort(ranges.begin(), ranges.end(),
            [](const DataRange& a, const DataRange& b) { return a.start < b.start; });
  uint64_t taken = 0;
  for (const DataRange& range : ranges) {
    unsigned char local[kLocalSize];
    PackageFault fault = PackageFault::kNone;
    uint64_t dataStart = 0;
    if (range.start < taken) {
      fault = PackageFault::kOverlap;
    } else if (range.start > directory.dataEnd || directory.dataEnd - range.start < kLocalSize ||
               !reader.Read(range.start, local, sizeof local) || Le32(local) != kLocalSignature) {
      fault = PackageFault::kBadLocalHeader;
    } else {
      dataStart = range.start + kLocalSize + Le16(local + 26) + Le16(local + 28);
      if (dataStart > directory.dataEnd || range.compressedSize > directory.dataEnd - dataStart) {
        fault = PackageFault::kBadLocalHeader;
      }
    }
    if (fault != PackageFault::kNone) {
      PackageVerdict refused = Fault(fault, range.entry);
      refused.entryName = StoredNameAt(reader, directory, range.entry);
      return refused;
    }
    taken = dataStart + range.compressedSize;
  }
  return verdict;
}
