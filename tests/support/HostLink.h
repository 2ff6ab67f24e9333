// Links as a standard user plants them, made on the host side: Wine 8's CreateSymbolicLinkW does
// nothing, and a host symbolic link is what Wine shows as a reparse point (a junction or
// symbolic link to a folder; a link to a file lists as a file).
#pragma once

#include <string>

namespace testfiles {

// Makes `link` (a Windows path in the prefix) a host symbolic link to `target`, which need not
// exist. True when the link is there afterwards.
[[nodiscard]] bool MakeHostLink(const std::wstring& link, const std::wstring& target);
// Removes the host link `link` itself, never what it leads to.
void RemoveHostLink(const std::wstring& link);
// Removes the folder `folder` with everything below it on the host side, links themselves
// included (Wine lists neither a link whose target is gone nor a link to a file as a link).
void RemoveHostTree(const std::wstring& folder);

}  // namespace testfiles
