// What the instance probe and the tests that start it agree on.
#pragma once

// String resource 101 of LongKeyProbe.exe: 70 characters, of which the block name may use 63.
#define LONG_PRODUCT_KEY L"KivaroLongProductKey-0123456789-abcdefghijklmnopqrstuvwxyz-0123456789Z"

#ifndef RC_INVOKED
#include <windows.h>

// Sent to the probe's window: answers with the number of WM_PAINT messages it has handled.
constexpr UINT kProbeQueryPaints = WM_APP + 1;
constexpr wchar_t kProbeWindowClass[] = L"KivaroInstanceProbe";
#endif
