// End-to-end tests of a WM_QUIT posted to Setup.exe's dialog thread while an installer runs (a
// tool or a stray PostQuitMessage can do it): the progress dialog's loop ends early, but every
// installer still runs to its end, one after another, and the setup command only after them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "resource.h"
#include "run_fixture.h"

namespace e2e {
namespace {

struct QuitCase {
    const char* name;
    // The installer (of installer0 to installer3) that is running when the WM_QUIT comes.
    int heldInstaller;
};

class QuitDuringInstall : public RunFixture, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringInstall, EveryInstallerStillRunsInTurnAndTheSetupCommandAfterThem) {
    const int held = GetParam().heldInstaller;
    std::vector<Component> components;
    for (int i = 0; i < 4; ++i) {
        const std::string tag = "installer" + std::to_string(i);
        components.push_back({L"", L"Component " + std::to_wstring(i),
                              i == held ? HeldStub(tag) : StubCommand(m_media, tag, L"--sleep 100")});
    }
    m_media.WriteConfig(components, {QuickStub("setup0")});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    Click(setupDialog, IDOK);
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);
    const std::string heldTag = "installer" + std::to_string(held);
    ASSERT_TRUE(WaitForLog("start", heldTag, kAppearTimeoutMs)) << heldTag << " did not start";

    const DWORD dialogThread = ::GetWindowThreadProcessId(progress, nullptr);
    ASSERT_TRUE(::PostThreadMessageW(dialogThread, WM_QUIT, 0, 0));
    // Long enough for whatever the quit would start to have started.
    ::Sleep(ScaledMs(1000));
    {
        const std::vector<std::string> started = StartedTags(m_media.ReadLog());
        EXPECT_EQ(started.back(), heldTag) << "something started beside the held installer";
    }
    EXPECT_TRUE(m_run.Running()) << "Setup.exe ended while an installer ran";
    // The dialog thread must not sit in a blocking wait meanwhile: the prerequisite dialog answers.
    if (::IsWindow(setupDialog)) EXPECT_TRUE(Answers(setupDialog));

    m_holds.Release(heldTag);
    ExpectEndsWithoutCrash();

    const std::vector<LogLine> log = m_media.ReadLog();
    const std::vector<std::string> order = {"installer0", "installer1", "installer2", "installer3", "setup0"};
    EXPECT_EQ(StartedTags(log), order);
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        const LogLine* end = MediaFolder::Find(log, "end", order[i]);
        const LogLine* next = MediaFolder::Find(log, "start", order[i + 1]);
        ASSERT_NE(end, nullptr) << order[i] << " did not run to its end";
        ASSERT_NE(next, nullptr) << order[i + 1] << " did not start";
        EXPECT_GE(next->us, end->us) << order[i + 1] << " started before " << order[i] << " ended";
    }
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitDuringInstall,
                         ::testing::Values(QuitCase{"WhileTheFirstInstallerRuns", 0},
                                           QuitCase{"WhileALaterInstallerRuns", 2}),
                         CaseName());

}  // namespace
}  // namespace e2e
