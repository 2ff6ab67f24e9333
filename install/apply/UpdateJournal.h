// The plan of a swap, written to disk before the first file moves, so that a run that ends in
// the middle of it can be undone by the next one.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/HeldFile.h"

// One move of the swap, by path relative to the install directory.
enum class SwapKind : wchar_t {
  kReplace = L'R',  // the installed file goes aside into the backups, the staged one in its place
  kAdd = L'A',      // a staged file the install directory does not have yet
  kAddTree = L'T',  // a staged directory the install directory does not have yet, moved whole
  kDrop = L'D',     // an installed file the new version no longer has goes aside, nothing in
                    // its place
};

struct SwapStep {
  SwapKind kind;
  std::wstring path;
  bool operator==(const SwapStep& other) const { return kind == other.kind && path == other.path; }
};

struct SwapPlan {
  std::wstring backupName;  // the backup folder's name inside the reserved folder
  std::vector<SwapStep> steps;
};

// The journal's bytes: UTF-8 lines, a header, the backup folder, one line per step, and a last
// line with the number of steps, so that a journal cut short is never taken for a plan.
std::string SerializeJournal(const SwapPlan& plan);
// False for anything but a whole journal of this program's form.
[[nodiscard]] bool ParseJournal(const std::string& bytes, SwapPlan& plan);

// Writes the journal as the file `name` of the held folder `folder`: into "<name>.tmp" beside
// it, flushed to disk, then renamed over `name` by handle, so that the journal either exists
// whole or not at all. A link in either place is refused, never written through. 0 or the Win32
// error of the call that failed.
[[nodiscard]] DWORD WriteJournal(const CHeldFile& folder, const std::wstring& name,
                                 const SwapPlan& plan);

enum class JournalState { kAbsent, kRead, kDamaged };
// Reads the journal `name` of the held folder `folder` by handle; a link in its place, never
// read, is kDamaged.
[[nodiscard]] JournalState ReadJournal(const CHeldFile& folder, const std::wstring& name,
                                       SwapPlan& plan);
