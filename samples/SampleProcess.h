// A stand-in for the Kivaro client or its daemon, for the tests and the end-to-end run: it
// announces its process in its process-record block, starts a child process, leaves a trace of
// its start beside its executable and then waits, idle, until it is ended.
//
// Switches (later ones win; the lines of "<exe>.options" beside the program come first):
//   --block=NAME    the block to announce the process in (default: the role's block)
//   --record=FORM   single (one record at byte 0), list (count 2, an empty record, then this
//                   process), empty (count 0) or none (no block at all)
//   --version=TEXT  the version the trace reports (default: the role's)
//   --no-child      start no child process
//   --child         run as the child: no block, no child, trace "<exe>.child.started.txt"
//   --spawn CMD...  everything after it is one more command line, started as a child too
// Trace "<exe>.started.txt", UTF-8 lines "key=value": role, pid, version, block, record, child,
// spawned (process ids, 0 for none), arguments (the command line after the program's name).
// It appears complete or not at all, once the block and the children exist.
#pragma once

#include <string>
#include <vector>

struct SampleRole {
  const wchar_t* name;           // "client" or "daemon"
  const wchar_t* blockName;      // the block the real program announces itself in
  const wchar_t* defaultRecord;  // the record form it uses unless told otherwise
  const wchar_t* version;
};

int RunSample(const SampleRole& role);

// The non-blank lines of a UTF-8 file such as the options or a trace; false when it cannot be
// read.
bool ReadUtf8Lines(const std::wstring& path, std::vector<std::wstring>& lines);
