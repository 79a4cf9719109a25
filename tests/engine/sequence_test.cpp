// The survey, the install worker and the setup sequence, against the in-memory platform.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "config.h"
#include "install.h"
#include "memory_platform.h"
#include "runner.h"
#include "survey.h"

namespace setup {
namespace {

// Runs the survey, the install worker and the setup commands against profiles and registry entries
// held in memory. SurveyComponents probes each indexed ID and leaves flags, a count and a list of
// names. The install step then uses that result, so the survey has to run first, and publishes its
// progress in a record. Names are read from the profile again at install time, so a change between
// the two steps shows. WithComponents builds the starting state, and RunWorker performs both steps
// and notes what the record held at each installer start.
constexpr wchar_t kInstalled[] = L"HKLM\\Software\\Installed,Version";

// A platform with components given as (installed?, name or nullptr, command or nullptr).
struct Component {
    bool installed;
    // Null leaves the Name_ key out, and the component is then listed as "(Unknown)".
    const wchar_t* name;
    // Null leaves the Cmd_ key out, so there is no installer to start.
    const wchar_t* command;
};

// num replaces the true count in Num, so a test can announce more components than it gives or
// write text that is no number.
MemoryPlatform WithComponents(std::initializer_list<Component> components, const wchar_t* num = nullptr) {
    MemoryPlatform platform;
    // The one readable value, matching kInstalled once that is split. Every installed component
    // shares it, and the Missing key is never added.
    platform.readableValues.insert({RootKey::LocalMachine, L"Software\\Installed", L"Version"});
    int i = 0;
    for (const Component& c : components) {
        platform.Set(L"Components", IndexedKey(L"ID_", i), c.installed ? kInstalled : L"HKLM\\Software\\Missing,Version");
        if (c.name) platform.Set(L"Components", IndexedKey(L"Name_", i), c.name);
        if (c.command) platform.Set(L"Components", IndexedKey(L"Cmd_", i), c.command);
        ++i;
    }
    // After the loop i equals the number of components given.
    platform.Set(L"Components", L"Num", num ? num : std::to_wstring(i));
    return platform;
}

// Reads m_nComponents flags from the array, so it needs a survey that allocated one.
std::vector<unsigned char> Flags(const SurveyResult& result) {
    return std::vector<unsigned char>(result.m_pMissing.get(), result.m_pMissing.get() + result.m_nComponents);
}

TEST(SurveyComponents, FlagsAndListsTheMissingOnesInIndexOrder) {
    MemoryPlatform platform = WithComponents({{false, L"A", L"a"}, {true, L"B", L"b"}, {false, L"C", L"c"}});
    SurveyResult result;
    SurveyComponents(platform, result);
    EXPECT_EQ(result.m_nComponents, 3);
    EXPECT_EQ(Flags(result), (std::vector<unsigned char>{1, 0, 1}));
    EXPECT_EQ(result.m_nMissing, 2);
    // Each name is followed by a line break, the last one too.
    EXPECT_EQ(result.m_strComponents, L"A\r\nC\r\n");
    // An installed component's name is not read.
    for (const std::wstring& key : platform.profileKeysRead) EXPECT_NE(key, L"Components/Name_1");
}

TEST(SurveyComponents, ListsUnnamedAndUnidentifiedComponentsAsUnknown) {
    // Num 3 with keys only for index 0, which has no name: the rest have no ID at all.
    MemoryPlatform platform = WithComponents({{true, L"A", L"a"}}, L"3");
    // Replaces the installed ID that WithComponents wrote, so index 0 is missing as well.
    platform.Set(L"Components", L"ID_0", L"HKLM\\Software\\Missing,Version");
    platform.profile[L"Components"].erase(L"Name_0");
    SurveyResult result;
    SurveyComponents(platform, result);
    // Indices 1 and 2 have no ID key and still count as missing, because Num decides how many are
    // looked at.
    EXPECT_EQ(result.m_nMissing, 3);
    EXPECT_EQ(result.m_strComponents, L"(Unknown)\r\n(Unknown)\r\n(Unknown)\r\n");
}

TEST(SurveyComponents, ProbesTheSameIdTwiceAndListsItTwice) {
    MemoryPlatform platform = WithComponents({{false, L"Same", L"x"}, {false, L"Same", L"x"}});
    SurveyResult result;
    SurveyComponents(platform, result);
    // Equal IDs are not merged or remembered: each index asks its own question.
    EXPECT_EQ(platform.probes.size(), 2u);
    EXPECT_EQ(result.m_strComponents, L"Same\r\nSame\r\n");
}

TEST(SurveyComponents, NonPositiveCountsAllocateAndProbeNothing) {
    // The profile does hold a missing component, so it is the count alone that keeps it from being
    // probed.
    for (const wchar_t* num : {L"0", L"-5", L"none", L""}) {
        MemoryPlatform platform = WithComponents({{false, L"A", L"a"}}, num);
        SurveyResult result;
        SurveyComponents(platform, result);
        EXPECT_FALSE(result.m_pMissing) << num;
        EXPECT_EQ(result.m_nMissing, 0);
        EXPECT_TRUE(result.m_strComponents.empty());
        EXPECT_TRUE(platform.probes.empty());
    }
    MemoryPlatform noFile;
    noFile.fileExists = false;
    SurveyResult result;
    SurveyComponents(noFile, result);
    EXPECT_EQ(result.m_nComponents, 0);
}

TEST(SurveyComponents, AllInstalledLeavesNothingMissing) {
    MemoryPlatform platform = WithComponents({{true, L"A", L"a"}, {true, L"B", L"b"}});
    SurveyResult result;
    SurveyComponents(platform, result);
    // The array exists here with each flag at zero, unlike the case of no components, where it
    // stays null.
    EXPECT_EQ(Flags(result), (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(result.m_nMissing, 0);
    EXPECT_EQ(result.m_strComponents, L"");
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves far more address space than the cap below allows, hence the condition
// around this test.
TEST(SurveyComponentsDeathTest, AnUnallocatableFlagArrayBehavesAsNoComponents) {
    // In a child whose address space is capped at 1 GiB, 2147483647 flags cannot be allocated.
    MemoryPlatform platform = WithComponents({{false, L"A", L"a"}}, L"2147483647");
    const auto surveyUnderCap = [&platform] {
            const rlimit cap{rlim_t{1} << 30, rlim_t{1} << 30};
            // The cap holds for the whole process and its hard limit is lowered too, so it is set
            // inside the child and not in the test program.
            setrlimit(RLIMIT_AS, &cap);
            SurveyResult result;
            SurveyComponents(platform, result);
            const bool asNoComponents = !result.m_pMissing && result.m_nComponents == 0 &&
                                        result.m_nMissing == 0 && platform.probes.empty();
            // The exit code is all the parent gets to see, so the checks are folded into it. A
            // child that crashes does not exit with 0 and fails the test as well.
            std::exit(asNoComponents ? 0 : 1);
    };
    EXPECT_EXIT(surveyUnderCap(), testing::ExitedWithCode(0), "");
}
#endif

// What the progress record held each time an installer ran.
struct Published {
    std::wstring command;
    int current;
    std::wstring caption, status;
    bool operator==(const Published& o) const {
        return command == o.command && current == o.current && caption == o.caption && status == o.status;
    }
};

std::vector<Published> RunWorker(MemoryPlatform& platform) {
    SurveyResult survey;
    SurveyComponents(platform, survey);
    ProgressRecord record;
    // The total is the number of missing components: with two of three missing the captions read
    // "of 2".
    record.m_nTotal = survey.m_nMissing;
    std::vector<Published> published;
    // The hook runs as an installer starts, so it sees what had been published by that moment.
    // Commands that cannot start do not reach it.
    platform.onRun = [&](const std::wstring& command) {
        const ProgressSnapshot now = CopyProgress(record);
        published.push_back({command, now.current, now.caption, now.status});
    };
    InstallJob job{platform, survey, record};
    // The thread procedure is called directly, so worker, hook and checks run one after another
    // and the list needs no lock.
    EXPECT_EQ(InstallThreadProc(&job), 0u);
    return published;
}

TEST(InstallMissingComponents, PublishesEachComponentBeforeItsInstallerRuns) {
    // B is installed and takes no number, so C is published as 2 although its index is also 2 only
    // by counting from zero.
    MemoryPlatform platform = WithComponents({{false, L"A", L"setup-a /q"}, {true, L"B", L"setup-b"}, {false, L"C", L"setup-c"}});
    EXPECT_EQ(RunWorker(platform), (std::vector<Published>{
                                       {L"setup-a /q", 1, L"Installing... 1 of 2", L"A..."},
                                       {L"setup-c", 2, L"Installing... 2 of 2", L"C..."},
                                   }));
}

TEST(InstallMissingComponents, CountsAnInstallerThatCannotStartAndGoesOn) {
    MemoryPlatform platform = WithComponents({{false, L"A", nullptr}, {false, nullptr, L"fails"}, {false, L"C", L"c"}});
    platform.canStart = [](const std::wstring& command) { return command == L"c"; };
    std::vector<Published> published = RunWorker(platform);
    EXPECT_EQ(platform.commandsSkipped, (std::vector<std::wstring>{L"fails"}));  // "(Unknown)" is not even tried
    // The count is 3 although one installer ran: the component without a command and the one that
    // failed each moved it on.
    EXPECT_EQ(published, (std::vector<Published>{{L"c", 3, L"Installing... 3 of 3", L"C..."}}));
}

TEST(InstallMissingComponents, ReadsTheNameAgainAtInstallTime) {
    MemoryPlatform platform = WithComponents({{false, L"Old name", L"a"}});
    SurveyResult survey;
    SurveyComponents(platform, survey);
    // Changes the name after the survey has copied the old one into its list.
    platform.Set(L"Components", L"Name_0", L"New name");
    ProgressRecord record;
    InstallMissingComponents(platform, survey, record);
    EXPECT_EQ(survey.m_strComponents, L"Old name\r\n");
    EXPECT_EQ(CopyProgress(record).status, L"New name...");
}

TEST(ProgressPosition, MultipliesBeforeDividing) {
    // The position is current * 990 / total, rounded down. For 3 of 7 that is 2970 / 7 = 424,
    // while dividing first would give 141 * 3 = 423.
    const struct {
        int total;
        std::vector<int> positions;
    } cases[] = {
        {1, {990}},
        {2, {495, 990}},
        {3, {330, 660, 990}},
        {7, {141, 282, 424, 565, 707, 848, 990}},
    };
    for (const auto& c : cases) {
        for (int k = 1; k <= c.total; ++k) EXPECT_EQ(ProgressPosition(k, c.total), c.positions[k - 1]) << k << " of " << c.total;
    }
    EXPECT_EQ(ProgressPosition(0, 3), 0);
    // 990 / 1000 rounds down to 0, and the next step gives 1980 / 1000 = 1.
    EXPECT_EQ(ProgressPosition(1, 1000), 0);
    EXPECT_EQ(ProgressPosition(2, 1000), 1);
    EXPECT_EQ(ProgressPosition(1000, 1000), 990);
    // The product is far beyond 32 bits, so it has to be formed in a wider type.
    EXPECT_EQ(ProgressPosition(2147483647, 2147483647), 990);
    // A total of zero must give 0 and not reach the division.
    EXPECT_EQ(ProgressPosition(1, 0), 0);
}

TEST(RunSetupCommands, RunsEachCommandInOrderAndSkipsThoseThatCannotStart) {
    MemoryPlatform platform;
    platform.Set(L"Setup", L"Num", L"4");
    platform.Set(L"Setup", L"Cmd_0", L"first");
    platform.Set(L"Setup", L"Cmd_2", L"third");
    platform.Set(L"Setup", L"Cmd_3", L"last");
    // Indices are written without padding, so this is a different key from Cmd_0.
    platform.Set(L"Setup", L"Cmd_00", L"never read");
    // Num 4 covers indices 0 to 3.
    platform.Set(L"Setup", L"Cmd_4", L"beyond Num");
    RunSetupCommands(platform);
    EXPECT_EQ(platform.commandsStarted, (std::vector<std::wstring>{L"first", L"third", L"last"}));
    EXPECT_TRUE(platform.commandsSkipped.empty());
}

TEST(RunAndWait, HandsTheDefaultOfAMissingKeyToNobody) {
    // A platform that would start anything, as CreateProcessW does once it finds "(Unknown).exe".
    MemoryPlatform platform;
    // With a platform that refuses nothing, it is left to the engine to hold back the "(Unknown)"
    // of the missing Cmd_0.
    platform.canStart = [](const std::wstring&) { return true; };
    platform.Set(L"Setup", L"Num", L"3");
    platform.Set(L"Setup", L"Cmd_1", L"second");
    platform.Set(L"Setup", L"Cmd_2", L"(Unknown) /q");  // written out, with arguments: a command line
    RunSetupCommands(platform);
    EXPECT_EQ(platform.commandsStarted, (std::vector<std::wstring>{L"second", L"(Unknown) /q"}));
    // The missing command was not offered to the platform at all, so it does not appear as skipped
    // either.
    EXPECT_TRUE(platform.commandsSkipped.empty());
    // The trace line is spelled out in full here, so a change of its wording fails this test.
    EXPECT_NE(std::find(platform.debugLines.begin(), platform.debugLines.end(),
                        L"Setup: setup command 0: not started, the key is missing: (Unknown)"),
              platform.debugLines.end());
}

TEST(RunSetupCommands, RunsNothingWithoutAPositiveCount) {
    for (const wchar_t* num : {L"0", L"-1", L"", L"x"}) {
        MemoryPlatform platform;
        platform.Set(L"Setup", L"Num", num);
        // A command is present, so an empty result can come only from the count.
        platform.Set(L"Setup", L"Cmd_0", L"first");
        RunSetupCommands(platform);
        EXPECT_TRUE(platform.commandsStarted.empty()) << num;
    }
}

}  // namespace
}  // namespace setup
