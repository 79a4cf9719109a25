// The prerequisite dialog's Install handler when the worker thread cannot be started: nothing is
// installed, no progress dialog appears, and the run ends as Cancel does.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "setup_app.h"
#include "support.h"
#include "windows_test_support.h"
#include "win32_platform.h"

namespace {

class RefusingThreadPlatform : public setup::Win32Platform {
public:
    std::atomic<int> threadStarts{0};
    setup::ThreadHandle StartThread(setup::ThreadEntry, void*) override {
        ++threadStarts;
        return nullptr;
    }
};

// Whether the run left a file of this name in the scratch directory: a command that ran.
bool Has(const setup::test::ScratchDirectory& media, const wchar_t* name) {
    return ::GetFileAttributesW((media.path() + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct DialogSearch {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK MatchOwnDialog(HWND window, LPARAM raw) {
    auto& search = *reinterpret_cast<DialogSearch*>(raw);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t text[64] = {}, cls[16] = {};
    ::GetWindowTextW(window, text, 64);
    ::GetClassNameW(window, cls, 16);
    if (pid == ::GetCurrentProcessId() && std::wstring(cls) == L"#32770" && search.caption == std::wstring(text)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// This process's top-level dialog with the given caption, or null.
HWND FindOwnDialog(const wchar_t* caption) {
    DialogSearch search{caption, nullptr};
    ::EnumWindows(MatchOwnDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(SetupDialog, AWorkerThatCannotStartEndsTheRunAsCancel) {
    setup::test::ScratchDirectory media;
    std::ofstream("_prerq.conf") << "[Components]\r\nNum=1\r\nID_0=HKCU\\Software\\NoSuchVendor\\NoSuchTool,Version\r\n"
                                    "Name_0=Runtime\r\nCmd_0=cmd /c type nul > installer-ran\r\n"
                                    "[Setup]\r\nNum=1\r\nCmd_0=cmd /c type nul > setup-ran\r\n";
    RefusingThreadPlatform platform;

    std::atomic<bool> clicked{false}, progressSeen{false};
    std::thread user([&] {
        // A hang's limit: the first window of a process under Wine waits for the X display and
        // Wine's desktop, up to 3 s measured on a loaded 2-core machine.
        const ULONGLONG until = ::GetTickCount64() + test_support::ScaledMs(30000);
        for (; ::GetTickCount64() < until && !clicked; ::Sleep(20)) {
            if (HWND dialog = FindOwnDialog(L"Setup")) {
                ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                               reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
                clicked = true;
            }
        }
        for (int i = 0; i < 25; ++i, ::Sleep(20)) progressSeen = progressSeen || FindOwnDialog(L"Installing");
    });

    // QueryPerformanceCounter: a difference of tick counts may come out a tick short.
    const std::int64_t start = test_support::NowMicroseconds();
    CSetupApp app(platform);
    EXPECT_FALSE(app.InitInstance());
    const std::int64_t elapsedUs = test_support::NowMicroseconds() - start;
    user.join();

    ASSERT_TRUE(clicked);
    EXPECT_EQ(platform.threadStarts, 1);
    EXPECT_FALSE(progressSeen);
    EXPECT_FALSE(FindOwnDialog(L"Setup"));
    EXPECT_FALSE(Has(media, L"installer-ran"));
    EXPECT_FALSE(Has(media, L"setup-ran"));
    // The pause still comes before the (skipped) setup commands: a lower bound, which load only
    // lengthens.
    EXPECT_GE(elapsedUs, 500 * 1000);
}

}  // namespace
