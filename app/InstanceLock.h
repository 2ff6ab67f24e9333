// The updaters' lock: a named mutex in the Global namespace whose access list lets only
// administrators and SYSTEM at it. Whoever holds it is the one running updater; it is let go
// when the run is over, and by the process's end at the latest. The single-instance block is
// read and written only after it has been tried.
#pragma once

#include <windows.h>

#include <string>

#include "base/UniqueHandle.h"

// The security of the updaters' own named objects, the lock and the single-instance block:
// owned by the administrators, full access for them and SYSTEM, for nobody else.
class LockSecurity {
 public:
  LockSecurity();

  // Null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  UniqueLocal descriptor_;
  SECURITY_ATTRIBUTES attributes_ = {};
};

// True when `object` is owned by the administrators or SYSTEM, as every updater's objects are:
// nobody else can make an object owned by either of them.
[[nodiscard]] bool OwnedByAdministrators(HANDLE object);

class InstanceLock {
 public:
  enum class State {
    kHeld,      // this process holds the lock: it is the running updater
    kBusy,      // another updater holds it
    kSquatted,  // the name is taken by an object that is not ours: nobody can hold the lock
    kNone,      // the lock could not be made or waited for: no start may go on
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
  // WaitForSingleObject's answer; held_ says whether this process holds the lock now.
  DWORD WaitFor(DWORD ms);

  UniqueKernelHandle mutex_;
  bool held_ = false;
};
