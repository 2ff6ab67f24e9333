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

}  // namespace squat
