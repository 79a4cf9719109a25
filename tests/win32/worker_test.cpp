// The install worker on a real thread, running stub installers, watched by a reader that copies
// the progress record as often as it can, as the progress dialog's timer does every 100 ms.
#include <gtest/gtest.h>

#include <map>

#include "install.h"
#include "support.h"
#include "survey.h"
#include "win32_platform.h"

namespace setup {
namespace {

const DWORD kInstallTimeoutMs = test::ScaledMs(60000);

TEST(InstallWorker, PublishesEachComponentInOrderWhileItsInstallerRuns) {
    test::ScratchDirectory dir;
    test::ScratchKey key(HKEY_CURRENT_USER);
    const DWORD one = 1;
    key.Set(L"Version", REG_DWORD, &one, sizeof(one));
    const std::wstring log = dir.path() + L"log.txt";
    const auto stub = [&](const wchar_t* tag) {
        return test::StubCommand() + L" --log \"" + log + L"\" --tag " + tag + L" --sleep 200";
    };
    const std::wstring absent = L"HKCU\\" + key.subkey() + L",Absent";
    // Components A, B and D are missing; C is installed and passed over.
    dir.WriteConfig(L"[Components]\r\nNum=4\r\n"
                    L"ID_0=" + absent + L"\r\nName_0=Runtime A\r\nCmd_0=" + stub(L"a") + L"\r\n"
                    L"ID_1=" + absent + L"\r\nName_1=Framework B\r\nCmd_1=" + stub(L"b") + L"\r\n"
                    L"ID_2=HKCU\\" + key.subkey() + L",Version\r\nName_2=C\r\nCmd_2=" + stub(L"c") + L"\r\n"
                    L"ID_3=" + absent + L"\r\nName_3=Driver D\r\nCmd_3=" + stub(L"d") + L"\r\n");
    const std::wstring names[] = {L"Runtime A", L"Framework B", L"Driver D"};
    const std::wstring tags[] = {L"a", L"b", L"d"};

    Win32Platform platform;
    SurveyResult survey;
    SurveyComponents(platform, survey);
    ASSERT_EQ(survey.m_nMissing, 3);

    ProgressRecord record;
    record.m_nTotal = survey.m_nMissing;
    InstallJob job{platform, survey, record};
    const ThreadHandle thread = platform.StartThread(InstallThreadProc, &job);
    ASSERT_NE(thread, nullptr);

    // Read until the thread has ended; note when each ordinal was first seen.
    std::map<int, std::int64_t> firstSeen;
    int last = 0;
    long torn = 0, backwards = 0, reads = 0;
    const ULONGLONG deadline = ::GetTickCount64() + kInstallTimeoutMs;
    DWORD waited = WAIT_TIMEOUT;
    while (waited == WAIT_TIMEOUT && ::GetTickCount64() < deadline) {
        waited = ::WaitForSingleObject(static_cast<HANDLE>(thread), 0);
        const ProgressSnapshot copy = CopyProgress(record);
        ++reads;
        const bool consistent =
            copy.current == 0
                ? copy.caption.empty() && copy.status.empty()
                : copy.current <= 3 && copy.caption == L"Installing... " + std::to_wstring(copy.current) + L" of 3" &&
                      copy.status == names[copy.current - 1] + L"...";
        if (!consistent) ++torn;
        if (copy.current < last) ++backwards;
        if (copy.current != last) firstSeen.emplace(copy.current, test::NowMicroseconds());
        last = copy.current;
    }
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the worker did not end in time";
    DWORD exitCode = 1;
    EXPECT_TRUE(::GetExitCodeThread(static_cast<HANDLE>(thread), &exitCode));
    EXPECT_EQ(exitCode, 0u);
    platform.CloseThread(thread);

    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(backwards, 0);
    // The record keeps showing the last component after the thread has ended.
    const ProgressSnapshot final = CopyProgress(record);
    EXPECT_EQ(final.current, 3);
    EXPECT_EQ(final.status, L"Driver D...");

    // The installers ran in order, one at a time; each component was published before its
    // installer started and not replaced before it ended.
    const std::vector<test::LogLine> lines = test::ReadStubLog(log);
    ASSERT_EQ(lines.size(), 6u);
    ASSERT_EQ(firstSeen.size(), 3u) << "every ordinal is shown for the 200 ms its installer runs";
    for (int k = 1; k <= 3; ++k) {
        const test::LogLine& start = lines[2 * (k - 1)];
        const test::LogLine& end = lines[2 * (k - 1) + 1];
        EXPECT_EQ(test_support::Widen(start.kind + " " + start.tag), L"start " + tags[k - 1]);
        EXPECT_EQ(test_support::Widen(end.kind + " " + end.tag), L"end " + tags[k - 1]);
        EXPECT_LT(firstSeen[k], start.us) << "component " << k << " published after its installer started";
        if (k < 3) {
            EXPECT_GT(firstSeen[k + 1], end.us) << "component " << k + 1 << " published too early";
        }
    }
}

}  // namespace
}  // namespace setup
