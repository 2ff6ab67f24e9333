// printf-style formatting into a narrow string. Starts with a buffer of twice the format's
// length and formats once more when the output needs more. A formatter error (never caused by
// the program's own "%s"/"%d" calls) gives an empty string.
#pragma once

#include <string>

std::string FormatString(std::string format, ...);
