// The outcome record, the failure message's cause lines and the causes of Win32 errors.
#include "install/FailureCause.h"

#include "base/HeldFile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct ErrorCase {
  DWORD error;
  FailureCause cause;
};
// Several Win32 errors share one cause. The last three rows, 0 among them, pin the fallback: an
// error with no cause of its own comes out as kWriteFailed, so the mapping has an answer for a
// write that failed without an error code.
const ErrorCase kErrorCases[] = {
    {ERROR_DISK_FULL, FailureCause::kDiskFull},
    {ERROR_HANDLE_DISK_FULL, FailureCause::kDiskFull},
    {ERROR_SHARING_VIOLATION, FailureCause::kFileInUse},
    {ERROR_LOCK_VIOLATION, FailureCause::kFileInUse},
    {ERROR_USER_MAPPED_FILE, FailureCause::kFileInUse},
    {ERROR_ACCESS_DENIED, FailureCause::kAccessDenied},
    {ERROR_WRITE_PROTECT, FailureCause::kAccessDenied},
    {kErrorLinkInPath, FailureCause::kLinkInPath},
    {ERROR_PATH_NOT_FOUND, FailureCause::kWriteFailed},
    {ERROR_WRITE_FAULT, FailureCause::kWriteFailed},
    {0, FailureCause::kWriteFailed},
};

TEST(FailureCause, OfFileErrors) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(CauseOfFileError(c.error), c.cause);
  }
}

// Every cause says something of its own, and has a name of its own in the log.
TEST(FailureCause, EachHasALineAndANameOfItsOwn) {
  std::set<std::wstring> lines;
  std::set<std::string> names;
  // Running up to kMaxValue checks a cause added below it without a change here. The value 0 is
  // left out, and kNone is checked after the loop, because it must give an empty line even with a
  // subject.
  for (uint32_t value = 1; value <= static_cast<uint32_t>(FailureCause::kMaxValue); ++value) {
    const FailureCause cause = static_cast<FailureCause>(value);
    SCOPED_TRACE(FailureCauseName(cause));
    const std::wstring line = FailureCauseLine(cause, L"");
    EXPECT_FALSE(line.empty());
    // The subject is empty here, and the placeholder must still be replaced, or the user would
    // read a bare "%s".
    EXPECT_EQ(line.find(L"%s"), std::wstring::npos);
    // insert() reports false in `second` when the text is already in the set, which is how two
    // causes with the same line are caught.
    EXPECT_TRUE(lines.insert(line).second) << "two causes say the same";
    EXPECT_NE(std::string(FailureCauseName(cause)), "?");
    EXPECT_TRUE(names.insert(FailureCauseName(cause)).second);
  }
  EXPECT_EQ(FailureCauseLine(FailureCause::kNone, L"x"), L"");
}

struct SubjectCase {
  FailureCause cause;
  bool named;  // whether the line shows the subject
};
const SubjectCase kSubjectCases[] = {
    {FailureCause::kFileInUse, true},        {FailureCause::kAccessDenied, true},
    {FailureCause::kInstallDirectory, true}, {FailureCause::kWriteFailed, true},
    {FailureCause::kDownload, false},        {FailureCause::kDiskFull, false},
    {FailureCause::kPackageDamaged, false},
};

TEST(FailureCause, FileNamesGoIntoTheLinesThatNameAFile) {
  const std::wstring file = L"C:\\\u6e38\u620f\\Kivaro\\Kivaro.exe";
  for (const SubjectCase& c : kSubjectCases) {
    SCOPED_TRACE(FailureCauseName(c.cause));
    const std::wstring line = FailureCauseLine(c.cause, file);
    // Comparing the search result with `named` tests both directions: a line that should show the
    // file must contain it in full, and one that should not must leave it out.
    EXPECT_EQ(line.find(file) != std::wstring::npos, c.named) << "line: " << line.size();
    if (c.named) {
      EXPECT_NE(line, FailureCauseLine(c.cause, L""));
    }
  }
  EXPECT_NE(LogPathLine(L"C:\\u\\tmp\\update.log").find(L"C:\\u\\tmp\\update.log"),
            std::wstring::npos);
}

// The first failure is the run's: a failed undo after it does not replace it.
TEST(UpdateOutcome, TheFirstFailureStands) {
  UpdateOutcome outcome;
  EXPECT_FALSE(outcome.failed());
  // Each of the three calls returns false, including the two that change nothing, so a caller can
  // return the result directly. The error is turned into its cause here: ERROR_SHARING_VIOLATION,
  // 32 in the log line below, is kept as kFileInUse.
  EXPECT_FALSE(outcome.FailFile(FailureStage::kSwap, ERROR_SHARING_VIOLATION, L"C:\\k\\a.dll", 3));
  EXPECT_FALSE(outcome.FailFile(FailureStage::kRecover, ERROR_ACCESS_DENIED, L"C:\\k\\b.dll"));
  EXPECT_FALSE(outcome.Fail(FailureStage::kCommit, FailureCause::kDiskFull));
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.stage, FailureStage::kSwap);
  EXPECT_EQ(outcome.cause, FailureCause::kFileInUse);
  EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(outcome.file, L"C:\\k\\a.dll");
  EXPECT_EQ(outcome.entry, 3);
  EXPECT_EQ(OutcomeLogLine(outcome),
            L"failed: file-in-use (stage swap, entry 3, Win32 error 32): C:\\k\\a.dll");
  EXPECT_EQ(OutcomeLogLine(UpdateOutcome()), L"finished: the new version is in place");
}

TEST(UpdateOutcome, EveryStageHasAName) {
  std::set<std::string> names;
  // Unlike the loop over the causes, this one starts at 0, so the first stage value needs a name
  // too.
  for (uint32_t value = 0; value <= static_cast<uint32_t>(FailureStage::kMaxValue); ++value) {
    const char* name = FailureStageName(static_cast<FailureStage>(value));
    EXPECT_NE(std::string(name), "?");
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

}  // namespace
