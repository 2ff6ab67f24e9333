// Where the packages made by the real zip tools lie (tests/support/make_tool_packages.sh):
// bin/tool-packages/<name>.zip beside the tree <name>\ it was made from.
#pragma once

#include <string>

#include "tests/support/TestFiles.h"

namespace toolpackages {

inline std::wstring Folder() { return testfiles::BinDirectory() + L"\\tool-packages"; }
inline std::wstring Package(const std::wstring& name) { return Folder() + L"\\" + name + L".zip"; }
inline std::wstring Tree(const std::wstring& name) { return Folder() + L"\\" + name; }

}  // namespace toolpackages
