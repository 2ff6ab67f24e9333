// The install directory pinned for one update: opened once as a held folder (so that neither it
// nor, on Windows, any folder above it can be renamed or replaced while the update runs), its
// identity recorded, and compared again at the points where the update starts to write.
#pragma once

#include <windows.h>

#include <string>

#include "base/HeldFile.h"

class CInstallDirPin {
 public:
  // Pins `installDir`, wherever a link on its way leads, and logs where it finally lies; notes
  // whether it holds the client's program `clientExe` or the reserved folder `reserved`. 0 or
  // the Win32 error of holding it.
  [[nodiscard]] DWORD Pin(const std::wstring& installDir, const std::wstring& clientExe,
                          const std::wstring& reserved);
  bool pinned() const { return held_.kind() == HeldKind::kFolder; }
  // The pinned directory's held folder, its final path among what it says.
  const CHeldFile& held() const { return held_; }
  // True when `installDir` still names the pinned directory and it still holds the client's
  // program, or the reserved folder `reserved`, when it held either at the pin. Logs the comparison
  // as made `when` ("before staging", ...); `path` gets what the failure names.
  [[nodiscard]] bool StillSame(const wchar_t* when, const std::wstring& reserved,
                               std::wstring& path) const;

 private:
  std::wstring dir_;
  std::wstring clientExe_;
  CHeldFile held_;
  bool owned_ = false;  // the client's program or the reserved folder was there at the pin
};
