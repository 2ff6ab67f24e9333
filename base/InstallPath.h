// The only directory an update may write to: the client's own, named by the launch parameter
// "path". The updater runs elevated, so a path it is handed must not make it write wherever
// its caller pleases.
#pragma once

#include <string>

// True when `path` is a fully qualified local path: a drive letter, a colon, a backslash and at
// least one component, one closing backslash allowed. Refused: the "\\?\" and "\\.\" forms, UNC,
// relative and drive-relative forms, forward slashes, empty components, "." and ".." and any
// component Windows would shorten (closing dots or blanks), characters no name may hold, device
// names (CON, NUL, COM1, ...), and paths of MAX_PATH characters or more.
[[nodiscard]] bool IsFullyQualifiedLocalPath(const std::wstring& path);

// True when `path` is fully qualified, lies on a drive of this machine and the directory already
// holds the client's program `clientExe` as a file, or, when `reservedFolder` is not
// empty, that folder of an interrupted update, so that its recovery can still run.
[[nodiscard]] bool HoldsClient(const std::wstring& path, const std::wstring& clientExe,
                               const std::wstring& reservedFolder);
