// The release manifest: what a package installs, named by the package's own first entry, and
// kept in the reserved folder for the version that is installed. It lets the updater check
// every unpacked file and refuse an older release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/zip/ZipSource.h"

// The name of the package's first entry; no other entry may carry it.
extern const char kManifestEntryName[];

struct ManifestFile {
  std::wstring name;  // relative, with backslashes
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// A file a delta carries as a zstd patch against a file of the release it applies to.
struct PatchedFile {
  std::wstring name;  // as in the manifest's files
  std::wstring base;  // the base release's file, which differs from `name` at most in case
  std::string baseSha256;
};

struct ReleaseManifest {
  std::string text;  // the manifest as written, kept byte for byte once installed
  std::string product;
  std::string version;  // dotted numbers, as written
  std::vector<uint32_t> versionNumbers;
  std::vector<ManifestFile> files;
  std::vector<std::wstring> folders;  // relative, with backslashes
  // A delta's: the release it applies to (empty for a full package) and its patched files.
  std::string baseVersion;
  std::vector<uint32_t> baseVersionNumbers;
  std::vector<PatchedFile> patched;
};

// False, leaving `out` unspecified, unless `text` is a manifest of the one known format: a
// product, a version of one to four dotted numbers, files with safe relative UTF-8 names,
// sizes and digests, folders, and for a delta the base release and the patched files (each one
// of the files, against a base file of the same name but for case).
[[nodiscard]] bool ParseReleaseManifest(const std::string& text, ReleaseManifest& out);

// Negative, zero or positive as release `a` is older than, the same as or newer than `b`;
// missing trailing numbers count as zeros (1.2 is 1.2.0).
int CompareReleaseVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

enum class PackageManifest : uint32_t {
  kAbsent,  // the package names no manifest (made by another tool)
  kRead,
  kBroken,  // a manifest that cannot be read, or one that is not the first entry alone
};

// The manifest the package at `source` carries as its first entry.
[[nodiscard]] PackageManifest ReadPackageManifest(const ZipSource& source, ReleaseManifest& out);
