// End-to-end tests of installers and setup commands that misbehave: one that crashes, one that
// fails, one that runs until released, one that hands its work to a child and exits at once,
// one killed from outside. Whatever one of them does, everything after it still runs, in order.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "resource.h"
#include "run_fixture.h"

namespace e2e {
namespace {

enum class Misbehaviour { Crashes, ExitsWithFailure, RunsUntilReleased, StartsAChildAndExits, KilledFromOutside };

struct FaultyCase {
    const char* name;
    Misbehaviour kind;
};

// The log's start line of a tag, or nullptr.
const LogLine* Started(const std::vector<LogLine>& log, const std::string& tag) {
    return MediaFolder::Find(log, "start", tag);
}

class FaultyInstaller : public RunFixture, public ::testing::WithParamInterface<FaultyCase> {
protected:
    // The command of a misbehaving stand-in with this tag.
    std::wstring Faulty(const std::string& tag) {
        switch (GetParam().kind) {
            case Misbehaviour::Crashes:
                return StubCommand(m_media, tag, L"--crash write");
            case Misbehaviour::ExitsWithFailure:
                return StubCommand(m_media, tag, L"--exit 1603");
            case Misbehaviour::RunsUntilReleased:
            case Misbehaviour::KilledFromOutside:
                return HeldStub(tag);
            case Misbehaviour::StartsAChildAndExits: {
                // The child's arguments are one argument of the parent, its inner quotes escaped.
                const std::wstring child = L"--log \\\"" + m_media.LogPath() + L"\\\" --tag " + Widen(tag) +
                                           L"-child --hold " + m_holds.Create(tag + "-child");
                // Not last: a profile value that begins and ends with a quote loses both.
                return StubCommand(m_media, tag, L"--spawn-child \"" + child + L"\" --sleep 50");
            }
        }
        return std::wstring();
    }

    // Does to the running stand-in with this tag what the case needs, until the one that follows
    // it (tag next) is to start. dialogs: the windows that must keep answering meanwhile.
    void Drive(const std::string& tag, const std::string& next, const std::vector<HWND>& dialogs) {
        ASSERT_TRUE(WaitForLog("start", tag, kAppearTimeoutMs)) << tag << " did not start";
        switch (GetParam().kind) {
            case Misbehaviour::Crashes:
            case Misbehaviour::ExitsWithFailure:
                break;
            case Misbehaviour::RunsUntilReleased:
                MeasureAnswers(dialogs);
                EXPECT_EQ(Started(m_media.ReadLog(), next), nullptr) << next << " did not wait for " << tag;
                m_holds.Release(tag);
                break;
            case Misbehaviour::KilledFromOutside: {
                std::vector<DWORD> children;
                ASSERT_TRUE(WaitUntil([&] { return !(children = ChildProcesses(m_run.ProcessId())).empty(); },
                                      kStepTimeoutMs))
                    << "the stand-in " << tag << " is not a child of Setup.exe";
                ASSERT_EQ(children.size(), 1u);
                HANDLE child = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, children[0]);
                ASSERT_NE(child, nullptr);
                EXPECT_EQ(Started(m_media.ReadLog(), next), nullptr) << next << " did not wait for " << tag;
                m_killedUs[tag] = NowMicroseconds();
                EXPECT_TRUE(::TerminateProcess(child, 0xDEAD));
                EXPECT_EQ(::WaitForSingleObject(child, kStepTimeoutMs), WAIT_OBJECT_0);
                ::CloseHandle(child);
                break;
            }
            case Misbehaviour::StartsAChildAndExits:
                // The next one starts while the child still holds: only the first process was
                // waited for.
                ASSERT_TRUE(WaitForLog("start", next)) << next << " waited for the child of " << tag;
                EXPECT_TRUE(WaitForLog("start", tag + "-child"));
                EXPECT_EQ(MediaFolder::Find(m_media.ReadLog(), "end", tag + "-child"), nullptr);
                m_holds.Release(tag + "-child");
                break;
        }
    }

    // Each dialog is sent WM_NULL 60 times, 50 ms apart (3 s at native speed), and must answer
    // each. The goal, every answer within 100 ms, is checked at native speed, where the latency
    // label runs these tests on an otherwise idle host; the limit of each send is a hang's, since
    // on a loaded or emulated machine the dialog's thread waits for a processor before it answers.
    // A count of rounds rather than a span of 3 s: how many sends fit into a span measures the
    // machine's load, not the dialogs.
    void MeasureAnswers(const std::vector<HWND>& dialogs) {
        if (dialogs.empty()) return;
        constexpr int kRounds = 60;
        std::int64_t longestUs = 0;
        int asked = 0, missed = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (HWND dialog : dialogs) {
                const std::int64_t before = NowMicroseconds();
                DWORD_PTR result = 0;
                // SMTO_BLOCK alone: Wine's 5 s judgement of a hung thread is no measure here.
                const bool answered = ::SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_BLOCK,
                                                            ScaledMs(kAnswerLimitMs), &result) != 0;
                longestUs = std::max(longestUs, NowMicroseconds() - before);
                ++asked;
                if (!answered) ++missed;
            }
            ::Sleep(50);
        }
        std::cout << "[ measured ] " << asked << " WM_NULL to " << dialogs.size() << " dialogs, " << missed
                  << " unanswered, longest answer " << longestUs << " us\n";
        EXPECT_EQ(missed, 0) << "a dialog did not answer within " << ScaledMs(kAnswerLimitMs) << " ms";
        if (LatencyChecked("the dialogs answer WM_NULL within 100 ms, every 50 ms, while an installer runs")) {
            EXPECT_LE(longestUs, 100 * 1000);
        }
    }

    std::map<std::string, std::int64_t> m_killedUs;
};

TEST_P(FaultyInstaller, DoesNotStopTheSequenceEverythingAfterItRunsInOrder) {
    m_media.WriteConfig({{L"", L"Faulty runtime", Faulty("bad-installer")},
                         {L"", L"Framework", QuickStub("installer-after")}},
                        {Faulty("bad-setup"), QuickStub("setup-after")});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    Click(setupDialog, IDOK);
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);

    // The prerequisite dialog, disabled behind the progress dialog, must answer as well.
    Drive("bad-installer", "installer-after", {setupDialog, progress});
    Drive("bad-setup", "setup-after", {});
    ExpectEndsWithoutCrash();

    const std::vector<LogLine> log = m_media.ReadLog();
    std::vector<std::string> started = StartedTags(log);
    // A child's start is logged by the child itself, whenever it gets there: it is checked
    // above, not in the order.
    started.erase(std::remove_if(started.begin(), started.end(),
                                 [](const std::string& tag) { return tag.size() > 6 && tag.substr(tag.size() - 6) == "-child"; }),
                  started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"bad-installer", "installer-after", "bad-setup", "setup-after"}));

    for (const auto& pair : {std::make_pair("bad-installer", "installer-after"), std::make_pair("bad-setup", "setup-after")}) {
        const LogLine* end = MediaFolder::Find(log, "end", pair.first);
        const LogLine* next = Started(log, pair.second);
        ASSERT_NE(next, nullptr) << pair.second << " did not run";
        const bool ends = GetParam().kind != Misbehaviour::Crashes && GetParam().kind != Misbehaviour::KilledFromOutside;
        EXPECT_EQ(end != nullptr, ends) << pair.first;
        if (end) {
            EXPECT_GE(next->us, end->us) << pair.second << " started before " << pair.first << " ended";
        }
        if (GetParam().kind == Misbehaviour::KilledFromOutside) {
            EXPECT_GE(next->us, m_killedUs[pair.first]) << pair.second << " started before " << pair.first << " was killed";
        }
        EXPECT_NE(MediaFolder::Find(log, "end", pair.second), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faulty, FaultyInstaller,
    ::testing::Values(FaultyCase{"Crashes", Misbehaviour::Crashes},
                      FaultyCase{"ExitsWithAFailureCode", Misbehaviour::ExitsWithFailure},
                      FaultyCase{"RunsUntilReleased", Misbehaviour::RunsUntilReleased},
                      FaultyCase{"StartsAChildAndExitsAtOnce", Misbehaviour::StartsAChildAndExits},
                      FaultyCase{"KilledFromOutside", Misbehaviour::KilledFromOutside}),
    CaseName());

}  // namespace
}  // namespace e2e
