// The updaters' lock: a named mutex in the Global namespace whose access list lets only
// administrators and SYSTEM at it. Whoever holds it is the one running updater; it is let go
// when the run is over, and by the process's end at the latest. The single-instance block is
// read and written only after it has been tried.
#pragma once

#include <windows.h>

#include <string>

#include "base/UniqueHandle.h"

class InstanceLock {
 public:
  enum class State {
    kHeld,      // this process holds the lock: it is the running updater
    kBusy,      // another updater holds it
    kSquatted,  // the name is taken by an object that is not ours: nobody can hold the lock
    kNone,      // the lock could not be made at all
  };

  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { Release(); }

  // The mutex's name for the product key `productKey` (string resource 101).
  static std::wstring NameFor(const std::wstring& productKey);

  // Creates or opens the mutex and tries to take it at once. A mutex of that name that is not
  // owned by the administrators or SYSTEM (a program without administrator rights made it
  // first), that does not let this process at it, or an object of another kind under the name,
  // is squatted.
  [[nodiscard]] State Take(const std::wstring& name);
  // After kBusy: waits up to `ms` for the holder to let go (or to end). True once held.
  [[nodiscard]] bool Wait(DWORD ms);
  // Lets go of a lock this process holds, and closes it.
  void Release();

  bool held() const { return held_; }

 private:
  UniqueKernelHandle mutex_;
  bool held_ = false;
};
