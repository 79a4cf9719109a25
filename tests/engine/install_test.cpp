// The install worker and its progress record, against the in-memory platform.
#include <gtest/gtest.h>

#include "components_platform.h"
#include "install.h"
#include "survey.h"

namespace setup {
namespace {

// What the progress record held each time an installer ran.
struct Published {
    std::wstring command;
    int current;
    std::wstring caption, status;
    bool operator==(const Published& o) const {
        return command == o.command && current == o.current && caption == o.caption && status == o.status;
    }
};

// Surveys the platform, then calls the worker's thread procedure directly, so the work is finished
// when this returns. The onRun callback copies the record at the moment a command runs, which is
// how a test sees values that the next component overwrites.
std::vector<Published> RunWorker(MemoryPlatform& platform) {
    SurveyResult survey;
    SurveyComponents(platform, survey);
    ProgressRecord record;
    // The total has to be in the record before the worker starts: it is the 2 in "Installing... 1
    // of 2".
    record.m_nTotal = survey.m_nMissing;
    std::vector<Published> published;
    platform.onRun = [&](const std::wstring& command) {
        const ProgressSnapshot now = CopyProgress(record);
        published.push_back({command, now.current, now.caption, now.status});
    };
    InstallJob job{platform, survey, record};
    EXPECT_EQ(InstallThreadProc(&job), 0u);
    return published;
}

TEST(InstallMissingComponents, PublishesEachComponentBeforeItsInstallerRuns) {
    // B is already present, so it counts neither in the total nor in the position: C is 2 of 2
    // although it is third in the list.
    MemoryPlatform platform = WithComponents({{false, L"A", L"setup-a /q"}, {true, L"B", L"setup-b"}, {false, L"C", L"setup-c"}});
    EXPECT_EQ(RunWorker(platform), (std::vector<Published>{
                                       {L"setup-a /q", 1, L"Installing... 1 of 2", L"A..."},
                                       {L"setup-c", 2, L"Installing... 2 of 2", L"C..."},
                                   }));
}

TEST(InstallMissingComponents, CountsAnInstallerThatCannotStartAndGoesOn) {
    // A has no command, and the second component has no name and a command that cannot start. Both
    // still advance the count, so C is published as 3 of 3.
    MemoryPlatform platform = WithComponents({{false, L"A", nullptr}, {false, nullptr, L"fails"}, {false, L"C", L"c"}});
    platform.canStart = [](const std::wstring& command) { return command == L"c"; };
    std::vector<Published> published = RunWorker(platform);
    EXPECT_EQ(platform.commandsSkipped, (std::vector<std::wstring>{L"fails"}));  // "(Unknown)" is not even tried
    EXPECT_EQ(published, (std::vector<Published>{{L"c", 3, L"Installing... 3 of 3", L"C..."}}));
}

TEST(InstallMissingComponents, ReadsTheNameAgainAtInstallTime) {
    MemoryPlatform platform = WithComponents({{false, L"Old name", L"a"}});
    SurveyResult survey;
    SurveyComponents(platform, survey);
    // The rename falls between survey and install: the survey's text keeps the old name, while the
    // status comes from a fresh read.
    platform.Set(L"Components", L"Name_0", L"New name");
    ProgressRecord record;
    InstallMissingComponents(platform, survey, record);
    EXPECT_EQ(survey.m_strComponents, L"Old name\r\n");
    EXPECT_EQ(CopyProgress(record).status, L"New name...");
}

TEST(ProgressPosition, MultipliesBeforeDividing) {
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
        // For 3 of 7, 3 * 990 / 7 is 424; dividing first would give 3 * 141 = 423, and the last
        // step would end at 987 instead of 990.
        for (int k = 1; k <= c.total; ++k) EXPECT_EQ(ProgressPosition(k, c.total), c.positions[k - 1]) << k << " of " << c.total;
    }
    EXPECT_EQ(ProgressPosition(0, 3), 0);
    EXPECT_EQ(ProgressPosition(1, 1000), 0);
    EXPECT_EQ(ProgressPosition(2, 1000), 1);
    EXPECT_EQ(ProgressPosition(1000, 1000), 990);
    // The product here is far beyond a 32-bit int, so it has to be formed in a wider type before
    // the division.
    EXPECT_EQ(ProgressPosition(2147483647, 2147483647), 990);
    EXPECT_EQ(ProgressPosition(1, 0), 0);
}

}  // namespace
}  // namespace setup
