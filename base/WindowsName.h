// How Windows reads a name: the rules the install path and the package's entry names share.
#pragma once

#include <string_view>

// True when Windows opens `component` as a device in whichever directory it is given: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, and COM or LPT followed by one digit (the superscripts one, two and
// three included), in any case, with or without an extension, spaces before the dot ignored.
[[nodiscard]] bool IsDeviceName(std::wstring_view component);
