// The failure message's cause lines and the causes of Win32 errors, as tables.
#include "install/FailureCause.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct ErrorCase {
  DWORD error;
  FailureCause cause;
};
const ErrorCase kErrorCases[] = {
    {ERROR_DISK_FULL, FailureCause::kDiskFull},
    {ERROR_HANDLE_DISK_FULL, FailureCause::kDiskFull},
    {ERROR_SHARING_VIOLATION, FailureCause::kFileInUse},
    {ERROR_LOCK_VIOLATION, FailureCause::kFileInUse},
    {ERROR_USER_MAPPED_FILE, FailureCause::kFileInUse},
    {ERROR_ACCESS_DENIED, FailureCause::kAccessDenied},
    {ERROR_WRITE_PROTECT, FailureCause::kAccessDenied},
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

const FailureCause kAll[] = {
    FailureCause::kBadSource,        FailureCause::kPackageMissing, FailureCause::kDownload,
    FailureCause::kDownloadStalled,  FailureCause::kPackageDamaged, FailureCause::kBadSignature,
    FailureCause::kDiskFull,         FailureCause::kFileInUse,      FailureCause::kAccessDenied,
    FailureCause::kInstallDirectory, FailureCause::kWriteFailed,    FailureCause::kPackageTooLarge,
};

// Every cause says something of its own, and has a name of its own in the log.
TEST(FailureCause, EachHasALineAndANameOfItsOwn) {
  std::set<std::wstring> lines;
  std::set<std::string> names;
  for (FailureCause cause : kAll) {
    SCOPED_TRACE(FailureCauseName(cause));
    const std::wstring line = FailureCauseLine(cause, L"");
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find(L"%s"), std::wstring::npos);
    EXPECT_TRUE(lines.insert(line).second) << "two causes say the same";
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
    EXPECT_EQ(line.find(file) != std::wstring::npos, c.named) << "line: " << line.size();
    if (c.named) {
      EXPECT_NE(line, FailureCauseLine(c.cause, L""));
    }
  }
  EXPECT_NE(LogPathLine(L"C:\\u\\tmp\\update.log").find(L"C:\\u\\tmp\\update.log"),
            std::wstring::npos);
}

}  // namespace
