#include "base/Base64.h"

#include <cctype>

namespace {

// Fixed during static initialisation and read-only afterwards, so any thread may decode.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendGroup(const unsigned char (&values)[4], size_t bytes, std::string& out) {
  const char decoded[3] = {
      static_cast<char>((values[0] << 2) | (values[1] >> 4)),
      static_cast<char>(((values[1] & 0x0F) << 4) | (values[2] >> 2)),
      static_cast<char>(((values[2] & 0x03) << 6) | values[3]),
  };
  out.append(decoded, bytes);
}

}  // namespace

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned char group[4] = {};
  size_t filled = 0;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '=') break;
    // The C locale's isalnum: bytes from 0x80 up are not letters and end the text.
    if (byte >= 0x80 || (!std::isalnum(byte) && byte != '+' && byte != '/')) break;
    group[filled++] = static_cast<unsigned char>(kAlphabet.find(static_cast<char>(byte)));
    if (filled == 4) {
      AppendGroup(group, 3, out);
      filled = 0;
    }
  }
  if (filled > 0) {
    for (size_t i = filled; i < 4; ++i) group[i] = 0;
    AppendGroup(group, filled - 1, out);
  }
  return out;
}
