#include "base/LaunchParameters.h"

#include <windows.h>

#include <json/json.h>

#include <cctype>
#include <cstring>
#include <exception>

#include "base/Base64.h"
#include "base/FormatString.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"

namespace {

constexpr size_t kSha256HexDigits = 64;

// The string value of `key`, in UTF-8; false when the member is missing or not a string.
bool StringMember(const Json::Value& root, const char* key, std::string& out) {
  const Json::Value* member = root.find(key, key + strlen(key));
  if (member == nullptr || !member->isString()) return false;
  out = member->asString();
  return true;
}

// Lower-cases `text` into `out` when it is exactly a SHA-256 digest in hexadecimal.
bool NormaliseSha256(const std::string& text, std::string& out) {
  if (text.size() != kSha256HexDigits) return false;
  std::string digest = text;
  for (char& c : digest) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!std::isxdigit(byte)) return false;
    c = static_cast<char>(std::tolower(byte));
  }
  out = digest;
  return true;
}

bool ParseDocument(const std::string& document, Json::Value& root) {
  // The reader's default, lenient mode: comments allowed, any value at the root. It throws only
  // for nesting past its stack limit, which is no JSON the updater could use either.
  try {
    Json::Reader reader;
    return reader.parse(document, root);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool DecodeLaunchParameter(const wchar_t* commandLine, LaunchParameters& out) {
  const std::wstring tail = commandLine != nullptr ? commandLine : L"";
  const std::string document = AnsiToUtf8String(Base64Decode(WideToAnsiString(tail)));
  Json::Value root;
  if (!ParseDocument(document, root)) {
    // The text itself stays out of the log and the debugger output: it may carry a signed link,
    // whose query is a credential.
    RunLog::DebugOutput(
        FormatString("launch parameter not readable: %u characters are not base64 of "
                     "JSON",
                     static_cast<unsigned>(tail.size())));
    return false;
  }
  RunLog::DebugOutput(FormatString("launch parameter: %u characters of base64 of JSON",
                                   static_cast<unsigned>(tail.size())));
  // Only an object has members; any other root fails the first lookup.
  if (!root.isObject()) return false;
  std::string url;
  std::string path;
  if (!StringMember(root, "url", url) || !StringMember(root, "path", path)) return false;
  std::string sha256;
  if (root.isMember("sha256")) {
    std::string text;
    if (!StringMember(root, "sha256", text) || !NormaliseSha256(text, sha256)) return false;
  }
  std::string deltaUrl;
  std::string deltaSha256;
  if (root.isMember("delta")) {
    const Json::Value& delta = root["delta"];
    std::string text;
    if (!delta.isObject() || !StringMember(delta, "url", deltaUrl) ||
        !StringMember(delta, "sha256", text) || !NormaliseSha256(text, deltaSha256)) {
      return false;
    }
  }
  out.url = Utf8ToAnsiString(url);
  out.path = Utf8ToAnsiString(path);
  out.sha256 = sha256;
  out.deltaUrl = Utf8ToAnsiString(deltaUrl);
  out.deltaSha256 = deltaSha256;
  return true;
}
