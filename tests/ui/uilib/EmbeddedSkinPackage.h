// The skin package embedded in the toolkit's test programs (the same resource object as the
// updater's).
#pragma once

#include <windows.h>

#include <string>

namespace uitest {

// The bytes of the "ZIPRES" resource `id` of the running program; empty when it has none.
inline std::string EmbeddedSkinPackage(WORD id = 102) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(self, MAKEINTRESOURCEW(id), L"ZIPRES");
  if (info == nullptr) return std::string();
  const void* data = LockResource(LoadResource(self, info));
  return std::string(static_cast<const char*>(data), SizeofResource(self, info));
}

}  // namespace uitest
