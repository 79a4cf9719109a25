// The main install scenario fifty times in a row: two of three components missing, Install, two
// setup commands. Every run must end the same way, and nothing of ours may be left running.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "driver.h"
#include "resource.h"
#include "run_fixture.h"

namespace e2e {
namespace {

constexpr int kRuns = 50;

// A registry value of the test's own that makes one component present.
class PresentValue {
public:
    PresentValue() : m_subkey(L"Software\\SetupE2E\\repeat-" + std::to_wstring(::GetCurrentProcessId())) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr) == ERROR_SUCCESS) {
            const DWORD value = 1;
            ::RegSetValueExW(key, L"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
            ::RegCloseKey(key);
        }
    }
    ~PresentValue() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subkey.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\SetupE2E");  // only once it is empty
    }
    std::wstring Spec() const { return L"HKCU\\" + m_subkey + L",Version"; }

private:
    std::wstring m_subkey;
};

TEST(Repeat, MainInstallScenarioFiftyTimesInARowLeavesNothingRunning) {
    PresentValue present;
    std::vector<std::int64_t> runMs;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + " of " + std::to_string(kRuns));
        MediaFolder media;
        media.WriteConfig({{L"HKCU\\Software\\SetupE2E\\Absent,Version", L"Runtime", StubCommand(media, "installer0")},
                           {present.Spec(), L"Framework", StubCommand(media, "installer1")},
                           {L"", L"Driver", StubCommand(media, "installer2")}},
                          {StubCommand(media, "setup0"), StubCommand(media, "setup1")});
        SetupRun setup;
        ASSERT_TRUE(setup.Start(media.Path())) << "CreateProcessW failed with error " << setup.StartError();
        const HWND dialog = setup.WaitForDialog(IDC_COMPONENT_LIST, kAppearTimeoutMs);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(WindowText(::GetDlgItem(dialog, IDC_COMPONENT_LIST)), L"Runtime\r\nDriver\r\n");
        ::PostMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        ASSERT_TRUE(setup.WaitForExit(kExitTimeoutMs)) << "Setup.exe did not end";
        ASSERT_FALSE(IsExceptionCode(setup.ExitCode())) << "exit code " << Hex(setup.ExitCode());
        // Nothing that the run started outlives it (the job would end it when the run object goes).
        ASSERT_TRUE(WaitUntil([&] { return setup.ProcessesLeft() == 0; }, ScaledMs(2000)))
            << setup.ProcessesLeft() << " processes of the run are still running";

        const std::vector<LogLine> log = media.ReadLog();
        ASSERT_EQ(StartedTags(log), (std::vector<std::string>{"installer0", "installer2", "setup0", "setup1"}));
        const LogLine* previousEnd = nullptr;
        for (const char* tag : {"installer0", "installer2", "setup0", "setup1"}) {
            const LogLine* start = MediaFolder::Find(log, "start", tag);
            const LogLine* end = MediaFolder::Find(log, "end", tag);
            ASSERT_TRUE(start && end) << tag << " did not run to its end";
            if (previousEnd) {
                ASSERT_GE(start->us, previousEnd->us) << tag << " did not wait for " << previousEnd->tag;
            }
            previousEnd = end;
        }
        runMs.push_back(Ms(setup.ExitSeenUs() - setup.StartedUs()));
    }
    std::sort(runMs.begin(), runMs.end());
    std::cout << "[ measured ] " << kRuns << " runs: fastest " << runMs.front() << " ms, median "
              << runMs[runMs.size() / 2] << " ms, slowest " << runMs.back() << " ms\n";

    // And none escaped its run's job: every process of the machine, by image.
    EXPECT_TRUE(ProcessesRunning(SetupExePath()).empty()) << "a Setup.exe is still running";
    EXPECT_TRUE(ProcessesRunning(StubInstallerPath()).empty()) << "a stand-in installer is still running";
}

}  // namespace
}  // namespace e2e
