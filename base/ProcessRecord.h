// The record by which a running program announces one of its processes in a named
// shared-memory block: the updater's own single-instance block begins with one, and the
// client's and the daemon's blocks hold one or more. 12 bytes, little-endian, shared across
// processes, so its layout must never change.
#pragma once

#include <cstdint>

struct ProcessRecord {
  uint32_t processId;  // 0 marks an empty record
  uint32_t tickCount;  // GetTickCount() when the process registered
  uint32_t window;     // the process's main window handle, 32 bits wide
};
static_assert(sizeof(ProcessRecord) == 12, "the record is 12 bytes in every block");
