// The lenient base64 decoder of the launch parameter.
#include "base/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both texts are std::string because some rows hold NUL bytes, which would end a plain C string
// early.
struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Each character carries 6 bits and only whole bytes come out. "TWE" is 19, 22, 4, or 010011
// 010110 000100: that gives 0x4D 0x61 ("Ma") and the last 2 bits are dropped. A lone "T" has 6
// bits, too few for a byte. Rows with NUL bytes give an explicit length, such as 9 for 4 + 1 + 4
// characters; without the 48, the alphabet row's expected text would be empty, as it begins with
// NUL.
const DecodeCase kCases[] = {
    {"empty", "", ""},
    {"one whole group", "TWFu", "Man"},
    {"padding given", "TWE=", "Ma"},
    {"padding left out", "TWE", "Ma"},
    {"remainder 1 is dropped", "TWFuQ", "Man"},
    {"remainder 2 adds one byte", "TWFuTQ", "ManM"},
    {"remainder 3 adds two bytes", "TWFuTWE", "ManMa"},
    {"single character adds nothing", "T", ""},
    {"stops at the first =", "TQ==TWFu", "M"},
    {"stops at a blank", "TWFu TWFu", "Man"},
    {"stops at a line break", "TWFu\r\nTWFu", "Man"},
    {"stops at a tab", "TWFu\tTWFu", "Man"},
    {"URL-safe minus stops", "TWFu-_8A", "Man"},
    {"URL-safe underscore stops", "TWFu_8A", "Man"},
    {"starts with =", "=TWFu", ""},
    {"starts with a quotation mark", "\"TWFu\"", ""},
    {"byte from 0x80 up stops", "TWFu\xC3\xA9TWFu", "Man"},
    {"NUL byte stops", std::string("TWFu\0TWFu", 9), "Man"},
    {"plus and slash are values 62 and 63", "+/+/", "\xFB\xFF\xBF"},
    {"all-zero bits give NUL bytes", "AAAA", std::string(3, '\0')},
    {"every value of the alphabet",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
     std::string(
         "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71"
         "\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e"
         "\xbb\xf3\xdf\xbf",
         48)},
    {"bytes above 0x7F come out whole", "0J/RgNC40LLQtdGC",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
};

TEST(Base64Decode, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Compares lengths as well as bytes, and a failing row does not stop the rows after it.
    EXPECT_EQ(Base64Decode(c.input), c.expected);
  }
}

}  // namespace
