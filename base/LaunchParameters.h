// The updater's one command-line argument: the base64 text of a JSON object, encoded in the
// machine's ANSI code page, naming the package to install and the client's directory.
#pragma once

#include <string>

// The decoded launch parameter. Texts are in the ANSI code page.
struct LaunchParameters {
  std::string url;   // where the install package comes from
  std::string path;  // the client's install directory, which the package is unpacked into
  // SHA-256 digest the downloaded package must have, as 64 lower-case hexadecimal digits;
  // empty when the caller sent none.
  std::string sha256;
  // The delta from the installed release, tried before the package at `url`, and its SHA-256
  // (64 lower-case hexadecimal digits); both empty when the caller sent none.
  std::string deltaUrl;
  std::string deltaSha256;
};

// True when the command-line tail holds string members "url" and "path" (and, if present, a
// well-formed "sha256", and a "delta" object of a string "url" and a well-formed "sha256");
// `out` is then filled, and left untouched otherwise. A text that is not
// JSON once decoded is written to the debugger output.
[[nodiscard]] bool DecodeLaunchParameter(const wchar_t* commandLine, LaunchParameters& out);
