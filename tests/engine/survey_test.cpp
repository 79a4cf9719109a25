// The survey: which components are missing, against the in-memory platform.
#include <gtest/gtest.h>

#include <cstdlib>
#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "components_platform.h"
#include "survey.h"

namespace setup {
namespace {

// Runs SurveyComponents over configurations held in a MemoryPlatform and checks what it leaves in
// a SurveyResult: a flag for each component, the count of missing ones and their names, each
// followed by CRLF. The platform also records the keys read and the probes made, so the tests can
// check what was not done. Flags copies the raw array into a vector and takes its length from
// m_nComponents, so the tests call it only after a survey that leaves an array.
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
    EXPECT_EQ(result.m_strComponents, L"A\r\nC\r\n");
    // An installed component's name is not read.
    for (const std::wstring& key : platform.profileKeysRead) EXPECT_NE(key, L"Components/Name_1");
}

TEST(SurveyComponents, ListsUnnamedAndUnidentifiedComponentsAsUnknown) {
    // Num 3 with keys only for index 0, which has no name: the rest have no ID at all.
    MemoryPlatform platform = WithComponents({{true, L"A", L"a"}}, L"3");
    // Replaces the ID of an installed component, so index 0 is missing because its probe fails,
    // while 1 and 2 are missing without an ID.
    platform.Set(L"Components", L"ID_0", L"HKLM\\Software\\Missing,Version");
    platform.profile[L"Components"].erase(L"Name_0");
    SurveyResult result;
    SurveyComponents(platform, result);
    EXPECT_EQ(result.m_nMissing, 3);
    EXPECT_EQ(result.m_strComponents, L"(Unknown)\r\n(Unknown)\r\n(Unknown)\r\n");
}

TEST(SurveyComponents, ProbesTheSameIdTwiceAndListsItTwice) {
    MemoryPlatform platform = WithComponents({{false, L"Same", L"x"}, {false, L"Same", L"x"}});
    SurveyResult result;
    SurveyComponents(platform, result);
    // Two probes for one ID: an earlier answer is not reused, and the list keeps duplicates.
    EXPECT_EQ(platform.probes.size(), 2u);
    EXPECT_EQ(result.m_strComponents, L"Same\r\nSame\r\n");
}

TEST(SurveyComponents, NonPositiveCountsAllocateAndProbeNothing) {
    // Text without digits counts as 0. A component is configured each time, so an empty probe list
    // shows that Num alone sets the bound.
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
    EXPECT_EQ(Flags(result), (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(result.m_nMissing, 0);
    EXPECT_EQ(result.m_strComponents, L"");
}

TEST(SurveyComponents, ASecondSurveyReplacesTheFirst) {
    MemoryPlatform platform = WithComponents({{false, L"A", L"a"}, {false, L"B", L"b"}});
    SurveyResult result;
    SurveyComponents(platform, result);
    // The same result is used again with A now installed. Adding to the old values would give 3
    // missing and the list A, B, B.
    platform.Set(L"Components", L"ID_0", kInstalled);
    SurveyComponents(platform, result);
    EXPECT_EQ(Flags(result), (std::vector<unsigned char>{0, 1}));
    EXPECT_EQ(result.m_nMissing, 1);
    EXPECT_EQ(result.m_strComponents, L"B\r\n");

    // A count of 0 must also drop the array left by the survey before.
    platform.Set(L"Components", L"Num", L"0");
    SurveyComponents(platform, result);
    EXPECT_FALSE(result.m_pMissing);
    EXPECT_EQ(result.m_nMissing, 0);
    EXPECT_EQ(result.m_strComponents, L"");
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
TEST(SurveyComponentsDeathTest, AnUnallocatableFlagArrayBehavesAsNoComponents) {
    // In a child whose address space is capped at 1 GiB, 2147483647 flags cannot be allocated.
    MemoryPlatform platform = WithComponents({{false, L"A", L"a"}}, L"2147483647");
    const auto surveyUnderCap = [&platform] {
            // The cap is 1073741824 bytes, too few for 2147483647 flags even at one byte each.
            const rlimit cap{rlim_t{1} << 30, rlim_t{1} << 30};
            setrlimit(RLIMIT_AS, &cap);
            SurveyResult result;
            SurveyComponents(platform, result);
            const bool asNoComponents = !result.m_pMissing && result.m_nComponents == 0 &&
                                        result.m_nMissing == 0 && platform.probes.empty();
            // Only the exit code gets back to the parent process, so the four conditions are
            // folded into it.
            std::exit(asNoComponents ? 0 : 1);
    };
    EXPECT_EXIT(surveyUnderCap(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace setup
