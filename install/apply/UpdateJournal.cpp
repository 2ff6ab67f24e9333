/*
 * Turns a swap plan into lines of text and back, and stores that text as one entry of a held
 * folder. SerializeJournal and ParseJournal must change together, because a single line that the
 * reader refuses makes the whole journal count as damaged. The reader checks every line strictly,
 * since the paths it returns decide what an undo moves.
 */
#include "install/apply/UpdateJournal.h"

#include <utility>
#include <vector>

#include "base/TextEncoding.h"
#include "install/zip/ZipEntryName.h"

namespace {

constexpr char kHeader[] = "kivaro swap journal 1";
// A journal is a few bytes per file of the package; anything larger is not one of ours.
constexpr uint64_t kMaxJournalBytes = 64u << 20;

bool IsKind(wchar_t c) {
  for (const SwapKind kind :
       {SwapKind::kReplace, SwapKind::kAdd, SwapKind::kAddTree, SwapKind::kDrop}) {
    if (c == static_cast<wchar_t>(kind)) return true;
  }
  return false;
}

}  // namespace

// With the backup folder "old" and one dropped file a.txt, the lines after the header are "backup
// old", "D a.txt" and "end 1".
std::string SerializeJournal(const SwapPlan& plan) {
  std::string text = kHeader;
  text += "\nbackup ";
  std::string utf8;
  text += WideToUtf8(plan.backupName, utf8) ? utf8 : std::string();
  text += '\n';
  for (const SwapStep& step : plan.steps) {
    std::wstring line(1, static_cast<wchar_t>(step.kind));
    line += L' ';
    line += step.path;
    if (WideToUtf8(line, utf8)) text += utf8;
    text += '\n';
  }
  text += "end " + std::to_string(plan.steps.size()) + "\n";
  return text;
}

bool ParseJournal(const std::string& bytes, SwapPlan& plan) {
  // Every line ends with a line feed, the last one too.
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) return false;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 3 || lines[0] != kHeader || lines[1].compare(0, 7, "backup ") != 0) {
    return false;
  }
  // Filled apart from `plan`, so the caller's plan stays untouched when a later check fails.
  SwapPlan read;
  // Without separators and dots the name can't be ".." or reach into another folder.
  if (!Utf8ToWide(lines[1].substr(7), read.backupName) || read.backupName.empty() ||
      read.backupName.find_first_of(L"\\/.") != std::wstring::npos) {
    return false;
  }
  // Stops before the last line, which holds the count. A plan without steps has three lines, so
  // the loop doesn't run and "end 0" is accepted.
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::wstring wide;
    if (line.size() < 3 || line[1] != ' ' || !Utf8ToWide(line, wide) || !IsKind(wide[0])) {
      return false;
    }
    // Only a relative path that stays below the install directory is ever moved.
    const std::wstring path = wide.substr(2);
    if (path.empty() || path[0] == L'\\' || path[0] == L'/' || !IsSafeEntryName(path)) {
      return false;
    }
    read.steps.push_back({static_cast<SwapKind>(wide[0]), path});
  }
  if (lines.back() != "end " + std::to_string(read.steps.size())) return false;
  plan = std::move(read);
  return true;
}

DWORD WriteJournal(const CHeldFile& folder, const std::wstring& name, const SwapPlan& plan) {
  return WriteWholeEntry(folder, name, name + L".tmp", SerializeJournal(plan));
}

JournalState ReadJournal(const CHeldFile& folder, const std::wstring& name, SwapPlan& plan) {
  std::string bytes;
  // Only a missing entry counts as absent. Every other error is reported as damaged, so an
  // unreadable journal isn't mistaken for no swap at all.
  switch (ReadWholeEntry(folder, name, kMaxJournalBytes, bytes)) {
    case 0:
      return ParseJournal(bytes, plan) ? JournalState::kRead : JournalState::kDamaged;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return JournalState::kAbsent;
    default:
      return JournalState::kDamaged;
  }
}
