// The real updater against packages that are not what they should be (not a ZIP, empty, cut
// short, damaged, with odd entries), against entry names that try to climb out of the install
// directory in every form, and against install directories whose files it cannot replace.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/TestFiles.h"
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

// Half the reference package's entries, `name`, then the rest.
ZipBuilder InTheMiddle(const std::string& name, const std::string& data,
                       const ZipEntryOptions& options) {
  ZipBuilder zip;
  zip.AddDirectory("data/levels/");
  zip.Add("version.txt", NewVersion().at(L"version.txt"));
  zip.Add(name, data, options);
  zip.Add("data/news.txt", NewVersion().at(L"data\\news.txt"));
  zip.Add("data/levels/level-01.dat", NewVersion().at(L"data\\levels\\level-01.dat"));
  return zip;
}

ZipEntryOptions Damaged(Damage damage) {
  ZipEntryOptions options;
  options.damage = damage;
  return options;
}

// Serves `package` and expects it to stay in tmp after the failed extraction, and the log to
// tell the refusal in the words `logged`.
void ServeKept(Scene& s, const std::string& package, const std::string& logged = {}) {
  s.url = s.Serve(package);
  s.keptPackage = package;
  if (!logged.empty()) s.logHas.push_back(logged);
}

const std::string kLastData = zipfixture::TextData(50000, 5);

const FaultCase kPackageCases[] = {
    {"NotAZipArchive",
     [](Scene& s) {
       ServeKept(s, "<html><body>502 Bad Gateway</body></html>\r\n",
                 "package check: refused: no end record where the extractor looks for it");
     },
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
    // Any entry that does not come out whole fails the update wherever it stands, and the
    // install directory keeps the old version byte for byte.
    {"LastEntryWithABadBlock",
     [](Scene& s) {
       ServeKept(s, WithEntry("zz-last.dat", kLastData, Damaged(Damage::BadBlock), false).Bytes(),
                 "unpacking refused: entry 4 \"zz-last.dat\": data does not inflate");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"LastEntryCutShort",
     [](Scene& s) {
       ServeKept(s, WithEntry("zz-last.dat", kLastData, Damaged(Damage::Truncated), false).Bytes(),
                 "unpacking refused: entry 4 \"zz-last.dat\": data ends before its recorded size");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EarlierEntryWithABadBlock",
     [](Scene& s) {
       ServeKept(s,
                 WithEntry("data/broken.dat", kLastData, Damaged(Damage::BadBlock), true).Bytes(),
                 "unpacking refused: entry 0 \"data/broken.dat\": data does not inflate");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EntryWhoseChecksumDoesNotMatch",
     [](Scene& s) {
       ZipEntryOptions options;
       options.wrongCrc = true;
       ServeKept(s, WithEntry("data/checked.dat", kLastData, options, true).Bytes(),
                 "unpacking refused: entry 0 \"data/checked.dat\": CRC mismatch");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"BadChecksumInTheMiddle",
     [](Scene& s) {
       ZipEntryOptions options;
       options.wrongCrc = true;
       ServeKept(s, InTheMiddle("data/checked.dat", kLastData, options).Bytes(),
                 "unpacking refused: entry 2 \"data/checked.dat\": CRC mismatch");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"RefusedNameInTheMiddle",
     [](Scene& s) {
       ServeKept(s, InTheMiddle("data/CON.txt", "device\r\n", {}).Bytes(),
                 "package check: refused: entry 2 \"data/CON.txt\": unsafe name");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EntryNamingTheReservedFolder",
     [](Scene& s) {
       ServeKept(s, InTheMiddle(".KVUPDATE. /journal", "plan\r\n", {}).Bytes(),
                 "package check: refused: entry 2 \".KVUPDATE. /journal\": the updater's own name");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    // minizip would unpack another directory than the one the end record names.
    {"LocatorInTheCommentNamesAnotherDirectory",
     [](Scene& s) {
       ZipBuilder hidden;
       hidden.Add("version.txt", "6.6\r\n").Add("planted.exe", "not the client\r\n");
       ZipBuilder shown;
       AddReferenceEntries(shown);
       s.sentinels.insert(L"planted.exe");
       ServeKept(s, zipfixture::TwoDirectoryPackage(shown, hidden),
                 "package check: refused: the zip64 end record, its locator and the end record "
                 "disagree");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    // Windows makes one file of the two names: only the last copy would stay.
    {"NamesThatDifferOnlyInCase",
     [](Scene& s) {
       ServeKept(s, InTheMiddle("DATA/NEWS.TXT", "first copy\r\n", {}).Bytes(),
                 "package check: refused: entry 3 \"data/news.txt\": duplicate name");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"EncryptedEntry",
     [](Scene& s) {
       ZipEntryOptions options;
       options.encrypted = true;
       ServeKept(s, WithEntry("data/secret.dat", kLastData, options, true).Bytes(),
                 "package check: refused: entry 0 \"data/secret.dat\": encrypted");
     },
     Outcome::kFailure, FailureCause::kPackageUnsupported},
    {"EntryWithAnUnknownMethod",
     [](Scene& s) {
       ZipEntryOptions options;
       options.method = 12;
       ServeKept(s, WithEntry("data/bzip2.dat", kLastData, options, true).Bytes(),
                 "package check: refused: entry 0 \"data/bzip2.dat\": method BZip2 (12)");
     },
     Outcome::kFailure, FailureCause::kPackageUnsupported},
    {"EntryNameTooLongForAPath",
     [](Scene& s) {
       ServeKept(s, WithEntry("data/" + std::string(300, 'n') + ".txt", "x", {}, true).Bytes(),
                 "nnn.txt\": name too long for the install directory");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    // An end record that counts fewer entries than the central directory holds would leave the
    // last ones out unseen.
    {"EndRecordCountsFewerEntries",
     [](Scene& s) {
       ZipBuilder zip = WithEntry("zz-last.dat", kLastData, {}, false);
       ServeKept(s, zip.RecordEntries(3).Bytes(),
                 "package check: refused: the end record counts other than the central "
                 "directory holds");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    // Two entries whose data ranges overlap: a small package could unpack to any size.
    {"EntriesWithOverlappingData",
     [](Scene& s) {
       ZipEntryOptions options;
       options.sharesDataOf = 1;
       ServeKept(s, WithEntry("data/copy.dat", kLastData, options, false).Bytes(),
                 "\": overlapping data");
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    // A file another process holds open without delete sharing cannot be moved aside: the swap
    // is undone and the old version stays whole.
    {"FileHeldOpenByAnotherProcess",
     [](Scene& s) {
       HoldsInstalledFileOpen(s, L"version.txt");
       s.keptPackage = ReferencePackage();
     },
     Outcome::kFailure, FailureCause::kFileInUse},
    // A read-only file is moved aside like any other: a rename is allowed where an overwrite
    // is not (Windows refuses to overwrite it; Wine running as root would not).
    {"ReadOnlyFile",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         ASSERT_TRUE(SetFileAttributesW((scene.installDir + L"\\version.txt").c_str(),
                                        FILE_ATTRIBUTE_READONLY));
       };
     },
     Outcome::kFinished},
    // A directory where the package has a file is not the package's to replace.
    {"DirectoryInThePlaceOfAFile",
     [](Scene& s) {
       s.afterLayout = [](Scene& scene) {
         ASSERT_TRUE(testfiles::CreateDirectoryChain(scene.installDir + L"\\data\\news.txt"));
       };
       s.keptPackage = ReferencePackage();
       s.causeSubject = s.installDir + L"\\data\\news.txt";
     },
     Outcome::kFailure, FailureCause::kWriteFailed},
};

class PackageFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(PackageFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Package, PackageFaults, testing::ValuesIn(kPackageCases));

// An entry whose stored name tries to leave the install directory. `landsAt` is where the
// name's safe form puts it (null: only that it stays inside); `sentinel` is its leaf, looked for
// everywhere outside. A name with no safe form (`refused`) fails the update, the old version
// whole.
struct Climb {
  const char* name;
  const char* stored;
  const wchar_t* landsAt;
  const wchar_t* sentinel;
  bool directory;
  bool refused = false;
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
    {"ParentStepsWithTrailingSpaces", ".. \\.. \\escape-17.txt", nullptr, L"escape-17.txt", false,
     true},
    {"ParentStepsWithMoreDots", "...\\....\\escape-18.txt", nullptr, L"escape-18.txt", false, true},
    {"DevicePath", "\\\\?\\C:\\escape-19.txt", nullptr, L"escape-19.txt", false, true},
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
             ZipBuilder zip;
             if (climb.directory) {
               AddReferenceEntries(zip);
               zip.AddDirectory(climb.stored);
             } else {
               zip = WithEntry(climb.stored, "escaped\r\n", {}, true);
             }
             s.sentinels.insert(climb.sentinel);
             if (climb.refused) {
               ServeKept(s, zip.Bytes());
               s.expectedInstall.reset();
               return;
             }
             s.url = s.Serve(zip.Bytes());
             if (climb.landsAt != nullptr) {
               s.expectedInstall->emplace(climb.landsAt, "escaped\r\n");
             } else if (!climb.directory) {
               s.uncheckedLeaves.insert(climb.sentinel);
             }
           },
           climb.refused ? Outcome::kFailure : Outcome::kFinished,
           climb.refused ? FailureCause::kPackageDamaged : FailureCause::kNone});
}

INSTANTIATE_TEST_SUITE_P(Package, ClimbingNames, testing::ValuesIn(kClimbs));

}  // namespace
}  // namespace fault
