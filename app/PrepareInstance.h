// The updater's first steps after its entry point: process error mode, the single-instance
// decision and the compatibility mark.
#pragma once

#include <windows.h>

#include "app/InstanceBlock.h"

// True when this process is the running updater and goes on with its run; false when another
// updater owns the block (its window has been brought to the front) and this process must end.
// `block` stays open in both cases until the caller closes it.
[[nodiscard]] bool PrepareInstance(HINSTANCE instance, InstanceBlock& block);

// Marks the updater's own path in the Program Compatibility Assistant's list, so that it does
// not ask whether the program installed correctly. Does nothing where that list does not exist.
void MarkCompatibilityPersisted();
