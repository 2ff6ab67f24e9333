// Starting the client after an update with the player's rights, not the updater's: the updater
// runs elevated, and a DLL planted beside the client in an install directory the player can
// write to would otherwise run elevated after every update. The rights are those of the
// player's shell, the process behind GetShellWindow().
#pragma once

#include <windows.h>

#include <string>

// The ways the finishing button can start the client.
enum class ClientStartWay {
  kShellToken,    // with a primary token duplicated from the shell's
  kUpdaterToken,  // as the updater: there is no shell window to take the player's rights from
  kNotStarted,    // a shell exists but its rights cannot be taken: starting elevated instead
                  // would hand the updater's rights to whatever the client loads
};

// The way that fits what was found: a shell window, and whether its token could be taken.
ClientStartWay ChooseClientStart(bool shellWindow, bool shellToken);

// Starts `program` with `parameters`, in its own folder, with the rights of the process behind
// `shellWindow` (the program passes GetShellWindow()); without a shell window as the updater,
// through the shell's open verb. Writes the way and its outcome to the run's log. True when the
// client started.
bool StartClientAsPlayer(const std::wstring& program, const std::wstring& parameters,
                         HWND shellWindow);
