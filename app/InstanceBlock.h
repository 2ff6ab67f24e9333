// The single-instance block: a 24-byte named section in the paging file whose first 12 bytes
// are the ProcessRecord of the running updater. Only the holder of the updaters' lock writes it
// (its process id and tick count once it holds the lock, its window once that exists); anyone
// can read it. Its section carries the lock's security, so that another program can only make
// the name first, never open an updater's block for writing: a block not made that way is
// neither written nor trusted.
#pragma once

#include <windows.h>

#include <string>

#include "app/InstanceLock.h"
#include "base/ProcessRecord.h"
#include "base/UniqueHandle.h"

struct InstanceBlock {
  InstanceBlock() = default;
  InstanceBlock(const InstanceBlock&) = delete;
  InstanceBlock& operator=(const InstanceBlock&) = delete;

  // Creates or opens the block named `name` with the lock's security and maps it. The view is
  // kept only for a block an updater made: committed read-write memory of at least the block's
  // size, in a section owned by the administrators or SYSTEM. For any other (a program made the
  // name first), or when the section cannot be made, `mapping` and `view` stay null, nothing is
  // read or written, and `refusal` says why: the run then publishes no window, and a later
  // start waits for the lock.
  void Open(const std::wstring& name);

  // Records this process as the running updater, without a window yet. Only for the lock's
  // holder: whatever the block said before is stale.
  void Claim();

  // True when the block names a running updater of this very program whose recorded window
  // exists and belongs to it: that window has been brought to the front, and this process must
  // end. False for anything else (no window yet, a window that has gone, a process that has
  // ended or runs another program): nothing has been done.
  [[nodiscard]] bool ActivateRunningInstance();

  // Stores the running updater's window in the block, when the block is mapped.
  void RecordWindow(HWND window);

  // Writes `refusal` to the run's log, when the block was refused.
  void LogRefusal() const;

  // Unmaps the view, closes the section and lets go of the lock, whichever of them exists.
  void Close();

  bool alreadyExisted = false;
  std::string refusal;
  UniqueKernelHandle mapping;
  UniqueViewOf<ProcessRecord> view;
  // The updaters' lock, held for the whole run by the running updater.
  InstanceLock lock;
};
