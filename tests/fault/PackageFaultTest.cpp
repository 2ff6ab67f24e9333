// The real updater against packages that are not what they should be (not a ZIP, empty, cut
// short, damaged, with odd entries), against entry names that try to climb out of the install
// directory in every form, and against install directories whose files it cannot replace.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/ZipBuilder.h"

namespace fault {
namespace {

using zipfixture::Damage;
using zipfixture::ZipBuilder;
using zipfixture::ZipEntryOptions;

// The reference package's entries with `extra` added before them (`first`) or after them.
ZipBuilder WithEntry(const std::string& name, const std::string& data,
                     const ZipEntryOptions& options, bool first) {
  ZipBuilder zip;
  if (first) zip.Add(name, data, options);
  AddReferenceEntries(zip);
  if (!first) zip.Add(name, data, options);
  return zip;
}

ZipEntryOptions Damaged(Damage damage) {
  ZipEntryOptions options;
  options.damage = damage;
  return options;
}

// Serves `package` and expects it to stay in tmp after the failed extraction.
void ServeKept(Scene& s, const std::string& package) {
  s.url = s.Serve(package);
  s.keptPackage = package;
}

// A failed last entry: everything before it is in place, the entry itself maybe partly.
void ExpectAllButLast(Scene& s, const std::string& package) {
  ServeKept(s, package);
  s.ExpectUpdated();
  s.unchecked.insert(L"zz-last.dat");
}

const std::string kLastData = zipfixture::TextData(50000, 5);

const FaultCase kPackageCases[] = {
    {"NotAZipArchive",
     [](Scene& s) { ServeKept(s, "<html><body>502 Bad Gateway</body></html>\r\n"); },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EmptyFile", [](Scene& s) { ServeKept(s, ""); }, Outcome::kFailure,
     FailureCause::kPackageDamaged},
    {"ArchiveWithoutEntries",
     [](Scene& s) {
       s.url = s.Serve(ZipBuilder().Bytes());
       s.expectedInstall = s.oldFiles;
     },
     Outcome::kFinished},
    {"TruncatedToHalf",
     [](Scene& s) { ServeKept(s, ReferencePackage().substr(0, ReferencePackage().size() / 2)); },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EndRecordCutOff",
     [](Scene& s) { ServeKept(s, ReferencePackage().substr(0, ReferencePackage().size() - 10)); },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"LastEntryWithABadBlock",
     [](Scene& s) {
       ExpectAllButLast(
           s, WithEntry("zz-last.dat", kLastData, Damaged(Damage::BadBlock), false).Bytes());
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"LastEntryCutShort",
     [](Scene& s) {
       ExpectAllButLast(
           s, WithEntry("zz-last.dat", kLastData, Damaged(Damage::Truncated), false).Bytes());
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    // An entry that cannot be inflated, or whose bytes do not match its checksum, fails the run
    // wherever it stands: the entries after it are unpacked all the same.
    {"EarlierEntryWithABadBlock",
     [](Scene& s) {
       ServeKept(s,
                 WithEntry("data/broken.dat", kLastData, Damaged(Damage::BadBlock), true).Bytes());
       s.ExpectUpdated();
       s.unchecked.insert(L"data\\broken.dat");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EntryWhoseChecksumDoesNotMatch",
     [](Scene& s) {
       ZipEntryOptions options;
       options.wrongCrc = true;
       ServeKept(s, WithEntry("data/checked.dat", kLastData, options, true).Bytes());
       s.ExpectUpdated();
       s.unchecked.insert(L"data\\checked.dat");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EncryptedEntry",
     [](Scene& s) {
       ZipEntryOptions options;
       options.encrypted = true;
       s.url = s.Serve(WithEntry("data/secret.dat", kLastData, options, true).Bytes());
       s.unchecked.insert(L"data\\secret.dat");
     },
     Outcome::kFinished},
    {"EntryWithAnUnknownMethod",
     [](Scene& s) {
       ZipEntryOptions options;
       options.method = 12;
       s.url = s.Serve(WithEntry("data/bzip2.dat", kLastData, options, true).Bytes());
       s.unchecked.insert(L"data\\bzip2.dat");
     },
     Outcome::kFinished},
    {"EntryNameTooLongForAPath",
     [](Scene& s) {
       s.url = s.Serve(WithEntry("data/" + std::string(300, 'n') + ".txt", "x", {}, true).Bytes());
     },
     Outcome::kFinished},
    // A file another process holds open, or a read-only one, cannot be replaced: that entry is
    // passed over and the old file stays.
    {"FileHeldOpenByAnotherProcess",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         scene.heldFiles.emplace_back(CreateFileW((scene.installDir + L"\\version.txt").c_str(),
                                                  GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                                  nullptr));
         ASSERT_TRUE(scene.heldFiles.back());
       };
       s.expectedInstall->at(L"version.txt") = OldVersion().at(L"version.txt");
     },
     Outcome::kFinished},
    // (Where the platform replaces read-only files, as Wine running as root does, the new file
    // takes its place like any other.)
    {"ReadOnlyFile",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         ASSERT_TRUE(SetFileAttributesW((scene.installDir + L"\\version.txt").c_str(),
                                        FILE_ATTRIBUTE_READONLY));
       };
       if (ReadOnlyFilesResistWrites()) {
         s.expectedInstall->at(L"version.txt") = OldVersion().at(L"version.txt");
       }
     },
     Outcome::kFinished},
    {"DirectoryInThePlaceOfAFile",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         ASSERT_TRUE(CreateDirectoryChain(scene.installDir + L"\\data\\news.txt"));
       };
       s.expectedInstall->erase(L"data\\news.txt");
     },
     Outcome::kFinished},
};

class PackageFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(PackageFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Package, PackageFaults, testing::ValuesIn(kPackageCases));

// An entry whose stored name tries to leave the install directory. `landsAt` is where the
// name's safe form puts it (null: only that it stays inside); `sentinel` is its leaf, looked for
// everywhere outside.
struct Climb {
  const char* name;
  const char* stored;
  const wchar_t* landsAt;
  const wchar_t* sentinel;
  bool directory;
};

const Climb kClimbs[] = {
    {"ParentSteps", "..\\..\\escape-1.txt", L"escape-1.txt", L"escape-1.txt", false},
    {"ParentStepsWithSlashes", "../../escape-2.txt", L"escape-2.txt", L"escape-2.txt", false},
    {"ParentStepsMixed", "..\\../..\\escape-3.txt", L"escape-3.txt", L"escape-3.txt", false},
    {"ParentStepsPastTheDriveRoot", "../../../../../../../../../../../../escape-4.txt",
     L"escape-4.txt", L"escape-4.txt", false},
    {"DriveLetter", "C:\\escape-5.txt", L"escape-5.txt", L"escape-5.txt", false},
    {"DriveLetterWithSlash", "C:/escape-6.txt", L"escape-6.txt", L"escape-6.txt", false},
    {"DriveRelative", "C:escape-7.txt", L"escape-7.txt", L"escape-7.txt", false},
    {"DriveThenParentSteps", "Z:..\\..\\escape-8.txt", L"escape-8.txt", L"escape-8.txt", false},
    {"RootBackslash", "\\escape-9.txt", L"escape-9.txt", L"escape-9.txt", false},
    {"RootSlash", "/escape-10.txt", L"escape-10.txt", L"escape-10.txt", false},
    {"UncPath", "\\\\server\\share\\escape-11.txt", L"server\\share\\escape-11.txt",
     L"escape-11.txt", false},
    {"ParentStepsInside", "data\\..\\..\\..\\escape-12.txt", L"escape-12.txt", L"escape-12.txt",
     false},
    {"ParentStepsInsideWithSlashes", "data/levels/../../../escape-13.txt", L"escape-13.txt",
     L"escape-13.txt", false},
    {"ParentStepsInsideMixed", "data\\../../escape-14.txt", L"escape-14.txt", L"escape-14.txt",
     false},
    {"ParentStepsDeepInside", "a/b/c/../../../../../escape-15.txt", L"escape-15.txt",
     L"escape-15.txt", false},
    {"CurrentThenParentStep", "./../escape-16.txt", L"escape-16.txt", L"escape-16.txt", false},
    {"ParentStepsWithTrailingSpaces", ".. \\.. \\escape-17.txt", nullptr, L"escape-17.txt", false},
    {"ParentStepsWithMoreDots", "...\\....\\escape-18.txt", nullptr, L"escape-18.txt", false},
    {"DevicePath", "\\\\?\\C:\\escape-19.txt", nullptr, L"escape-19.txt", false},
    {"DirectoryEntry", "..\\..\\escape-20\\", nullptr, L"escape-20", true},
    {"FileBelowClimbingDirectories", "../../escape-21/inner/escape-21.txt",
     L"escape-21\\inner\\escape-21.txt", L"escape-21", false},
    // "游戏" in code page 936, the machine's: the name is decoded before its steps are seen.
    {"ChineseDirectoryThenParentSteps", "\xD3\xCE\xCF\xB7\\..\\..\\escape-22.txt", L"escape-22.txt",
     L"escape-22.txt", false},
    // 0x81 0x5C is one character in code page 936 whose second byte is a backslash elsewhere.
    {"DoubleByteCharacterEndingInBackslash", "\x81\x5C..\\..\\escape-23.txt", nullptr,
     L"escape-23.txt", false},
};

void PrintTo(const Climb& climb, std::ostream* out) { *out << climb.name; }

class ClimbingNames : public testing::TestWithParam<Climb> {};

TEST_P(ClimbingNames, StayInsideTheInstallDirectory) {
  const Climb& climb = GetParam();
  RunCase({climb.name,
           [&climb](Scene& s) {
             ZipBuilder zip = climb.directory ? WithEntry("version.txt", "1.1\r\n", {}, false)
                                              : WithEntry(climb.stored, "escaped\r\n", {}, true);
             if (climb.directory) zip.AddDirectory(climb.stored);
             s.url = s.Serve(zip.Bytes());
             s.sentinels.insert(climb.sentinel);
             if (climb.landsAt != nullptr) {
               s.expectedInstall->emplace(climb.landsAt, "escaped\r\n");
             } else if (!climb.directory) {
               s.uncheckedLeaves.insert(climb.sentinel);
             }
           },
           Outcome::kFinished});
}

INSTANTIATE_TEST_SUITE_P(Package, ClimbingNames, testing::ValuesIn(kClimbs));

}  // namespace
}  // namespace fault
