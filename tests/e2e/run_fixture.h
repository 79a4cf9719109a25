// A test fixture of the end-to-end robustness tests: a media folder, hold events for the
// stand-in installers and one Setup.exe run, with the waits those tests share. Everything is
// let go at the end, whatever the test did.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "resource.h"

namespace e2e {

// Limits that catch a hang, far above what a passing run takes: on a loaded 2-core machine (the
// suites of a ctest -j 8 beside these tests) a dialog took up to 18 s to appear or a run to end,
// and a step after a release up to 5 s; a Wine program's first start is slow too.
inline const DWORD kAppearTimeoutMs = ScaledMs(120000);
inline const DWORD kExitTimeoutMs = ScaledMs(120000);
inline const DWORD kStepTimeoutMs = ScaledMs(60000);

inline std::int64_t Ms(std::int64_t us) { return us / 1000; }

// True where the latency goal is checked (native speed); elsewhere the running test's name and
// the goal are printed and noted for the lane's summary.
inline bool LatencyChecked(const std::string& goal) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test_support::LatencyChecked(
        (std::string(test->test_suite_name()) + "." + test->name() + ": " + goal).c_str());
}

inline std::string Hex(DWORD value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

// Names the cases of a table by their name field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
        return tested.param.name;
    }
};

inline std::vector<std::string> StartedTags(const std::vector<LogLine>& log) {
    std::vector<std::string> tags;
    for (const LogLine& line : log)
        if (line.kind == "start") tags.push_back(line.tag);
    return tags;
}

// A registry key of the test's own under HKCU\Software, removed at the end.
class TestRegistryKey {
public:
    TestRegistryKey() {
        static int counter = 0;
        m_subkey = L"Software\\SetupE2E\\run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                   std::to_wstring(++counter);
        ::RegCreateKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                          nullptr);
    }
    ~TestRegistryKey() {
        if (m_key) ::RegCloseKey(m_key);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subkey.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\SetupE2E");  // only once it is empty
    }
    TestRegistryKey(const TestRegistryKey&) = delete;
    TestRegistryKey& operator=(const TestRegistryKey&) = delete;

    void SetString(const wchar_t* name, const std::wstring& value) {
        ::RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void SetDword(const wchar_t* name, DWORD value) {
        ::RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    const std::wstring& Subkey() const { return m_subkey; }
    // The presence ID of a value of this key (which need not exist).
    std::wstring Spec(const wchar_t* valueName) const { return L"HKCU\\" + m_subkey + L"," + valueName; }
    std::wstring AbsentKeySpec() const { return L"HKCU\\" + m_subkey + L"\\Absent,Version"; }

private:
    std::wstring m_subkey;
    HKEY m_key = nullptr;
};

class RunFixture : public ::testing::Test {
protected:
    void TearDown() override {
        m_holds.ReleaseAll();
        m_run.Kill();
    }

    std::wstring HeldStub(const std::string& tag, const std::wstring& extra = L"") {
        std::wstring options = extra.empty() ? L"" : extra + L" ";
        return StubCommand(m_media, tag, options + L"--hold " + m_holds.Create(tag));
    }
    std::wstring QuickStub(const std::string& tag) { return StubCommand(m_media, tag); }

    HWND WaitForSetupDialog(DWORD timeoutMs = kAppearTimeoutMs) {
        return m_run.WaitForDialog(IDC_COMPONENT_LIST, timeoutMs);
    }
    HWND WaitForProgressDialog() { return m_run.WaitForDialog(IDC_INSTALL_PROGRESS, kAppearTimeoutMs); }

    bool WaitForLog(const std::string& kind, const std::string& tag, DWORD timeoutMs = kStepTimeoutMs) {
        return WaitUntil([&] { return MediaFolder::Find(m_media.ReadLog(), kind, tag) != nullptr; }, timeoutMs, 5);
    }
    bool WaitForStatus(HWND progress, const std::wstring& status) {
        return WaitUntil([&] { return ChildTexts(progress, IDC_STATIC) == std::vector<std::wstring>{status}; },
                         kStepTimeoutMs, 5);
    }

    static void Click(HWND dialog, int id) { ::PostMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
    static std::wstring ListText(HWND setupDialog) { return WindowText(::GetDlgItem(setupDialog, IDC_COMPONENT_LIST)); }

    // Waits for the run to end on its own and checks that it did not end by an exception.
    void ExpectEndsWithoutCrash(DWORD timeoutMs = kExitTimeoutMs) {
        ASSERT_TRUE(m_run.WaitForExit(timeoutMs)) << "Setup.exe did not end on its own";
        EXPECT_FALSE(IsExceptionCode(m_run.ExitCode())) << "Setup.exe crashed: exit code " << Hex(m_run.ExitCode());
    }

    MediaFolder m_media;
    Holds m_holds;
    SetupRun m_run;  // last, so that it is ended first
};

}  // namespace e2e
