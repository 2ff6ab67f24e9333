// Decodes standard base64 (RFC 4648 alphabet) leniently: the closing "=" is optional, decoding
// stops at the first "=" or the first byte outside the alphabet, and a last group of k
// characters adds k - 1 bytes. Never fails; the result may hold any byte, NUL included.
#pragma once

#include <string>

std::string Base64Decode(const std::string& text);
