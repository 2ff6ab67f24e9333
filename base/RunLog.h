// The log of one run, for the support engineer: "tmp\update.log" beside the program, the
// previous run's kept as "update.log.1", each at most 1 MB. A line holds the UTC time, the
// process and thread id and one step of the run, in UTF-8. Every call is safe from any thread,
// and none can fail the caller: a log that cannot be written is simply not written.
#pragma once

#include <string>

namespace RunLog {

// Starts this run's log in the "tmp" folder beside the program: the previous run's log becomes
// update.log.1 and a new update.log begins. Without a call, every other function only writes
// to the debugger output, or nothing.
void Start();
// The same in `folder` (a full path without a closing separator), which is created when
// missing and held until Stop. A folder that is a link, or a log or previous log that is one,
// is never written through: the log stays off, or the previous log is not kept.
void StartIn(const std::wstring& folder);
// The log's folder as the player knows it when Start found a link there; empty otherwise.
std::wstring RefusedFolder();
// Closes the file; later lines go nowhere.
void Stop();

// The log file's full path while the log is open; empty otherwise.
std::wstring Path();

// One line of text: UTF-16, or narrow in the ANSI code page as the installer keeps its strings.
// Every URL in it is written as UrlForLog shows it.
void Line(const std::wstring& text);
void Line(const std::string& ansiText);

// Writes `text` to the debugger output and, as one line, to the log, each with its URLs as
// UrlForLog shows them.
void DebugOutput(const std::wstring& text);
void DebugOutput(const std::string& ansiText);

// A URL as the log may show it: UrlWithoutSecrets (base/UrlParts.h).
std::wstring UrlForLog(const std::wstring& url);
std::string UrlForLog(const std::string& ansiUrl);
// `text` with every URL in it as UrlForLog shows it: TextWithoutSecrets (base/UrlParts.h).
std::wstring WithoutCredentials(const std::wstring& text);

}  // namespace RunLog
