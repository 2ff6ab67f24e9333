// What a full installation writes into the system for the client: its entry in the list of
// installed programs with the uninstall shortcut, and its start-up entry. Strings are narrow,
// in the ANSI code page, as the installer keeps them.
#pragma once

#include <string>

// Writes the uninstall key (DisplayName, UninstallString, DisplayIcon, Publisher,
// DisplayVersion) and the "卸载<productName>" shortcut in the Programs subfolder of the product.
// Nothing is checked: a value or the shortcut that fails does not stop the others.
void WriteUninstallEntry(const std::string& productName, const std::string& companyName,
                         const std::string& fileVersion, const std::string& installDir,
                         const std::string& clientExeName);

// Writes `exePath` under the Run key as `valueName`, so the client starts at log-on.
void SetAutoRun(const std::string& exePath, const std::string& valueName);

// The command line a shell-started entry stores for `path`: quoted when it holds a blank, so
// that Windows cannot take a shorter prefix of it ("C:\Program") for the program.
std::wstring CommandLineForPath(const std::wstring& path);
