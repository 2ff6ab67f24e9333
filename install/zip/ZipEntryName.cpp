/*
 * Takes entry names from stored bytes to text, cuts off what leads out of the destination, judges
 * the rest and derives a comparison key and a log form. The order matters: a name is decoded,
 * stripped and then judged, because stripping leaves some forms, such as a closing "..", that only
 * IsSafeEntryName refuses. EscapedEntryName works on bytes instead, so it can show those that form
 * no valid text.
 */
#include "install/zip/ZipEntryName.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "base/LittleEndian.h"
#include "base/TextEncoding.h"
#include "base/WindowsName.h"
#include "zlib.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Also true for an empty component, so the caller tests for that first.
bool IsDotsAndSpaces(std::wstring_view component) {
  return component.find_first_not_of(L". ") == std::wstring_view::npos;
}

constexpr uint32_t kFlagUtf8Name = 0x0800;
constexpr uint32_t kHostUnix = 3;
constexpr uint32_t kUnicodePathTag = 0x7075;

bool IsValidUtf8(const char* bytes, size_t length) {
  // MultiByteToWideChar fails on a length of 0, so an empty name is accepted before the call.
  return length == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes,
                                            static_cast<int>(length), nullptr, 0) > 0;
}

bool HasNonAscii(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison without
    // the cast.
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return true;
  }
  return false;
}

// The UTF-8 name of a Unicode Path field that still belongs to the stored name: a zip tool that
// renamed the entry without knowing the field leaves a CRC-32 of the older name behind.
bool FindUnicodePath(const StoredEntryName& stored, const char*& name, size_t& length) {
  size_t pos = 0;
  while (stored.extraSize - pos >= 4) {
    const uint32_t tag = Le16(stored.extra + pos);
    const size_t size = Le16(stored.extra + pos + 2);
    const size_t data = pos + 4;
    // Keeps pos within the extra field, so the subtraction in the loop condition cannot wrap.
    if (size > stored.extraSize - data) return false;
    // A version byte of 1 and a four-byte CRC come before the name, so a size of 9 leaves 4 bytes
    // of name.
    if (tag == kUnicodePathTag && size >= 5 && stored.extra[data] == 1) {
      const uLong crc =
          crc32(0L, reinterpret_cast<const Bytef*>(stored.bytes), static_cast<uInt>(stored.length));
      // A stale field ends the search, and DecodeStoredEntryName goes on with the stored bytes.
      if (Le32(stored.extra + data + 1) != crc) return false;
      name = reinterpret_cast<const char*>(stored.extra + data + 5);
      length = size - 5;
      return true;
    }
    pos = data + size;
  }
  return false;
}

}  // namespace

std::wstring DecodeStoredEntryName(const StoredEntryName& stored) {
  const char* unicode = nullptr;
  size_t unicodeLength = 0;
  if (stored.extra != nullptr && FindUnicodePath(stored, unicode, unicodeLength)) {
    return DecodeEntryName(unicode, unicodeLength, true);
  }
  // The UTF-8 test looks only at the bytes that DecodeEntryName will keep, so what follows them
  // has no say.
  const size_t kept = std::min(stored.length, kMaxEntryNameBytes);
  const bool utf8 = (stored.flags & kFlagUtf8Name) != 0 ||
                    (((stored.versionMadeBy >> 8) & 0xFF) == kHostUnix &&
                     HasNonAscii(stored.bytes, kept) && IsValidUtf8(stored.bytes, kept));
  return DecodeEntryName(stored.bytes, stored.length, utf8);
}

std::wstring DecodeEntryName(const char* bytes, size_t length, bool utf8) {
  const std::string stored(bytes, std::min(length, kMaxEntryNameBytes));
  std::wstring name;
  const bool decoded = utf8 ? Utf8ToWide(stored, name) : AnsiToWide(stored, name);
  return decoded ? name : std::wstring();
}

// Starts over after each cut, because a cut can bare a new prefix: "a/../C:x" becomes "C:x" and
// then "x". Each further round has removed at least two characters or a separator, so the loop
// ends. A climb is not resolved but drops everything before it: "a/b/../c" gives "c", not "a/c".
std::wstring StripEntryName(std::wstring name) {
  static const wchar_t* const kClimbs[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
  for (;;) {
    if (name.size() >= 2 && name[1] == L':') {
      name.erase(0, 2);
      continue;
    }
    if (!name.empty() && IsSeparator(name[0])) {
      name.erase(0, 1);
      continue;
    }
    if (name.size() >= 3 && name[0] == L'.' && name[1] == L'.' && IsSeparator(name[2])) {
      name.erase(0, 3);
      continue;
    }
    bool cut = false;
    for (const wchar_t* climb : kClimbs) {
      const size_t at = name.find(climb);
      if (at != std::wstring::npos) {
        // Each pattern in kClimbs is four characters long; a new one of another length would need
        // its own count here.
        name.erase(0, at + 4);
        cut = true;
        break;
      }
    }
    if (!cut) return name;
  }
}

bool IsSafeEntryName(const std::wstring& name) {
  if (name.find(L':') != std::wstring::npos) return false;
  const std::wstring_view whole(name);
  size_t start = 0;
  while (start <= whole.size()) {
    size_t end = start;
    while (end < whole.size() && !IsSeparator(whole[end])) ++end;
    const std::wstring_view component = whole.substr(start, end - start);
    // Catches "a/..", which StripEntryName leaves because no separator follows the dots, and also
    // "..." or a lone blank.
    if (!component.empty() && component != L"." && IsDotsAndSpaces(component)) return false;
    if (!component.empty() && IsDeviceName(component)) return false;
    start = end + 1;
  }
  return true;
}

// For example, "Data/./Read.me. " gives "DATA\READ.ME": the "." loses its dot, comes out empty and
// is left out.
std::wstring EntryNameKey(const std::wstring& name) {
  std::wstring key;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::wstring_view component = std::wstring_view(name).substr(start, end - start);
    while (!component.empty() && (component.back() == L'.' || component.back() == L' ')) {
      component.remove_suffix(1);
    }
    if (!component.empty()) {
      if (!key.empty()) key += L'\\';
      key += component;
    }
    start = end + 1;
  }
  // user32's CharUpperBuffW would cost a few MB under Wine; kernel32 maps the same.
  if (!key.empty()) {
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.c_str(),
                    static_cast<int>(key.size()), &key[0], static_cast<int>(key.size()), nullptr,
                    nullptr, 0);
  }
  return key;
}

std::wstring EscapedEntryName(const std::string& stored) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t at = 0; at < stored.size();) {
    const unsigned char lead = static_cast<unsigned char>(stored[at]);
    // The lead byte tells how long a UTF-8 character claims to be; 0 marks a byte that cannot
    // start one.
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    // ASCII is left to the branches below, where quotes and backslashes are escaped. A sequence
    // that is invalid or cut off by the end falls through too, and its lead byte becomes \xNN.
    if (length > 1 && at + length <= stored.size() && IsValidUtf8(stored.data() + at, length)) {
      out.append(stored, at, length);
      at += length;
      continue;
    }
    if (lead == '"' || lead == '\\') {
      out += '\\';
      out += static_cast<char>(lead);
    } else if (lead >= 0x20 && lead < 0x7F) {
      out += static_cast<char>(lead);
    } else {
      out += "\\x";
      out += kHex[lead >> 4];
      out += kHex[lead & 0x0F];
    }
    // Moves on by a single byte, so after a bad lead the next byte is judged afresh: FF 41 comes
    // out as \xFFA.
    ++at;
  }
  out += '"';
  std::wstring text;
  return Utf8ToWide(out, text) ? text : std::wstring(L"\"?\"");
}
