/*
 * Cuts a URL into parts and rebuilds it from scheme, host and path, with a mark in place of any
 * query or fragment. TextWithoutSecrets looks for each "://" in running text, works out where the
 * URL around it begins and ends, and hands that piece to UrlWithoutSecrets, which leaves the
 * cutting to SplitUrl. No state outlives a call.
 */
#include "base/UrlParts.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace {

// Holds no blank or control character, so the end of a URL in text never cuts it in two.
constexpr wchar_t kHidden[] = L"?(hidden)";

bool IsSchemeChar(wchar_t c) {
  // The ASCII test comes first, so the locale cannot let other letters in.
  return (c < 0x80 && std::iswalnum(c)) || c == L'+' || c == L'-' || c == L'.';
}

// A URL inside text ends at a blank or a control character: a quote, a bracket or an apostrophe
// may be part of its path or query.
bool EndsUrlInText(wchar_t c) { return c <= L' ' || c == 0x7F; }

wchar_t Closing(wchar_t opener) {
  switch (opener) {
    case L'[':
      return L']';
    case L'(':
      return L')';
    case L'<':
      return L'>';
    case L'"':
      return L'"';
    case L'\'':
      return L'\'';
    default:
      return 0;
  }
}

}  // namespace

UrlParts SplitUrl(const std::wstring& url) {
  UrlParts parts;
  size_t at = 0;
  const size_t scheme = url.find(L"://");
  if (scheme != std::wstring::npos && scheme > 0 && std::iswalpha(url[0])) {
    bool valid = true;
    for (size_t i = 0; i < scheme; ++i) valid = valid && IsSchemeChar(url[i]);
    if (valid) {
      parts.scheme = url.substr(0, scheme);
      const size_t authorityStart = scheme + 3;
      const size_t authorityEnd = std::min(url.find_first_of(L"/\\?#", authorityStart), url.size());
      const std::wstring authority = url.substr(authorityStart, authorityEnd - authorityStart);
      // The last "@" counts: a password that itself holds an "@" stays whole in userInfo and none
      // of it reaches the host.
      const size_t userEnd = authority.rfind(L'@');
      if (userEnd != std::wstring::npos) parts.userInfo = authority.substr(0, userEnd);
      parts.host = userEnd == std::wstring::npos ? authority : authority.substr(userEnd + 1);
      at = authorityEnd;
    }
  }
  const size_t queryOrFragment = std::min(url.find_first_of(L"?#", at), url.size());
  parts.path = url.substr(at, queryOrFragment - at);
  const size_t fragment = url.find(L'#', at);
  if (queryOrFragment < url.size() && url[queryOrFragment] == L'?') {
    parts.hasQuery = true;
    const size_t end = fragment == std::wstring::npos ? url.size() : fragment;
    parts.query = url.substr(queryOrFragment + 1, end - queryOrFragment - 1);
  }
  if (fragment != std::wstring::npos) {
    parts.hasFragment = true;
    parts.fragment = url.substr(fragment + 1);
  }
  return parts;
}

std::wstring UrlWithoutSecrets(const std::wstring& url) {
  const UrlParts parts = SplitUrl(url);
  std::wstring shown = parts.scheme.empty() ? L"" : parts.scheme + L"://" + parts.host;
  shown += parts.path;
  // The flags decide, not the text, so a bare "?" at the end is marked too.
  if (parts.hasQuery || parts.hasFragment) shown += kHidden;
  return shown;
}

std::wstring TextWithoutSecrets(const std::wstring& text) {
  std::wstring out;
  size_t from = 0;
  for (size_t scheme = text.find(L"://"); scheme != std::wstring::npos;
       scheme = text.find(L"://", from)) {
    size_t start = scheme;
    while (start > from && IsSchemeChar(text[start - 1])) --start;
    // No scheme character stands before this "://", so it is copied as it is; moving `from` past
    // it keeps the loop advancing.
    if (start == scheme) {
      out += text.substr(from, scheme + 3 - from);
      from = scheme + 3;
      continue;
    }
    size_t end = scheme + 3;
    while (end < text.size() && !EndsUrlInText(text[end])) ++end;
    // Shown once already: what follows it is the text's again.
    const size_t hidden = text.find(kHidden, scheme);
    if (hidden < end) end = hidden + wcslen(kHidden);
    // "[http://h/p?q]": the bracket that opened before the URL closes after it.
    const wchar_t closing = start > 0 ? Closing(text[start - 1]) : 0;
    // In that example `end` drops from 14 to 13, and the bracket is copied with the text that
    // follows.
    if (closing != 0 && end > scheme + 3 && text[end - 1] == closing) --end;
    out += text.substr(from, start - from) + UrlWithoutSecrets(text.substr(start, end - start));
    from = end;
  }
  return out + text.substr(from);
}
