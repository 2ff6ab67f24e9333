// The single-instance block: a 24-byte named section in the paging file whose first 12 bytes
// are the ProcessRecord of the running updater. Several updater processes share it without a
// lock; the creator writes its process id and tick count at once and its window once it exists.
#pragma once

#include <windows.h>

#include <string>

#include "base/ProcessRecord.h"
#include "base/UniqueHandle.h"

struct InstanceBlock {
  InstanceBlock() = default;
  InstanceBlock(const InstanceBlock&) = delete;
  InstanceBlock& operator=(const InstanceBlock&) = delete;

  // Creates or opens the block named `name`. A process that creates it records itself in it.
  // When the section cannot be made, `mapping` stays null and the updater runs unprotected.
  void Open(const std::wstring& name);

  // True when another updater owns the block and this process must end: its window has been
  // brought to the front, or it started within the last 3 ms and will show its own window.
  // False when this process goes on as the updater; a block naming an earlier updater whose
  // window never came has that process ended first, but only when it runs this very program.
  [[nodiscard]] bool ActivateRunningInstance();

  // Stores the running updater's window in the block, when the block is mapped.
  void RecordWindow(HWND window);

  // Unmaps the view and closes the section, whichever of them exists.
  void Close();

  bool alreadyExisted = false;
  UniqueKernelHandle mapping;
  UniqueViewOf<ProcessRecord> view;
};
