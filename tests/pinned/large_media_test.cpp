// A pinned Setup.exe on a large media: the other files hash while the user reads the list, and
// the prerequisite dialog keeps answering throughout, before Install and while Install waits for
// the hash; a second Install or a Cancel meanwhile changes nothing; a changed payload still stops
// everything; a Cancel while the hash runs ends the run without waiting for the whole hash.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "debug_output.h"
#include "driver.h"
#include "resource.h"
#include "run_fixture.h"

namespace e2e {
namespace {

const std::vector<std::string> kWholeInstall = {"installer0", "installer1", "setup0"};

std::wstring LargeExePath() {
    return WindowsPath(SETUP_PINNED_LARGE_EXE);
}

// The payload files that the build pinned beside the test media's own files, by media path.
std::vector<std::wstring> PayloadPaths() {
    std::vector<std::wstring> paths;
    for (int index = 1; index <= SETUP_PINNED_LARGE_PAYLOADS; ++index)
        paths.push_back(L"\\installers\\payload-" + std::to_wstring(index) + L".bin");
    return paths;
}

// Makes a file of zeros of the pinned payloads' size: extending an empty file leaves it sparse
// where the file system allows, so nothing is written to disk.
bool MakeZeroFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    size.QuadPart = static_cast<LONGLONG>(SETUP_PINNED_LARGE_PAYLOAD_MIB) * 1024 * 1024;
    const bool made = ::SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    ::CloseHandle(file);
    return made;
}

// Writes one byte 0x01 into the middle of a file of zeros, its size unchanged.
bool ChangeOneByte(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER middle;
    middle.QuadPart = static_cast<LONGLONG>(SETUP_PINNED_LARGE_PAYLOAD_MIB) * 512 * 1024;
    const unsigned char byte = 1;
    DWORD written = 0;
    const bool changed =
        ::SetFilePointerEx(file, middle, nullptr, FILE_BEGIN) && ::WriteFile(file, &byte, 1, &written, nullptr) && written == 1;
    ::CloseHandle(file);
    return changed;
}

// How a series of WM_NULL sent to a window went.
struct Answering {
    int asked = 0;
    int missed = 0;
    std::int64_t longestUs = 0;

    void Ask(HWND window, DWORD limitMs) {
        const std::int64_t before = NowMicroseconds();
        DWORD_PTR result = 0;
        // Without SMTO_ABORTIFHUNG, so that the limit alone decides: Wine takes a thread that was
        // kept from its messages for 5 s (the dialog's start on a loaded or emulated machine) for
        // hung a while after, and such a send fails at once although the dialog answers in time.
        const bool answered =
            ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, limitMs, &result) != 0;
        const std::int64_t tookUs = NowMicroseconds() - before;
        ++asked;
        // A window that has gone meanwhile (the dialog ends when the media is refused) is not one
        // that did not answer, nor one that answered late.
        if (answered) {
            longestUs = std::max(longestUs, tookUs);
        } else if (::IsWindow(window)) {
            ++missed;
        }
    }
};

struct LargeCase {
    const char* name;
    bool payloadChanged;  // one byte of the last payload: the hash must refuse the media
};

class LargeMedia : public RunFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::CopyTree(WindowsPath(SETUP_PINNED_MEDIA), m_media.Path()));
        for (const std::wstring& payload : PayloadPaths()) {
            ASSERT_TRUE(MakeZeroFile(m_media.Path() + payload));
        }
    }

    // A window of the run that is neither of the two dialogs: the message box.
    HWND Message() const {
        for (HWND dialog : m_run.Dialogs(true))
            if (!::GetDlgItem(dialog, IDC_COMPONENT_LIST) && !::GetDlgItem(dialog, IDC_INSTALL_PROGRESS)) return dialog;
        return nullptr;
    }

    // Sends WM_NULL to the dialog every 20 ms, the first at once, until done() holds after a send
    // (or the run ends, or timeoutMs have passed). Each send's limit is a hang's: the goal, an
    // answer within 100 ms, is checked on the longest answer at native speed, where the latency
    // label runs these tests on an otherwise idle host; on a loaded or emulated machine the
    // dialog's thread waits for a processor before it answers.
    Answering AnswersUntil(HWND dialog, const std::function<bool()>& done, DWORD timeoutMs) {
        Answering answering;
        const ULONGLONG until = ::GetTickCount64() + timeoutMs;
        while (m_run.Running() && ::IsWindow(dialog)) {
            answering.Ask(dialog, ScaledMs(kAnswerLimitMs));
            if (done() || ::GetTickCount64() >= until) break;
            ::Sleep(20);
        }
        return answering;
    }
};

class LargeMediaInstall : public LargeMedia, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(LargeMediaInstall, TheDialogAnswersWhileTheMediaHashesAndInstallWaitsForTheHash) {
    if (GetParam().payloadChanged) {
        ASSERT_TRUE(ChangeOneByte(m_media.Path() + PayloadPaths().back()));
    }
    ASSERT_TRUE(m_run.Start(m_media.Path(), LargeExePath()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);

    // While the user reads the list, the hash runs: 15 sends, 300 ms at native speed. A count,
    // not a span, so that a busy machine that keeps this thread waiting cannot leave it none.
    int readingSends = 0;
    Answering reading = AnswersUntil(dialog, [&] { return ++readingSends == 15; }, kStepTimeoutMs);

    const std::int64_t clickedUs = NowMicroseconds();
    Click(dialog, IDOK);
    // A second Install, a Cancel and Esc while Install waits: none may do anything.
    Click(dialog, IDOK);
    Click(dialog, IDCANCEL);
    PostKey(dialog, VK_ESCAPE);
    const auto installedOrRefused = [&] {
        return Message() != nullptr || MediaFolder::Find(m_media.ReadLog(), "start", "installer0") != nullptr;
    };
    Answering installing = AnswersUntil(dialog, installedOrRefused, kExitTimeoutMs);
    const std::int64_t answeredUntilUs = NowMicroseconds();

    std::cout << "[ measured ] " << reading.asked << " WM_NULL while the list shows, " << reading.missed
              << " unanswered, longest " << reading.longestUs << " us; " << installing.asked
              << " WM_NULL from Install for " << Ms(answeredUntilUs - clickedUs) << " ms, " << installing.missed
              << " unanswered, longest " << installing.longestUs << " us\n";
    EXPECT_EQ(reading.missed, 0) << "the dialog did not answer while the list showed";
    EXPECT_EQ(installing.missed, 0) << "the dialog did not answer while Install waited for the hash";
    EXPECT_GT(reading.asked, 0);
    EXPECT_GT(installing.asked, 0);
    if (LatencyChecked("the prerequisite dialog answers WM_NULL within 100 ms while the media hashes")) {
        EXPECT_LE(reading.longestUs, 100 * 1000);
        EXPECT_LE(installing.longestUs, 100 * 1000);
    }

    if (GetParam().payloadChanged) {
        HWND message = nullptr;
        WaitUntil([&] { return (message = Message()) != nullptr; }, kAppearTimeoutMs, 10);
        ASSERT_NE(message, nullptr) << "the changed payload was not refused";
        EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty()) << "something ran from the changed media";
        Click(message, IDOK);
        ExpectEndsWithoutCrash();
        EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty());
        return;
    }
    ExpectEndsWithoutCrash();
    EXPECT_EQ(StartedTags(m_media.ReadLog()), kWholeInstall);  // once each: the second Install did nothing
}

INSTANTIATE_TEST_SUITE_P(PinnedLargeMedia, LargeMediaInstall,
                         ::testing::Values(LargeCase{"Untouched", false}, LargeCase{"OnePayloadByteChanged", true}),
                         CaseName());

TEST_F(LargeMedia, CancelWhileTheMediaHashesStopsTheHashAndRunsNothing) {
    DebugOutputListener listener;
    ASSERT_EQ(listener.Failure(), "");
    ASSERT_TRUE(m_run.Start(m_media.Path(), LargeExePath()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    Click(dialog, IDCANCEL);
    ExpectEndsWithoutCrash();
    EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty());

    const std::vector<std::wstring> lines = listener.Lines(m_run.ProcessId());
    const auto traced = [&](const std::wstring& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
    };
    EXPECT_TRUE(traced(L"user chose Cancel"));
    // The payloads take the hash long enough that the Cancel comes before the last of them.
    EXPECT_TRUE(traced(L"pinned media: hashing stopped before installers\\payload-")) << "the hash was not stopped";
    EXPECT_FALSE(traced(L"pinned media changed"));
}

}  // namespace
}  // namespace e2e
