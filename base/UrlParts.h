// The one reading of a URL that decides what of it may be shown: the log, the debugger output
// and any message show a URL only as UrlWithoutSecrets makes it, since the user name, the
// password, the query and the fragment of a signed link are credentials.
#pragma once

#include <string>

struct UrlParts {
  std::wstring scheme;    // "https"; empty without "scheme://"
  std::wstring userInfo;  // "user:password", without its "@"
  std::wstring host;      // with its ":port"
  std::wstring path;      // from its first "/" or "\"
  std::wstring query;     // without its "?"
  std::wstring fragment;  // without its "#"
  bool hasQuery = false;
  bool hasFragment = false;
};

// Splits `url`. Without "scheme://" the whole text up to "?" or "#" counts as the path.
UrlParts SplitUrl(const std::wstring& url);

// "scheme://host:port/path", followed by "?(hidden)" when the URL has a query or a fragment.
std::wstring UrlWithoutSecrets(const std::wstring& url);

// `text` with every URL in it ("scheme://" up to the next blank or control character; a quote
// or bracket that closes one right before the URL stays outside it) as UrlWithoutSecrets shows
// it.
std::wstring TextWithoutSecrets(const std::wstring& text);
