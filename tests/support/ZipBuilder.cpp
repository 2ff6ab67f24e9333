/*
 * Assembles zip archives in memory, sound ones as well as ones with chosen defects, and makes the
 * data to fill them. Add() only queues an entry; Bytes() then writes local headers and data in one
 * pass while it collects the central directory in a second string, and appends that, the optional
 * zip64 records and the end record. It changes nothing in the builder, so it can be called again.
 * TwoDirectoryPackage() joins two such results, and the data functions give the same bytes for the
 * same arguments.
 */
#include "tests/support/ZipBuilder.h"

#include <windows.h>

#include <zlib.h>

#include "base/UniqueHandle.h"

namespace zipfixture {
namespace {

void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, as zip is little-endian: 0x04034b50 comes out as 50 4B 03 04.
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// One flag bit tells which times are present, and they follow in the fixed order write, access,
// create. Write and create together give flags 5 and 9 data bytes, 13 with the header.
std::string ExtendedTimestamp(const ZipEntryOptions& o) {
  if (!o.utWrite && !o.utAccess && !o.utCreate) return std::string();
  std::string data(
      1, static_cast<char>((o.utWrite ? 1 : 0) | (o.utAccess ? 2 : 0) | (o.utCreate ? 4 : 0)));
  for (const auto& t : {o.utWrite, o.utAccess, o.utCreate}) {
    if (t) Put32(data, static_cast<uint32_t>(*t));
  }
  std::string field = "UT";
  Put16(field, static_cast<uint32_t>(data.size()));
  return field + data;
}

// What an entry looks like on disk once compressed and spoiled as asked.
struct Stored {
  std::string bytes;
  // The checksum and the uncompressed size describe the data before any damage, so a reader can
  // notice the difference.
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
};

Stored Store(const std::string& data, const ZipEntryOptions& o) {
  Stored s;
  s.crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  // One changed bit is enough for a mismatch while the data itself stays intact.
  if (o.wrongCrc) s.crc ^= 1;
  s.bytes = o.method == kDeflate ? Deflate(data) : data;
  s.compressedSize = static_cast<uint32_t>(s.bytes.size());
  s.uncompressedSize = static_cast<uint32_t>(data.size());
  switch (o.damage) {
    case Damage::None:
      break;
    case Damage::BadBlock:
      // In a deflate stream the low three bits of 0xFF announce a final block of the reserved type
      // 3, so decoding fails at once.
      if (!s.bytes.empty()) s.bytes[0] = static_cast<char>(0xFF);
      break;
    case Damage::Truncated:
      s.bytes.resize(s.bytes.size() / 2);
      // The recorded size follows the cut, so the headers still agree with the bytes and only the
      // stream ends early.
      s.compressedSize = static_cast<uint32_t>(s.bytes.size());
      break;
    case Damage::FlippedByte:
      if (!s.bytes.empty()) s.bytes[s.bytes.size() / 2] ^= 0x55;
      break;
  }
  return s;
}

}  // namespace

// Seconds are kept in steps of two and years count from 1980, so earlier years do not fit.
// 2024-03-05 12:30:41 gives date 0x5865 and time 0x63D4, together 0x586563D4; Put32() then writes
// the time first, as the format wants.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = ((year - 1980) << 9) | (month << 5) | day;
  const uint32_t time = (hour << 11) | (minute << 5) | (second / 2);
  return (date << 16) | time;
}

ZipBuilder& ZipBuilder::Add(const std::string& name, const std::string& data,
                            const ZipEntryOptions& options) {
  entries_.push_back(Entry{name, data, options});
  return *this;
}

// The options are a copy, so forcing them leaves the caller's alone. The name is used as given:
// the closing '/' that marks a folder has to be in it.
ZipBuilder& ZipBuilder::AddDirectory(const std::string& name, ZipEntryOptions options) {
  options.method = kStored;
  options.externalAttributes |= 0x10;
  return Add(name, std::string(), options);
}

std::string ZipBuilder::Bytes() const {
  std::string out;
  std::string central;
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries_) {
    const ZipEntryOptions& o = e.options;
    const Stored s = Store(e.data, o);
    // The encryption flag is only a claim; the bytes are not encrypted.
    const uint32_t flags = (o.encrypted ? 0x0001 : 0) | (o.utf8Name ? 0x0800 : 0);
    const std::string extra = ExtendedTimestamp(o) + o.localExtra;
    offsets.push_back(static_cast<uint32_t>(out.size()));
    // The entry's own offset is already in the list, so an entry can refer to itself or an earlier
    // one; at() throws for a later one. Its own header and data are written all the same, but the
    // directory points to the other's.
    const uint32_t offset = o.sharesDataOf ? offsets.at(*o.sharesDataOf) : offsets.back();

    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, o.method);
    Put32(out, o.dosDateTime);
    // Only the local copy is inverted; the central directory keeps the value from Store().
    Put32(out, o.localHeaderMismatch ? ~s.crc : s.crc);
    Put32(out, s.compressedSize);
    Put32(out, s.uncompressedSize);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    // A given length replaces the true one, but the extra bytes are still written whole, so a
    // reader that trusts it looks for the data in the wrong place.
    Put16(out, o.localExtraLength ? *o.localExtraLength : static_cast<uint32_t>(extra.size()));
    out += e.name;
    out += extra;
    out += s.bytes;

    Put32(central, o.brokenCentralRecord ? 0x02014b51 : 0x02014b50);
    // The high byte names the host system, which tells a reader how to take the external
    // attributes.
    Put16(central, (static_cast<uint32_t>(o.host) << 8) | 20);
    Put16(central, 20);
    Put16(central, flags);
    Put16(central, o.method);
    Put32(central, o.dosDateTime);
    Put32(central, s.crc);
    Put32(central, s.compressedSize);
    Put32(central, s.uncompressedSize);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(o.centralExtra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk number
    Put16(central, 0);  // internal attributes
    Put32(central, o.externalAttributes);
    Put32(central, offset);
    central += e.name;
    central += o.centralExtra;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  const bool markers = zip64_ == Zip64::kMarkers;
  if (zip64_ != Zip64::kNone) {
    const uint32_t recordPos = static_cast<uint32_t>(out.size());
    Put32(out, 0x06064b50);
    // The record is 56 bytes; its signature (4) and this size field (8) do not count.
    Put32(out, 44);  // the record's size after this field, low and high word
    Put32(out, 0);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);  // this disk
    Put32(out, 0);  // the directory's disk
    // The entry count appears twice, for this disk and in total, each as 8 bytes with a zero high
    // word.
    for (int i = 0; i < 2; ++i) {
      Put32(out, static_cast<uint32_t>(entries_.size()));
      Put32(out, 0);
    }
    for (const uint32_t value : {static_cast<uint32_t>(central.size()), centralOffset}) {
      Put32(out, value);
      Put32(out, 0);
    }
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put32(out, recordPos);
    Put32(out, 0);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, markers ? 0xFFFF : 0);
  Put16(out, markers ? 0xFFFF : 0);
  // A count set by the caller wins even over the marker; the zip64 record above still holds the
  // real one.
  const uint32_t recorded = recordedEntries_ ? *recordedEntries_
                            : markers        ? 0xFFFF
                                             : static_cast<uint32_t>(entries_.size());
  Put16(out, recorded);
  Put16(out, recorded);
  Put32(out, markers ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  Put32(out, markers ? 0xFFFFFFFF : centralOffset);
  Put16(out, static_cast<uint32_t>(comment_.size()));
  out += comment_;
  return out;
}

// The archive is built before the file is opened. An existing file is replaced, and a short write
// counts as failure.
bool ZipBuilder::WriteTo(const std::wstring& path) const {
  const std::string bytes = Bytes();
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
         written == bytes.size();
}

std::string TwoDirectoryPackage(ZipBuilder shown, ZipBuilder hidden) {
  // Both builders are copies, so the caller's stay unchanged. The cut below takes 22 bytes for the
  // end record and 20 for the locator, which holds only if `hidden` has no archive comment.
  std::string front = hidden.Zip64EndRecords(true).Bytes();
  // The zip64 end record stays; its locator and the plain end record go.
  front.resize(front.size() - 22 - 20);
  std::string locator;
  Put32(locator, 0x07064b50);
  Put32(locator, 0);
  // The front part now ends with the 56-byte zip64 record, so this is where it starts: 244 for a
  // front of 300 bytes.
  Put32(locator, static_cast<uint32_t>(front.size() - 56));
  Put32(locator, 0);
  Put32(locator, 1);
  // As the archive comment, the locator becomes the last 20 bytes of the file, behind the end
  // record of `shown`. The offsets in `shown` still count from its own start, not from the start
  // of the joined file.
  return front + shown.Comment(locator).Bytes();
}

std::string Deflate(const std::string& data) {
  z_stream z = {};
  // Negative window bits give a raw deflate stream without the zlib header and checksum, as zip
  // entries need.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::string();
  }
  // With room for the worst case, a single Z_FINISH call completes the stream; the resize then
  // trims it to what was written.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string TextData(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"update ",
                                       "package ",
                                       "client ",
                                       "daemon ",
                                       "version ",
                                       "install ",
                                       "\xe7\x9b\x92\xe5\xad\x90 ",
                                       "game\r\n"};
  std::string out;
  out.reserve(size + 16);
  uint32_t state = seed;
  while (out.size() < size) {
    state = state * 1103515245 + 12345;
    // The higher bits choose the word, because the low bits of such a generator repeat after a few
    // steps. The last word may overshoot, so the text is cut to size, possibly inside a character.
    out += kWords[(state >> 16) % 8];
  }
  out.resize(size);
  return out;
}

std::string RandomData(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The + 1 keeps seed 0 from giving state 0, which the shifts would never leave.
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return out;
}

// Returns different data of the same length and CRC-32: one bit of the first byte is flipped, then
// four bytes from the middle on are adjusted to make up for it. The input needs at least 7 bytes,
// or those four would run past its end.
std::string CrcTwin(const std::string& data) {
  auto crcOf = [](const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  };
  std::string twin = data;
  twin[0] = static_cast<char>(twin[0] ^ 0x01);
  // For data of one length the CRC is affine in the bits: what each of the 32 bits of the window
  // changes, combined by elimination over GF(2), gives the bits that restore the CRC.
  const size_t window = data.size() / 2;
  const uint32_t base = crcOf(twin);
  // By pivot, the highest bit: the vector and which window bits make it.
  uint32_t vectors[32] = {};
  uint32_t combos[32] = {};
  // Clears the vector from its highest bit down with the stored ones and records in `combo` which
  // window bits were used. Returns the first bit no stored vector covers, or -1 when nothing is
  // left.
  auto reduce = [&](uint32_t& vector, uint32_t& combo) {
    for (int pivot = 31; pivot >= 0; --pivot) {
      if (!(vector & (1u << pivot))) continue;
      if (vectors[pivot] == 0) return pivot;
      vector ^= vectors[pivot];
      combo ^= combos[pivot];
    }
    return -1;
  };
  for (int bit = 0; bit < 32; ++bit) {
    std::string flipped = twin;
    flipped[window + bit / 8] = static_cast<char>(flipped[window + bit / 8] ^ (1 << (bit % 8)));
    // XOR with the base leaves just the change this one bit causes, whatever the other bytes are.
    uint32_t vector = crcOf(flipped) ^ base;
    uint32_t combo = 1u << bit;
    const int pivot = reduce(vector, combo);
    if (pivot >= 0) {
      vectors[pivot] = vector;
      combos[pivot] = combo;
    }
  }
  uint32_t missing = crcOf(data) ^ base;
  uint32_t flips = 0;
  // Any 32 adjacent bits can produce every CRC-32 change, so this reduces to zero and `flips` ends
  // as the bits to turn. Bit 10, for instance, is bit 2 of the window's second byte.
  reduce(missing, flips);
  for (int bit = 0; bit < 32; ++bit) {
    if (flips & (1u << bit)) {
      twin[window + bit / 8] = static_cast<char>(twin[window + bit / 8] ^ (1 << (bit % 8)));
    }
  }
  return twin;
}

}  // namespace zipfixture
