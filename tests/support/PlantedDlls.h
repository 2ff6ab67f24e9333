// System DLLs planted beside a program: the marker DLL (test_marker_dll.dll) copied under each
// name the updater loads on demand, and Wine told to prefer those copies, as Windows prefers a
// program's folder for any DLL that is not a Known DLL (Wine prefers its own builtins otherwise).
#pragma once

#include <string>
#include <vector>

namespace planted {

// Copies the marker into `folder` under every name of kPlantedNames and sets native-then-builtin
// for those names in the prefix's defaults of the program file name `program`. The key is left
// in place: tests running side by side set the same value, and a program that loads those DLLs
// from the system folder alone gets Wine's builtins from there as before. False on any failure.
[[nodiscard]] bool PlantSystemDlls(const std::wstring& folder, const std::wstring& program);

// The names planted whose marker left its file in `folder`: the ones the program loaded.
std::vector<std::wstring> LoadedPlantedDlls(const std::wstring& folder);

}  // namespace planted
