/*
 * Turns the JSON manifest of a package into a checked ReleaseManifest and finds that manifest in
 * the zip. ReadPackageManifest looks at the first entry, unpacks it in memory and hands the text
 * to ParseReleaseManifest, then goes through the remaining entries for a second one. The parser
 * takes a manifest whole or not at all: one bad name, digest, size or version refuses it. Names
 * are turned to backslashes and compared without regard to case, so later steps can use them as
 * Windows paths. CompareReleaseVersions works on the number lists the parser fills.
 */
#include "install/delta/ReleaseManifest.h"

#include <windows.h>

#include <json/json.h>

#include <cstring>
#include <exception>
#include <memory>
#include <set>

#include "base/TextEncoding.h"
#include "install/zip/ZipEntryName.h"
#include "install/zip/ZipEntryWriter.h"
#include "unzip.h"

// The header's extern declaration gives this const array external linkage; without it the name
// would be local to this file.
const char kManifestEntryName[] = ".kvupdate-manifest.json";

namespace {

constexpr int kManifestFormat = 1;
constexpr size_t kMaxVersionNumbers = 4;
// Nine digits always fit a uint32_t: 999999999 is below 4294967295. A tenth digit is refused,
// leading zeros included.
constexpr size_t kMaxVersionDigits = 9;
// A manifest of a hundred thousand files stays far below this; anything larger is no manifest
// of ours and would only cost memory.
constexpr uint64_t kMaxManifestBytes = 64u << 20;
constexpr size_t kMaxNameBytes = 1024;

// Reads digits up to a dot or the end: "1.20" gives {1, 20}. An empty part, as in "", "1." or
// "1..2", fails on the digit count. The number of parts is tested at the end of the text, so
// "1.2.3.4.5" is read through and then refused. On false, `numbers` may hold the parts read so
// far.
bool ParseVersion(const std::string& text, std::vector<uint32_t>& numbers) {
  numbers.clear();
  size_t at = 0;
  while (true) {
    size_t digits = 0;
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
      if (++digits > kMaxVersionDigits) return false;
    }
    if (digits == 0) return false;
    numbers.push_back(value);
    if (at == text.size()) return numbers.size() <= kMaxVersionNumbers;
    if (text[at++] != '.') return false;
  }
}

// Upper-case digits are refused because digests are later compared as plain strings.
bool IsSha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A relative name as the package stores it: UTF-8, '/'-separated, that the extraction would
// place where it says (nothing to strip, nothing unsafe), with backslashes.
bool RelativeName(const Json::Value& value, std::wstring& out) {
  if (!value.isString() || value.asString().empty() || value.asString().size() > kMaxNameBytes) {
    return false;
  }
  std::wstring name;
  if (!Utf8ToWide(value.asString(), name)) return false;
  for (wchar_t& c : name) {
    if (c == L'/') c = L'\\';
  }
  // A name that stripping would change is refused, not corrected, since the manifest must name the
  // file where the extraction puts it. "bin/a.dll" becomes "bin\a.dll"; "bin/" is refused, so
  // folders are listed without a trailing separator.
  if (StripEntryName(name) != name || !IsSafeEntryName(name) || name.back() == L'\\') {
    return false;
  }
  out = name;
  return true;
}

bool ParseJson(const std::string& text, Json::Value& root) {
  try {
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    builder["allowComments"] = false;
    // With a repeated key one value would silently win over the other, so such a text is refused.
    builder["rejectDupKeys"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

// 1 when the current entry is named as the manifest, -1 when it is in another case (which
// Windows would take for the same name), 0 otherwise.
int ManifestNameMatch(unzFile zip) {
  const size_t length = sizeof(kManifestEntryName) - 1;
  char name[sizeof(kManifestEntryName) + 1] = {};
  unz_file_info64 info = {};
  // The length is compared as the zip states it, not as the buffer holds it: a longer name is cut
  // to fit the buffer and could otherwise match by its beginning.
  if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.size_filename != length || _strnicmp(name, kManifestEntryName, length) != 0) {
    return 0;
  }
  return std::strncmp(name, kManifestEntryName, length) == 0 ? 1 : -1;
}

bool ReadCurrentManifest(unzFile zip, ReleaseManifest& out) {
  unz_file_info64 info = {};
  // The stated size is tested before the text is allocated, and the limit also keeps it within the
  // int that unzReadCurrentFile returns.
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.uncompressed_size > kMaxManifestBytes || unzOpenCurrentFile(zip) != UNZ_OK) {
    return false;
  }
  std::string text(static_cast<size_t>(info.uncompressed_size), '\0');
  const int read =
      text.empty() ? 0 : unzReadCurrentFile(zip, &text[0], static_cast<unsigned>(text.size()));
  // Closing checks the CRC of what was read.
  const bool whole = read == static_cast<int>(text.size()) && unzCloseCurrentFile(zip) == UNZ_OK;
  return whole && ParseReleaseManifest(text, out);
}

// Windows resolves names without regard to case: two names that differ only in case are one.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

bool SameNameButCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Needs `manifest.files` filled already, as each patched name must be one of them.
bool ParseDelta(const Json::Value& delta, ReleaseManifest& manifest) {
  // isObject comes first because jsoncpp throws on a key lookup in a value of another type such as
  // a string, and nothing here catches it. A missing key reads as null, which the type tests
  // refuse.
  if (!delta.isObject() || !delta["base_version"].isString() || !delta["patched"].isArray()) {
    return false;
  }
  manifest.baseVersion = delta["base_version"].asString();
  if (!ParseVersion(manifest.baseVersion, manifest.baseVersionNumbers)) return false;
  std::set<std::wstring, NoCase> listed;
  for (const ManifestFile& file : manifest.files) listed.insert(file.name);
  for (const Json::Value& entry : delta["patched"]) {
    PatchedFile patched;
    // Erasing the name both proves that it is a listed file and uses it up, so a second patch for
    // the same file fails.
    if (!entry.isObject() || !RelativeName(entry["name"], patched.name) ||
        !RelativeName(entry["base"], patched.base) || !entry["base_sha256"].isString() ||
        !IsSha256(entry["base_sha256"].asString()) || listed.erase(patched.name) == 0 ||
        !SameNameButCase(patched.name, patched.base)) {
      return false;
    }
    patched.baseSha256 = entry["base_sha256"].asString();
    manifest.patched.push_back(std::move(patched));
  }
  return true;
}

}  // namespace

bool ParseReleaseManifest(const std::string& text, ReleaseManifest& out) {
  Json::Value root;
  if (!ParseJson(text, root) || !root.isObject()) return false;
  const Json::Value& format = root["format"];
  const Json::Value& product = root["product"];
  const Json::Value& version = root["version"];
  const Json::Value& files = root["files"];
  const Json::Value& folders = root["folders"];
  if (!format.isInt() || format.asInt() != kManifestFormat || !product.isString() ||
      !version.isString() || !files.isArray() || !folders.isArray()) {
    return false;
  }
  ReleaseManifest manifest;
  manifest.text = text;
  manifest.product = product.asString();
  manifest.version = version.asString();
  if (!ParseVersion(manifest.version, manifest.versionNumbers)) return false;
  // One set serves files and folders alike: a file "Data" and a folder "data" would claim the same
  // path, so the manifest is refused.
  std::set<std::wstring, NoCase> names;
  manifest.files.reserve(files.size());
  for (const Json::Value& file : files) {
    ManifestFile entry;
    // isUInt64 also refuses a negative or fractional size.
    if (!file.isObject() || !RelativeName(file["name"], entry.name) || !file["size"].isUInt64() ||
        !file["sha256"].isString() || !IsSha256(file["sha256"].asString())) {
      return false;
    }
    if (!names.insert(entry.name).second) return false;
    entry.size = file["size"].asUInt64();
    entry.sha256 = file["sha256"].asString();
    manifest.files.push_back(std::move(entry));
  }
  for (const Json::Value& folder : folders) {
    std::wstring name;
    if (!RelativeName(folder, name) || !names.insert(name).second) return false;
    manifest.folders.push_back(std::move(name));
  }
  // Asked with isMember because root["delta"] on a full package's manifest would give null, which
  // ParseDelta refuses.
  if (root.isMember("delta") && !ParseDelta(root["delta"], manifest)) return false;
  out = std::move(manifest);
  return true;
}

// Parts are compared as numbers, not as text: for 1.9 and 1.10 the second parts are 9 and 10, so
// the result is -1.
int CompareReleaseVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  const size_t count = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t left = i < a.size() ? a[i] : 0;
    const uint32_t right = i < b.size() ? b[i] : 0;
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

PackageManifest ReadPackageManifest(const ZipSource& source, ReleaseManifest& out) {
  zlib_filefunc64_def io = source.io();
  UniqueZip zip(unzOpen2_64(source.opaque(), &io));
  // A source that does not open as a zip, or has no entries, is reported as kAbsent too.
  if (!zip || unzGoToFirstFile(zip.get()) != UNZ_OK) return PackageManifest::kAbsent;
  const int first = ManifestNameMatch(zip.get());
  if (first < 0 || (first > 0 && !ReadCurrentManifest(zip.get(), out))) {
    return PackageManifest::kBroken;
  }
  // No later entry may stand in for the manifest.
  while (unzGoToNextFile(zip.get()) == UNZ_OK) {
    if (ManifestNameMatch(zip.get()) != 0) return PackageManifest::kBroken;
  }
  return first > 0 ? PackageManifest::kRead : PackageManifest::kAbsent;
}
