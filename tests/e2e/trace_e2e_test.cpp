// The decision trace of the real Setup.exe, read as a debug-output viewer reads it, while the
// run is driven through its dialogs: the main scenario, a file with every trap, Cancel, and no
// configuration file; each ends with the line that tells a whole run.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "debug_output.h"
#include "driver.h"
#include "resource.h"
#include "run_fixture.h"
#include "trace_lines.h"

namespace e2e {
namespace {

using setup::TraceLine;

constexpr wchar_t kUnknownProduct[] = L"{3F2A8C61-7B0D-4E59-A1C4-9D6E2B8F0A73}";

// How the trace names this build's registry view: Setup.exe and the tests are built alike.
std::wstring ViewText() {
    if (sizeof(void*) == 8) return L"in the 64-bit view";
    BOOL wow64 = FALSE;
    ::IsWow64Process(::GetCurrentProcess(), &wow64);
    return wow64 ? L"in the 32-bit view of 64-bit Windows" : L"in the registry of 32-bit Windows";
}

// The error with which CreateProcessW refuses a command line here, as Setup.exe will meet it.
long StartError(const std::wstring& commandLine) {
    std::wstring writable = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(nullptr, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created))
        return static_cast<long>(::GetLastError());
    ::TerminateProcess(created.hProcess, 1);
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return 0;
}

class TraceE2E : public RunFixture {
protected:
    void SetUp() override {
        if (!m_listener.Failure().empty()) GTEST_FAIL() << m_listener.Failure();
    }

    // The run's trace once it has ended; the last messages may still be on their way.
    std::vector<std::wstring> TraceOfRun(size_t expectedLines) {
        WaitUntil([&] { return m_listener.Lines(m_run.ProcessId()).size() >= expectedLines; }, kStepTimeoutMs, 5);
        ::Sleep(100);  // nothing more may follow
        return WithoutProcessIds(m_listener.Lines(m_run.ProcessId()));
    }

    // Runs Setup.exe in directory, presses button if the prerequisite dialog shows, waits for
    // the end, and compares the trace with expected.
    void RunAndCompare(const std::wstring& directory, int button, const std::vector<std::wstring>& expected) {
        ASSERT_TRUE(m_run.Start(directory));
        if (button) {
            const HWND dialog = WaitForSetupDialog();
            ASSERT_NE(dialog, nullptr);
            Click(dialog, button);
        }
        ExpectEndsWithoutCrash();
        const std::vector<std::wstring> lines = TraceOfRun(expected.size());
        EXPECT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
            EXPECT_EQ(i < lines.size() ? Narrow(lines[i]) : "(none)", i < expected.size() ? Narrow(expected[i]) : "(none)")
                << "line " << i;
        }
    }

    std::wstring ConfigLine() const { return Line<TraceLine::ConfigFile>(m_media.ConfigPath()); }

    DebugOutputListener m_listener;  // before the run starts, gone after it has ended
    TestRegistryKey m_key;
};

TEST_F(TraceE2E, MainScenarioInstallThenSetupCommands) {
    m_key.SetString(L"Version", L"1.0");
    const std::wstring framework = QuickStub("installer1") + L" --exit 3";
    const std::wstring package = QuickStub("installer2");
    const std::wstring setup0 = QuickStub("setup0"), setup1 = QuickStub("setup1");
    m_media.WriteConfig({{m_key.Spec(L"Version"), L"Runtime", QuickStub("installer0")},
                         {m_key.AbsentKeySpec(), L"Framework", framework},
                         {kUnknownProduct, L"Package", package}},
                        {setup0, setup1});
    const std::wstring key = L"HKEY_CURRENT_USER\\" + m_key.Subkey();
    const std::wstring installer1 = L"installer of component 1", installer2 = L"installer of component 2";
    RunAndCompare(m_media.Path(), IDOK, {
        ConfigLine(),
        Line<TraceLine::ComponentCount>(L"3 components"),
        Line<TraceLine::Component>(0, m_key.Spec(L"Version"), L"registry value \"Version\" of " + key + L" " +
                                                                 ViewText() + L": value read: installed (state 5)"),
        Line<TraceLine::Component>(1, m_key.AbsentKeySpec(), L"registry value \"Version\" of " + key + L"\\Absent " +
                                                                 ViewText() + L": key not found (error 2): missing (state 2)"),
        Line<TraceLine::Component>(2, kUnknownProduct,
                                   L"product code: Windows Installer state -1 (unknown product): missing (state -1)"),
        Line<TraceLine::SurveyMissing>(2, L"3 components"),
        Line<TraceLine::UserChoseInstall>(),
        Line<TraceLine::Installing>(1, 2, 1, L"Framework"),
        Line<TraceLine::ProcessStarted>(installer1, L"#", framework),
        Line<TraceLine::ProcessEnded>(installer1, L"#", 3),
        Line<TraceLine::Installing>(2, 2, 2, L"Package"),
        Line<TraceLine::ProcessStarted>(installer2, L"#", package),
        Line<TraceLine::ProcessEnded>(installer2, L"#", 0),
        Line<TraceLine::SetupCommandCount>(L"2 setup commands"),
        Line<TraceLine::ProcessStarted>(L"setup command 0", L"#", setup0),
        Line<TraceLine::ProcessEnded>(L"setup command 0", L"#", 0),
        Line<TraceLine::ProcessStarted>(L"setup command 1", L"#", setup1),
        Line<TraceLine::ProcessEnded>(L"setup command 1", L"#", 0),
        EndingLine(),
    });
}

TEST_F(TraceE2E, EveryTrapSaysWhatSetupDidWithIt) {
    m_key.SetString(L"Version", L"1.0");
    const std::wstring spec = m_key.Spec(L"Version");
    const std::wstring lowerCase = L"hkcu" + spec.substr(4);
    const std::wstring setup0 = QuickStub("setup0");
    // An unquoted path with spaces: the platform tries each prefix and finds none.
    const std::wstring unquoted = L"C:\\No Such Folder\\setup.exe /quiet";
    m_media.WriteConfig(L"[Components]\r\nNum=6\r\n"
                        L"ID_00=" + spec + L"\r\nName_0=Padded\r\nCmd_0=" + QuickStub("installer0") + L"\r\n"
                        L"ID_1=" + lowerCase + L"\r\nName_1=Lower case\r\nCmd_1=" + QuickStub("installer1") + L"\r\n"
                        L"ID_2=" + spec + L" Number\r\nName_2=Spaced\r\nCmd_2=" + QuickStub("installer2") + L"\r\n"
                        L"ID_4={not-a-product-code\r\nName_4=Bogus\r\nCmd_4=missing-installer.exe /q\r\n"
                        L"ID_5=HKCU\\Software\r\nName_5=No comma\r\nCmd_5=" + unquoted + L"\r\n"
                        L"\r\n[Setup]\r\nNum=2\r\nCmd_0=" + setup0 + L"\r\nCmd_01=never read\r\n");
    const std::wstring key = L"HKEY_CURRENT_USER\\" + m_key.Subkey();
    const auto installer = [](int index) { return L"installer of component " + std::to_wstring(index); };
    RunAndCompare(m_media.Path(), IDOK, {
        ConfigLine(),
        Line<TraceLine::ComponentCount>(L"6 components"),
        Line<TraceLine::Component>(0, L"", L"no ID: missing (state 2)"),
        Line<TraceLine::Component>(1, lowerCase, L"registry root \"hkcu\" is not in the root key table (upper case "
                                                 L"names only): missing (state 2)"),
        Line<TraceLine::Component>(2, spec + L" Number", L"registry value \"Version\" of " + key + L" " + ViewText() +
                                                            L": value read: installed (state 5)"),
        Line<TraceLine::Component>(3, L"", L"no ID: missing (state 2)"),
        Line<TraceLine::Component>(4, L"{not-a-product-code",
                                   L"product code: Windows Installer state -2 (invalid product code): missing (state -2)"),
        Line<TraceLine::Component>(5, L"HKCU\\Software",
                                   L"registry spec without a comma before the value name: missing (state 2)"),
        Line<TraceLine::SurveyMissing>(5, L"6 components"),
        Line<TraceLine::UserChoseInstall>(),
        Line<TraceLine::Installing>(1, 5, 0, L"Padded"),
        Line<TraceLine::ProcessStarted>(installer(0), L"#", QuickStub("installer0")),
        Line<TraceLine::ProcessEnded>(installer(0), L"#", 0),
        Line<TraceLine::Installing>(2, 5, 1, L"Lower case"),
        Line<TraceLine::ProcessStarted>(installer(1), L"#", QuickStub("installer1")),
        Line<TraceLine::ProcessEnded>(installer(1), L"#", 0),
        Line<TraceLine::Installing>(3, 5, 3, L"(Unknown)"),
        Line<TraceLine::NotStartedKeyMissing>(installer(3), L"(Unknown)"),
        Line<TraceLine::Installing>(4, 5, 4, L"Bogus"),
        Line<TraceLine::NotStartedCreateProcess>(installer(4), 2, L"missing-installer.exe /q"),
        Line<TraceLine::Installing>(5, 5, 5, L"No comma"),
        Line<TraceLine::NotStartedCreateProcess>(installer(5), StartError(unquoted), unquoted),
        Line<TraceLine::SetupCommandCount>(L"2 setup commands"),
        Line<TraceLine::ProcessStarted>(L"setup command 0", L"#", setup0),
        Line<TraceLine::ProcessEnded>(L"setup command 0", L"#", 0),
        Line<TraceLine::NotStartedKeyMissing>(L"setup command 1", L"(Unknown)"),
        EndingLine(),
    });
}

TEST_F(TraceE2E, CancelRunsNothing) {
    m_media.WriteConfig({{m_key.AbsentKeySpec(), L"Runtime", QuickStub("installer0")}}, {QuickStub("setup0")});
    RunAndCompare(m_media.Path(), IDCANCEL, {
        ConfigLine(),
        Line<TraceLine::ComponentCount>(L"1 component"),
        Line<TraceLine::Component>(0, m_key.AbsentKeySpec(),
                                   L"registry value \"Version\" of HKEY_CURRENT_USER\\" + m_key.Subkey() + L"\\Absent " +
                                       ViewText() + L": key not found (error 2): missing (state 2)"),
        Line<TraceLine::SurveyMissing>(1, L"1 component"),
        Line<TraceLine::UserChoseCancel>(),
        EndingLine(),
    });
}

TEST_F(TraceE2E, NoConfigurationFileInTheCurrentDirectory) {
    RunAndCompare(m_media.Path(), 0, {
        Line<TraceLine::ConfigFileNotFound>(m_media.ConfigPath()),
        Line<TraceLine::ComponentCount>(L"0 components"),
        Line<TraceLine::SurveyNoComponents>(),
        Line<TraceLine::SetupCommandCount>(L"0 setup commands"),
        EndingLine(),
    });
}

// ---- a viewer that never reads changes nothing of a run ----

// A debug-output viewer's objects, made by a process that never reads them: the "buffer ready"
// event is never set. Holding the session's DBWinMutex as well keeps every writer out of it.
class SilentViewer {
public:
    explicit SilentViewer(bool holdTheMutex) {
        m_mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
        if (!m_mapping || ::GetLastError() == ERROR_ALREADY_EXISTS) m_failure = "DBWIN_BUFFER exists already";
        m_bufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        m_dataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        if (!m_bufferReady || !m_dataReady) m_failure = "the viewer's events could not be made";
        if (holdTheMutex) {
            m_mutex = ::CreateMutexW(nullptr, TRUE, L"DBWinMutex");
            if (!m_mutex || ::GetLastError() == ERROR_ALREADY_EXISTS) m_failure = "DBWinMutex could not be taken";
        }
    }
    ~SilentViewer() {
        if (m_mutex) ::ReleaseMutex(m_mutex);
        for (HANDLE handle : {m_mutex, m_dataReady, m_bufferReady, m_mapping})
            if (handle) ::CloseHandle(handle);
    }
    SilentViewer(const SilentViewer&) = delete;
    SilentViewer& operator=(const SilentViewer&) = delete;

    const std::string& Failure() const { return m_failure; }

private:
    HANDLE m_mapping = nullptr;
    HANDLE m_bufferReady = nullptr;
    HANDLE m_dataReady = nullptr;
    HANDLE m_mutex = nullptr;
    std::string m_failure;
};

class SilentTraceViewer : public ::testing::Test {
protected:
    // Microseconds from the start of a run until its setup command started; the run is then
    // waited for to its end.
    std::int64_t SetupCommandStartsAfterUs() {
        MediaFolder media;
        media.WriteConfig(std::vector<Component>{}, {StubCommand(media, "setup0")});
        SetupRun run;
        EXPECT_TRUE(run.Start(media.Path()));
        EXPECT_TRUE(run.WaitForExit(kExitTimeoutMs)) << "Setup.exe did not end";
        EXPECT_FALSE(IsExceptionCode(run.ExitCode())) << "Setup.exe crashed: exit code " << Hex(run.ExitCode());
        const LogLine* start = MediaFolder::Find(media.ReadLog(), "start", "setup0");
        EXPECT_NE(start, nullptr) << "the setup command did not run";
        return start ? start->us - run.StartedUs() : 0;
    }
};

TEST_F(SilentTraceViewer, DelaysNeitherTheSetupCommandsNorTheEnd) {
    for (const bool holdTheMutex : {false, true}) {
        SCOPED_TRACE(holdTheMutex ? "the viewer holds DBWinMutex" : "the viewer never sets buffer ready");
        const std::int64_t alone = SetupCommandStartsAfterUs();
        std::int64_t silenced = 0;
        {
            SilentViewer viewer(holdTheMutex);
            ASSERT_EQ(viewer.Failure(), "");
            silenced = SetupCommandStartsAfterUs();
        }
        std::cout << "[ measured ] setup command started " << Ms(alone) << " ms after launch alone, " << Ms(silenced)
                  << " ms with " << (holdTheMutex ? "a viewer holding DBWinMutex" : "a silent viewer") << "\n";
        // Without the queue: 10 s a line for a silent viewer (OutputDebugStringW's wait for the
        // buffer), for ever behind a held mutex, and four lines come before the setup command:
        // 40 s at least. The margin is half of that, against the run just before on the same
        // machine: load does not make one run 20 s slower than the one before it, and a slower
        // machine does not shorten that wait, so the margin is not scaled.
        constexpr std::int64_t kStallMarginMs = 20000;
        EXPECT_LT(Ms(silenced), Ms(alone) + kStallMarginMs)
            << "the setup command started " << Ms(silenced) << " ms after launch, against " << Ms(alone)
            << " ms with nobody listening";
    }
}

}  // namespace
}  // namespace e2e
