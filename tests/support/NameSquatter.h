// Another program of the session taking the name of the updaters' lock first, in each way a
// program without administrator rights can take a name in the Global namespace.
#pragma once

#include <windows.h>

#include <string>

namespace squat {

struct Kind {
  const char* name;
  // SDDL of the squatter's mutex; empty: the default access list; null: an event instead.
  const wchar_t* security;
};

constexpr Kind kKinds[] = {
    {"mutex with the default access list", L""},
    {"mutex that shuts everyone else out", L"D:P(A;;0x00100000;;;WD)"},
    {"an event under the name", nullptr},
};

// Takes `name` the way `kind` says; null when the name could not be taken.
HANDLE Take(const std::wstring& name, const Kind& kind);

// The security an updater gives its lock and its single-instance block.
constexpr wchar_t kUpdaterSecurity[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";

// Makes (or opens) the paging-file section `name` of `bytes` bytes with the SDDL `security`
// (empty: the default access list, owned by its maker) and `protection` (PAGE_READWRITE,
// PAGE_READONLY, with SEC_RESERVE or not). Null when it could not be made.
HANDLE MakeSection(const std::wstring& name, const wchar_t* security, DWORD protection,
                   DWORD bytes);

}  // namespace squat
