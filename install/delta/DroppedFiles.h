// The files a new release no longer has: listed in the installed release's manifest, absent from
// the new one, and still as the installed release left them. Only those go with the swap; a
// player's file (settings, logs, saves), which no manifest lists, is never among them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/apply/HeldTree.h"
#include "install/delta/ReleaseManifest.h"

// The files `installed` lists that `next` does not, names compared as Windows compares them (a
// file renamed only in case is still there), in `installed`'s order; nothing in the reserved
// folder.
std::vector<ManifestFile> DroppedFromRelease(const ReleaseManifest& installed,
                                             const ReleaseManifest& next);

enum class DroppedState : uint8_t {
  kDrop,     // a file holding the size and SHA-256 the installed manifest lists
  kChanged,  // a file changed since it was installed: kept
  kGone,     // nothing at the name
  kFolder,   // a folder at the name: left alone
  kLink,     // a link at the name or on the way: never followed
  kUnread,   // a file that cannot be read now: kept
};

// Judges the dropped file `file` below `tree`'s root, by handle and with no link followed. With
// kDrop, `name` is its path as the directory spells it and `judged` the file, open for reading
// and shared for reading and deleting alone: while it is open no one writes it, and it can still
// move aside.
[[nodiscard]] DroppedState JudgeDroppedFile(CHeldTree& tree, const ManifestFile& file,
                                            std::wstring& name, CHeldFile& judged);

// The files of DroppedFromRelease that stand in `installDir` as installed, as the directory
// spells them: what the swap moves aside. `judged` gets each one open as JudgeDroppedFile leaves
// it, so that none can change between the judgement and the swap; let go once the swap is done.
// Every one kept (changed, unreadable, a folder or a link now) is logged, one line each.
std::vector<std::wstring> FilesToDrop(const std::wstring& installDir,
                                      const ReleaseManifest& installed, const ReleaseManifest& next,
                                      std::vector<CHeldFile>& judged);
