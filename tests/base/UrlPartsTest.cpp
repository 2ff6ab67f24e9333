// The one reading of a URL that decides what of it may be shown.
#include "base/UrlParts.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: a URL, the parts it must split into, and the text that may be shown for
// it. Both expectations are written out by hand, so a wrong split cannot hide behind a shown text
// derived from it.
struct SplitCase {
  const char* name;
  const wchar_t* url;
  UrlParts parts;
  const wchar_t* shown;
};

// The parts in the order of the struct: scheme, user, host, path, query, fragment, and whether
// a query and a fragment were there.
const SplitCase kSplitCases[] = {
    {"plain",
     L"https://cdn.example/Kivaro-1.1.zip",
     {L"https", L"", L"cdn.example", L"/Kivaro-1.1.zip", L"", L"", false, false},
     L"https://cdn.example/Kivaro-1.1.zip"},
    {"port, user and password",
     L"http://user:pw@host:8080/p.zip",
     {L"http", L"user:pw", L"host:8080", L"/p.zip", L"", L"", false, false},
     L"http://host:8080/p.zip"},
    {"password holding @",
     L"http://u:p@ss@host/p",
     {L"http", L"u:p@ss", L"host", L"/p", L"", L"", false, false},
     L"http://host/p"},
    {"@ in the path is no user",
     L"http://host/a@b.zip",
     {L"http", L"", L"host", L"/a@b.zip", L"", L"", false, false},
     L"http://host/a@b.zip"},
    {"@ in the query is no user",
     L"http://host?mail=a@b",
     {L"http", L"", L"host", L"", L"mail=a@b", L"", true, false},
     L"http://host?(hidden)"},
    {"signed link",
     L"https://h/p.zip?Expires=1&Signature=abc",
     {L"https", L"", L"h", L"/p.zip", L"Expires=1&Signature=abc", L"", true, false},
     L"https://h/p.zip?(hidden)"},
    {"query and fragment",
     L"http://h/p?q=1#frag",
     {L"http", L"", L"h", L"/p", L"q=1", L"frag", true, true},
     L"http://h/p?(hidden)"},
    {"fragment alone",
     L"http://h/p#token",
     {L"http", L"", L"h", L"/p", L"", L"token", false, true},
     L"http://h/p?(hidden)"},
    {"empty query",
     L"http://h/p?",
     {L"http", L"", L"h", L"/p", L"", L"", true, false},
     L"http://h/p?(hidden)"},
    {"backslash ends the host",
     L"http://u:pw@h\\p?x",
     {L"http", L"u:pw", L"h", L"\\p", L"x", L"", true, false},
     L"http://h\\p?(hidden)"},
    {"apostrophe and blank in the path",
     L"http://h/it's a.zip?token=S",
     {L"http", L"", L"h", L"/it's a.zip", L"token=S", L"", true, false},
     L"http://h/it's a.zip?(hidden)"},
    {"no scheme",
     L"h/p?token=S",
     {L"", L"", L"", L"h/p", L"token=S", L"", true, false},
     L"h/p?(hidden)"},
    {"not a scheme",
     L"1x://u:p@h/p",
     {L"", L"", L"", L"1x://u:p@h/p", L"", L"", false, false},
     L"1x://u:p@h/p"},
};

TEST(SplitUrl, Table) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    const UrlParts parts = SplitUrl(c.url);
    // Without a valid scheme the text before any query or fragment is all path: "h/p?token=S"
    // gives an empty host and the path "h/p".
    EXPECT_EQ(parts.scheme, c.parts.scheme);
    EXPECT_EQ(parts.userInfo, c.parts.userInfo);
    // The host keeps its port, and the last @ before the path ends the user part: "u:p@ss@host"
    // splits into "u:p@ss" and "host".
    EXPECT_EQ(parts.host, c.parts.host);
    // The path keeps the separator it starts with, a backslash as well as a slash.
    EXPECT_EQ(parts.path, c.parts.path);
    EXPECT_EQ(parts.query, c.parts.query);
    EXPECT_EQ(parts.fragment, c.parts.fragment);
    EXPECT_EQ(parts.hasQuery, c.parts.hasQuery);
    EXPECT_EQ(parts.hasFragment, c.parts.hasFragment);
    EXPECT_EQ(UrlWithoutSecrets(c.url), c.shown);
  }
}

}  // namespace
