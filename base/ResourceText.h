// The one way the program reads its string resources: every text the player sees (Texts.rc,
// linked into every program that links base) and the strings it is configured with.
#pragma once

#include <windows.h>

#include <string>

#include "resources/resource.h"

// String resource `id` (an IDS_ name) of `module` (null: this process's exe), whole; empty when
// the module holds no such string.
std::wstring ResourceText(UINT id, HMODULE module = nullptr);

// String resource `id` of this process's exe with its "%s" replaced by `filling`.
std::wstring ResourceText(UINT id, const std::wstring& filling);
