// The updater's first steps after its entry point: process error mode, the single-instance
// decision and the compatibility mark.
#pragma once

#include <windows.h>

#include "app/InstanceBlock.h"

// True when this process is the running updater (it holds the updaters' lock and has claimed the
// block) and goes on with its run. While another updater holds the lock, waits: for its window,
// which is brought to the front (false: this process must end), or for that updater to end
// (true). False as well, after a message that says the lock is taken, when the lock can be
// neither held nor waited for (another program squats its name, or it cannot be made). `block`
// stays open in both cases until the caller closes it.
[[nodiscard]] bool PrepareInstance(HINSTANCE instance, InstanceBlock& block);

// Marks the updater's own path in the Program Compatibility Assistant's list, so that it does
// not ask whether the program installed correctly. Does nothing where that list does not exist.
void MarkCompatibilityPersisted();
