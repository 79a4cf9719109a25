// The check of a pinned media against the in-memory platform: an unpinned build looks at
// nothing, a pinned one holds every listed file before the survey, hashes _prerq.conf then and the
// rest before anything runs, and every kind of change is caught and traced.
#include "media_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "escaped_text.h"
#include "memory_platform.h"
#include "trace_catalogue.h"

namespace setup {
namespace {

// Fills all the bytes with one value, so a digest is recognisable in a trace by its repeated pair
// of digits, and a change to a single byte is enough to make it differ.
Sha256Digest Digest(unsigned char fill) {
    Sha256Digest digest;
    digest.fill(fill);
    return digest;
}

std::string Narrow(const std::wstring& text) {
    return test_support::Escaped(text);
}

// The part has to lie within one trace line; text that runs over two lines is not found.
bool TracedOn(const MemoryPlatform& platform, const std::wstring& part) {
    return std::any_of(platform.debugLines.begin(), platform.debugLines.end(),
                       [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
}

// A pinned media: its files on the platform and the list that the build wrote for them.
struct Media {
    MemoryPlatform platform;

    // Sizes and fills differ from file to file, so a mix-up between two files shows as a mismatch.
    // The change cases below count on these numbers: 120 bytes for _prerq.conf, 0x02 as the fill
    // of vcredist.exe.
    Media() {
        Add(L"_prerq.conf", 120, 0x01);
        Add(L"runtime\\vcredist.exe", 5000, 0x02);
        Add(L"runtime\\vcredist.cab", 7000, 0x03);
        Add(L"product\\setup.msi", 9000, 0x04);
        Add(L"readme.txt", 10, 0x05);
        Relist();
    }
    // The list that the build writes for the media's files as they are now.
    void Relist() {
        // Each line is hash, size and path with one space between them, below the header line. The
        // files come in the order of the platform's container, and that is the order in which the
        // check later hashes them.
        std::string text = std::string(kPinListHeader) + "\n";
        for (const auto& entry : platform.mediaFiles) {
            // Copies character by character, which is right for ASCII paths only; a path with
            // other characters would need a real conversion to UTF-8.
            std::string path(entry.first.begin(), entry.first.end());
            std::wstring hash = DigestText(entry.second.sha256);
            text += std::string(hash.begin(), hash.end()) + " " + std::to_string(entry.second.size) + " " +
                    path + "\n";
        }
        // This is what turns the platform into a pinned build: on a MemoryPlatform as constructed,
        // both checks pass without looking at a file.
        platform.pinList.present = true;
        platform.pinList.bytes = text;
    }
    // Changes the platform but not the list: a file added without a Relist afterwards is an
    // unlisted one, which many cases below rely on. The path is a case-sensitive key here, so
    // VCRedist.exe becomes a second entry beside vcredist.exe, while adding the same spelling
    // again replaces the entry.
    void Add(const std::wstring& path, std::uint64_t size, unsigned char fill) {
        platform.mediaFiles[path] = MemoryPlatform::MediaFile{size, Digest(fill)};
    }
    bool Traced(const std::wstring& part) const { return TracedOn(platform, part); }
    std::string Trace() const {
        std::string all;
        for (const std::wstring& line : platform.debugLines) all += Narrow(line) + "\n";
        return all;
    }
};

TEST(MediaCheck, AnUnpinnedBuildLooksAtNothing) {
    MemoryPlatform platform;
    MediaCheck check(platform);
    EXPECT_TRUE(check.CheckConfigFile());
    EXPECT_TRUE(check.CheckOtherFiles());
    EXPECT_FALSE(check.Pinned());
    EXPECT_TRUE(platform.filesHeld.empty());
    EXPECT_TRUE(platform.filesHashed.empty());
    EXPECT_TRUE(platform.debugLines.empty());  // the trace of an unpinned run stays as it was
}

TEST(MediaCheck, HoldsEverythingAndHashesOnlyTheConfigurationBeforeTheSurvey) {
    Media media;
    MediaCheck check(media.platform);
    ASSERT_TRUE(check.CheckConfigFile()) << media.Trace();
    EXPECT_TRUE(check.Pinned());
    EXPECT_EQ(media.platform.filesHeld.size(), 5u);
    // The other four files are held but not yet hashed, so the survey need not wait for the large
    // ones.
    EXPECT_EQ(media.platform.filesHashed, std::vector<std::wstring>{L"_prerq.conf"});

    ASSERT_TRUE(check.CheckOtherFiles()) << media.Trace();
    EXPECT_EQ(media.platform.filesHashed.size(), 5u);
    EXPECT_EQ(media.platform.filesHeld.size(), 5u);  // nothing opened a second time
    // Asked again, before the setup commands: the answer stands, nothing is hashed again.
    EXPECT_TRUE(check.CheckOtherFiles());
    EXPECT_EQ(media.platform.filesHashed.size(), 5u);
}

// When the change is found, and what the trace says about it.
enum class FoundAt { ConfigCheck, OtherFilesCheck };

// One difference between the media and its list. The change runs after the list is written and
// before the check starts; foundAt says which of the two checks has to report it. The name also
// becomes part of the test's name, so it is limited to letters and digits.
struct ChangeCase {
    const char* name;
    std::function<void(Media&)> change;
    FoundAt foundAt;
    const wchar_t* traced;
};

// Shown by its name in test names and failure messages.
void PrintTo(const ChangeCase& tested, std::ostream* out) {
    *out << tested.name;
}

class ChangedMedia : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedMedia, IsRefusedAndTheTraceSaysWhichFileAndWhy) {
    Media media;
    // The constructor has already written the list for the original files, so whatever is altered
    // here is a deviation from it.
    GetParam().change(media);
    MediaCheck check(media.platform);
    const bool configPassed = check.CheckConfigFile();
    // The split matters in both directions: a case for the second check has to pass the first one,
    // or the test would prove only that something was refused somewhere.
    if (GetParam().foundAt == FoundAt::ConfigCheck) {
        EXPECT_FALSE(configPassed);
    } else {
        ASSERT_TRUE(configPassed) << media.Trace();
    }
    // Also called when the first check has failed: the refusal has to carry over instead of the
    // second check starting afresh.
    EXPECT_FALSE(check.CheckOtherFiles());
    EXPECT_FALSE(check.CheckOtherFiles());  // and stays refused
    // The reason is the media check's own words; the line around it is the catalogue's.
    const std::wstring format = CatalogueEntry(TraceLine::PinnedChanged).format;
    EXPECT_TRUE(media.Traced(format.substr(0, format.find(L'<')) + GetParam().traced)) << media.Trace();
    EXPECT_TRUE(media.Traced(format.substr(format.rfind(L'>') + 1))) << media.Trace();
}

// Holding the listed files brings out missing files, other sizes, links and sharing errors, so
// those belong to the first check even for installers. Contents other than _prerq.conf's, and
// unlisted names beside the listed programs, come out in the second. Two results follow from the
// constructor's numbers: size 120 + 1 is reported as 121, and the first byte of vcredist.exe's
// hash, 0x02 ^ 0x80, as 82.
INSTANTIATE_TEST_SUITE_P(
    MediaCheck, ChangedMedia,
    ::testing::Values(
        ChangeCase{"ConfigurationChanged",
                   [](Media& m) { m.platform.mediaFiles[L"_prerq.conf"].sha256[7] ^= 1; },
                   FoundAt::ConfigCheck, L"_prerq.conf: SHA-256 "},
        ChangeCase{"ConfigurationLonger", [](Media& m) { m.platform.mediaFiles[L"_prerq.conf"].size += 1; },
                   FoundAt::ConfigCheck, L"_prerq.conf: size 121 bytes, released with 120"},
        ChangeCase{"ConfigurationMissing", [](Media& m) { m.platform.mediaFiles.erase(L"_prerq.conf"); },
                   FoundAt::ConfigCheck, L"_prerq.conf: missing"},
        ChangeCase{"ConfigurationOpenElsewhere",
                   [](Media& m) { m.platform.mediaFiles[L"_prerq.conf"].holdError = kErrorSharingViolation; },
                   FoundAt::ConfigCheck,
                   L"_prerq.conf: cannot be held: another program has it open (error 32)"},
        ChangeCase{"ConfigurationUnreadable",
                   [](Media& m) { m.platform.mediaFiles[L"_prerq.conf"].readable = false; },
                   FoundAt::ConfigCheck, L"_prerq.conf: cannot be read to its end"},
        ChangeCase{"InstallerMissing",
                   [](Media& m) { m.platform.mediaFiles.erase(L"runtime\\vcredist.exe"); },
                   FoundAt::ConfigCheck, L"runtime\\vcredist.exe: missing"},
        ChangeCase{"InstallerOfOtherSize",
                   [](Media& m) { m.platform.mediaFiles[L"product\\setup.msi"].size = 1; },
                   FoundAt::ConfigCheck, L"product\\setup.msi: size 1 bytes"},
        ChangeCase{"InstallerChanged",
                   [](Media& m) { m.platform.mediaFiles[L"runtime\\vcredist.exe"].sha256[0] ^= 0x80; },
                   FoundAt::OtherFilesCheck, L"runtime\\vcredist.exe: SHA-256 82"},
        ChangeCase{"DataBesideAnInstallerChanged",
                   [](Media& m) { m.platform.mediaFiles[L"runtime\\vcredist.cab"].sha256[31] = 0; },
                   FoundAt::OtherFilesCheck, L"runtime\\vcredist.cab: SHA-256 "},
        ChangeCase{"DllPlantedBesideAnInstaller", [](Media& m) { m.Add(L"runtime\\version.dll", 1, 9); },
                   FoundAt::OtherFilesCheck,
                   L"runtime\\version.dll: an executable module that the list does not name"},
        ChangeCase{"ProgramPlantedBesideAPackage", [](Media& m) { m.Add(L"product\\MSIEXEC.EXE", 1, 9); },
                   FoundAt::OtherFilesCheck, L"product\\MSIEXEC.EXE: an executable module"},
        ChangeCase{"DllPlantedInTheTopFolder", [](Media& m) { m.Add(L"dwmapi.dll", 1, 9); },
                   FoundAt::OtherFilesCheck, L"dwmapi.dll: an executable module"},
        ChangeCase{"ScriptPlantedInTheTopFolder", [](Media& m) { m.Add(L"setup.js", 1, 9); },
                   FoundAt::OtherFilesCheck, L"setup.js: an executable module"},
        ChangeCase{"ConfigFilePlantedBesideAnInstaller",
                   [](Media& m) { m.Add(L"runtime\\vcredist.exe.config", 1, 9); }, FoundAt::OtherFilesCheck,
                   L"runtime\\vcredist.exe.config: an executable module"},
        ChangeCase{"ExtensionOfThisMachinesPathExt",
                   [](Media& m) {
                       // Appended with its own separator, so the extensions already in the list
                       // stay valid. The entry is upper case and the file's extension lower case,
                       // so the case also needs a comparison that ignores letter case.
                       m.platform.pathExtensions += L";.PY";
                       m.Add(L"runtime\\helper.py", 1, 9);
                   },
                   FoundAt::OtherFilesCheck, L"runtime\\helper.py: an executable module"},
        ChangeCase{"LocalFolderBesideAnInstaller",
                   [](Media& m) { m.platform.extraFolders.insert(L"runtime\\vcredist.exe.local"); },
                   FoundAt::OtherFilesCheck, L"runtime\\vcredist.exe.local: a .local folder"},
        ChangeCase{"LetterCaseTwinOfAnInstaller", [](Media& m) { m.Add(L"runtime\\VCRedist.exe", 5000, 9); },
                   FoundAt::OtherFilesCheck, L"runtime\\VCRedist.exe: spelled otherwise than the listed name"},
        ChangeCase{"LetterCaseTwinOfTheConfiguration", [](Media& m) { m.Add(L"_PRERQ.CONF", 120, 9); },
                   FoundAt::OtherFilesCheck, L"_PRERQ.CONF: spelled otherwise"},
        ChangeCase{"LetterCaseTwinOfAFolder", [](Media& m) { m.Add(L"Runtime\\vcredist.exe", 5000, 9); },
                   FoundAt::OtherFilesCheck, L"Runtime: spelled otherwise"},
        ChangeCase{"InstallerIsALink",
                   [](Media& m) { m.platform.mediaFiles[L"runtime\\vcredist.exe"].reparsePoint = true; },
                   FoundAt::ConfigCheck, L"runtime\\vcredist.exe: a link or junction"},
        ChangeCase{"FolderIsAJunction", [](Media& m) { m.platform.reparseFolders.insert(L"product"); },
                   FoundAt::ConfigCheck, L"product: a link or junction"},
        ChangeCase{"ProgramFolderUnlistable",
                   [](Media& m) { m.platform.unlistableFolders.insert(L"runtime"); },
                   FoundAt::OtherFilesCheck, L"runtime: cannot be listed"},
        ChangeCase{"EmptyList", [](Media& m) { m.platform.pinList.bytes.clear(); }, FoundAt::ConfigCheck,
                   L"the pin list: the list is empty"},
        ChangeCase{"CutList",
                   [](Media& m) { m.platform.pinList.bytes.resize(m.platform.pinList.bytes.size() / 2); },
                   FoundAt::ConfigCheck, L"the pin list: "},
        ChangeCase{"GiganticList", [](Media& m) { m.platform.pinList.bytes.append(kMaxPinListBytes, 'x'); },
                   FoundAt::ConfigCheck, L"the pin list: too large"}),
    [](const ::testing::TestParamInfo<ChangeCase>& tested) { return std::string(tested.param.name); });

TEST(MediaCheck, LeavesAloneWhatNoProgramLoads) {
    // No Relist follows the additions, so all three files are unlisted when the check runs. They
    // differ from the refused cases above in their kind, their folder or, for Setup.exe, their
    // name.
    Media media;
    media.Add(L"installers.log", 100, 9);   // written by nobody the list knows, but no module
    media.Add(L"docs\\extra.dll", 100, 9);  // a folder from which no listed program starts
    media.Add(L"Setup.exe", 100, 9);        // the program itself, which the list leaves out
    MediaCheck check(media.platform);
    ASSERT_TRUE(check.CheckConfigFile()) << media.Trace();
    EXPECT_TRUE(check.CheckOtherFiles()) << media.Trace();
}

TEST(MediaCheck, HoldsEveryFolderOnAListedPathParentsFirst) {
    Media media;
    media.Add(L"runtime\\x64\\deep.dll", 10, 9);
    // The folders to hold are derived from the listed paths, so the new file has to be in the list
    // for runtime\x64 to appear.
    media.Relist();
    MediaCheck check(media.platform);
    ASSERT_TRUE(check.CheckConfigFile()) << media.Trace();
    // The empty name is the media's top folder. A parent held before its child cannot be exchanged
    // while the child is being opened, so the order is part of what is compared.
    const std::vector<std::wstring> expected{L"", L"product", L"runtime", L"runtime\\x64"};
    EXPECT_EQ(media.platform.foldersHeld, expected);
}

// A media checked as before the first installer, with a setup script and a program whose
// folder has a space in its name.
struct CheckedMedia : Media {
    // Built after the base class, so the platform it refers to already exists, but before the
    // constructor below adds files and rewrites the list. That works because the list is read in
    // CheckConfigFile and not on construction.
    MediaCheck check{platform};
    CheckedMedia() {
        Add(L"setup.bat", 20, 0x06);
        Add(L"c\\My Tool\\marker.exe", 30, 0x07);
        Relist();
    }
    // A void function outside the constructor, as ASSERT_TRUE requires. A failed assertion leaves
    // this function and marks the test as failed, but the calling test goes on.
    void Check() {
        ASSERT_TRUE(check.CheckConfigFile()) << Trace();
        ASSERT_TRUE(check.CheckOtherFiles()) << Trace();
    }
};

// An empty applicationName has two meanings, told apart by starts: the command is refused, or it
// starts with its command line as given, as for a full path outside the media.
struct StartCase {
    const char* name;
    const wchar_t* commandLine;
    bool starts;
    const wchar_t* applicationName;
};

void PrintTo(const StartCase& tested, std::ostream* out) {
    *out << tested.name;
}

class PlannedStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(PlannedStart, GoesByTheListedPathOrTheSystemDirectoryNeverBySearch) {
    CheckedMedia media;
    media.Check();
    // Planted where a search would find them first.
    media.platform.mediaFiles[L"c\\My.exe"] = MemoryPlatform::MediaFile{1, Digest(9)};
    // The second argument is the label under which a refusal appears in the trace.
    const MediaCheck::StartPlan plan = media.check.PlanStart(GetParam().commandLine, L"setup command 0");
    EXPECT_EQ(plan.start, GetParam().starts) << media.Trace();
    EXPECT_EQ(Narrow(plan.applicationName), Narrow(GetParam().applicationName));
}

// Three kinds of name lead to a start: a Windows tool found in the system directory, a listed
// file, and a full path elsewhere. A listed file is returned in the list's spelling behind ".\":
// .\Runtime\VCREDIST loses its prefix, gains .exe, matches regardless of letter case and comes out
// as .\runtime\vcredist.exe. Paths relative to a drive or a parent folder are refused even when
// their tail is a listed name.
INSTANTIATE_TEST_SUITE_P(
    MediaCheck, PlannedStart,
    ::testing::Values(
        StartCase{"ShellOfTheSystemDirectory", L"cmd /c setup.bat", true, L"C:\\windows\\system32\\cmd.exe"},
        StartCase{"WindowsInstallerWithItsExtension", L"MSIEXEC.EXE /i product\\setup.msi", true,
                  L"C:\\windows\\system32\\msiexec.exe"},
        StartCase{"ListedInstaller", L"runtime\\vcredist.exe /q", true, L".\\runtime\\vcredist.exe"},
        StartCase{"ListedInstallerAfterDotSlashInAnotherCase", L".\\Runtime\\VCREDIST /q", true,
                  L".\\runtime\\vcredist.exe"},
        StartCase{"QuotedListedProgram", L"\"c\\My Tool\\marker.exe\" /S", true, L".\\c\\My Tool\\marker.exe"},
        StartCase{"UnquotedPathWithASpacePastAPlantedProgram", L"c\\My Tool\\marker.exe /S", true,
                  L".\\c\\My Tool\\marker.exe"},
        StartCase{"ListedScript", L"setup.bat", true, L".\\setup.bat"},
        StartCase{"FullPathOutsideTheMedia", L"\"C:\\Program Files\\Vendor\\post.exe\"", true, L""},
        StartCase{"ProgramOnlyOnThePath", L"notepad readme.txt", false, L""},
        StartCase{"UnlistedProgramOnTheMedia", L"c\\My.exe", false, L""},
        StartCase{"OutsideTheMediaByParentFolder", L"..\\tool.exe", false, L""},
        StartCase{"RootOfTheCurrentDrive", L"\\tool.exe", false, L""},
        // The current folder of drive C: the media's own only where the media is on C.
        StartCase{"DriveRelativePath", L"C:tool.exe /q", false, L""},
        StartCase{"DriveRelativeListedName", L"c:runtime\\vcredist.exe", false, L""},
        StartCase{"QuotedDriveRelativePath", L"\"D:runtime\\vcredist.exe\"", false, L""}),
    [](const ::testing::TestParamInfo<StartCase>& tested) { return std::string(tested.param.name); });

TEST(MediaCheck, ANotStartedCommandIsTracedAndTheOthersGoOn) {
    CheckedMedia media;
    media.Check();
    EXPECT_FALSE(media.check.PlanStart(L"notepad readme.txt", L"setup command 1").start);
    // The trace names notepad.exe although the command line says notepad: the extension is
    // completed before the program is looked up.
    EXPECT_TRUE(media.Traced(TraceText<TraceLine::PinnedProgramRefused>(L"setup command 1", L"notepad.exe")))
        << media.Trace();
    // A refused command is a fault of that command and not of the media, so the state stays intact
    // and the next command still gets its plan.
    EXPECT_TRUE(media.check.Intact());
    EXPECT_TRUE(media.check.PlanStart(L"cmd /c setup.bat", L"setup command 2").start);
}

TEST(MediaCheck, WhatIsPlantedAfterTheCheckIsFoundBeforeTheNextStart) {
    CheckedMedia media;
    media.Check();
    ASSERT_TRUE(media.check.PlanStart(L"runtime\\vcredist.exe", L"installer of component 0").start);
    // While that installer runs, a DLL is put beside the next one.
    media.Add(L"c\\My Tool\\version.dll", 1, 9);
    // PlanStart looks at the program folders again on each of these calls, so an earlier pass does
    // not cover a file that arrived later. The program named here is itself unchanged; its new
    // neighbour is the reason for the refusal.
    EXPECT_FALSE(media.check.PlanStart(L"\"c\\My Tool\\marker.exe\"", L"installer of component 1").start);
    EXPECT_FALSE(media.check.Intact());
    EXPECT_TRUE(media.Traced(L"pinned media changed: c\\My Tool\\version.dll: an executable module")) << media.Trace();
    // And nothing starts after that, whatever it names.
    EXPECT_FALSE(media.check.PlanStart(L"cmd /c setup.bat", L"setup command 0").start);
}

TEST(MediaCheck, AnUnpinnedBuildStartsEveryLineAsItIs) {
    MemoryPlatform platform;
    MediaCheck check(platform);
    ASSERT_TRUE(check.CheckConfigFile());
    // The same line is refused on a pinned media. Here the plan leaves the application name empty,
    // so the command line alone decides what runs.
    const MediaCheck::StartPlan plan = check.PlanStart(L"notepad readme.txt", L"setup command 0");
    EXPECT_TRUE(plan.start);
    EXPECT_TRUE(plan.applicationName.empty());
    EXPECT_TRUE(platform.debugLines.empty());
}

// The platform of a media whose hash is asked to stop, from within, once it has hashed a number
// of files: as the dialog does from its thread when the run ends while the hash runs.
class StoppingPlatform : public MemoryPlatform {
public:
    // The base class is a copy of the given platform. What the check holds, hashes and traces is
    // recorded in this object, so a test has to read it here and not from the media it was copied
    // from.
    StoppingPlatform(const MemoryPlatform& media, std::size_t stopAfter) : MemoryPlatform(media), m_stopAfter(stopAfter) {}
    // Set after construction, because the check needs the platform first. It must be set before
    // the file count reaches m_stopAfter, where HashHeldFile uses it without testing for null.
    MediaCheck* check = nullptr;
    bool HashHeldFile(std::size_t id, Sha256Digest& digest) override {
        const bool hashed = MemoryPlatform::HashHeldFile(id, digest);
        // Asked after the base class has recorded the file, so the count includes it. That file's
        // own result is still returned as it is; the stop takes effect before the next one.
        if (filesHashed.size() == m_stopAfter) check->StopHashing();
        return hashed;
    }

private:
    std::size_t m_stopAfter;
};

TEST(MediaCheck, AStoppedHashEndsBeforeItsNextFileAndRefusesFromThenOn) {
    Media media;
    // _prerq.conf, then the first other file in the list's order.
    StoppingPlatform platform(media.platform, 2);
    MediaCheck check(platform);
    platform.check = &check;
    ASSERT_TRUE(check.CheckConfigFile());
    // CheckConfigFile has hashed one file. The first file hashed here is the second in all, which
    // triggers the stop, so readme.txt is the next in order and is not begun.
    EXPECT_FALSE(check.HashOtherFiles());
    EXPECT_EQ(platform.filesHashed, (std::vector<std::wstring>{L"_prerq.conf", L"product\\setup.msi"}));
    // The stop is final: asking again neither resumes the hashing nor passes on the strength of
    // the files already done.
    EXPECT_FALSE(check.CheckOtherFiles());
    EXPECT_EQ(platform.filesHashed.size(), 2u);
    EXPECT_TRUE(TracedOn(platform, L"pinned media: hashing stopped before readme.txt: nothing more is read or run"));
    EXPECT_FALSE(TracedOn(platform, L"every listed file as released"));
}

TEST(MediaCheck, ChecksTheOtherFilesOnlyAfterTheConfiguration) {
    Media media;
    MediaCheck check(media.platform);
    // Without the first check no file is held and there is nothing to hash against, so the answer
    // is a refusal and not an empty success.
    EXPECT_FALSE(check.CheckOtherFiles());
    EXPECT_TRUE(media.platform.filesHeld.empty());
}

}  // namespace
}  // namespace setup
