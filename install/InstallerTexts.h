// What the installer tells the player, in the one form the program writes its Chinese texts:
// wide literals of the characters themselves. The failure texts are printf formats, which the
// installer fills in its ANSI form.
#pragma once

// The package source is too short to be a path or an address; %s: the source.
constexpr wchar_t kTextBadPackageSource[] = L"资源路径有误 %s";
// The report of a finished installation.
constexpr wchar_t kTextInstalled[] = L"安装成功";
// The program carries no install resource; %d: the failure stage.
constexpr wchar_t kTextResourceMissing[] = L"安装失败,资源缺失! %d";
// The package could not be unpacked; %d: the extraction's result.
constexpr wchar_t kTextUnpackFailed[] = L"安装失败,资源释放失败! %d";
// The package could not be fetched whole; %s: the source.
constexpr wchar_t kTextFetchFailed[] = L"安装失败,无法获取到资源[%s]";
// Put before the product's name in the uninstall shortcut's name ("uninstall").
constexpr wchar_t kTextUninstallPrefix[] = L"卸载";
