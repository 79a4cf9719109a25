// Registry probes against values that the test writes itself, under scratch keys in HKCU and HKLM.
#include <gtest/gtest.h>

#include <vector>

#include "probe.h"
#include "support.h"
#include "win32_platform.h"

namespace setup {
namespace {

using test::ScratchKey;

// The view this build does NOT read without a view flag: the 32-bit one for a 64-bit build,
// the 64-bit one for a 32-bit build on 64-bit Windows.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

const std::wstring kLongName(200, L'n');  // longer than the 127 characters of the old field

// The same values under one root.
struct ScratchValues {
    explicit ScratchValues(HKEY root) : key(root) {
        const wchar_t text[] = L"1.0.0";
        const DWORD number = 42;
        const std::vector<BYTE> fits(512, 0xAB), tooBig(513, 0xAB);
        key.Set(L"Sz", REG_SZ, text, sizeof(text));
        key.Set(L"Dword", REG_DWORD, &number, sizeof(number));
        key.Set(L"Empty", REG_SZ, L"", sizeof(wchar_t));
        key.Set(L"Bin512", REG_BINARY, fits.data(), 512);
        key.Set(L"Bin513", REG_BINARY, tooBig.data(), 513);
        key.Set(L"Install", REG_SZ, text, sizeof(text));
        key.Set(kLongName, REG_SZ, text, sizeof(text));
        // Only the 127-character prefix of this name exists: probing a cut name would find it.
        key.Set(std::wstring(127, L'p'), REG_SZ, text, sizeof(text));
    }
    ScratchKey key;
};

struct Case {
    const char* label;   // the case's name in the test list
    std::wstring root;   // as the registry spec writes it; empty for HKCU and HKLM in turn
    std::wstring value;  // what follows the comma
    int expected;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

class RegistryProbeTest : public ::testing::TestWithParam<Case> {};

TEST_P(RegistryProbeTest, ProbesScratchValuesInBothRoots) {
    const Case& c = GetParam();
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const bool machine = root == HKEY_LOCAL_MACHINE;
        const ScratchValues values(root);
        const std::wstring rootName = !c.root.empty() ? c.root : (machine ? L"HKLM" : L"HKCU");
        const std::wstring spec = rootName + L"\\" + values.key.subkey() + L"," + c.value;
        Win32Platform platform;
        EXPECT_EQ(QueryComponentState(platform, spec), c.expected) << (machine ? "HKLM" : "HKCU") << " value of " << c.value.size() << " characters";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, RegistryProbeTest,
    ::testing::Values(Case{"String", L"", L"Sz", 5},
                      Case{"Dword", L"", L"Dword", 5},
                      Case{"EmptyString", L"", L"Empty", 5},
                      Case{"Binary512Bytes", L"", L"Bin512", 5},
                      Case{"Binary513Bytes", L"", L"Bin513", 2},  // ERROR_MORE_DATA
                      Case{"MissingValue", L"", L"Absent", 2},
                      Case{"NameEndsAtSpace", L"", L"Install Dir", 5},
                      Case{"LongValueName", L"", kLongName, 5},
                      Case{"OnlyPrefixOfNameExists", L"", std::wstring(127, L'p') + L"q", 2}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(RootNames, RegistryProbeTest,
                         ::testing::Values(Case{"LowerCaseHkcu", L"hkcu", L"Sz", 2},
                                           Case{"LowerCaseHklm", L"hklm", L"Sz", 2},
                                           Case{"PerformanceData", L"HKEY_PERFORMANCE_DATA", L"Sz", 2}),
                         CaseName);

TEST(RegistryProbe, LongRootNamesReachTheSameKeys) {
    const ScratchValues user(HKEY_CURRENT_USER), machine(HKEY_LOCAL_MACHINE);
    Win32Platform platform;
    EXPECT_EQ(QueryComponentState(platform, L"HKEY_CURRENT_USER\\" + user.key.subkey() + L",Sz"), 5);
    EXPECT_EQ(QueryComponentState(platform, L"HKEY_LOCAL_MACHINE\\" + machine.key.subkey() + L",Sz"), 5);
}

TEST(RegistryProbe, MissingKeyIsAbsent) {
    const ScratchKey key(HKEY_LOCAL_MACHINE);
    Win32Platform platform;
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\" + key.subkey() + L"\\Absent,Sz"), 2);
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\" + key.subkey()), 2);  // no comma, no value
    EXPECT_EQ(QueryComponentState(platform, L""), 2);
}

// What the probe report says the registry answered, by the real functions' error codes.
TEST(RegistryProbe, ReportsTheErrorsOfOpeningAndReadingAndTheView) {
    const ScratchValues values(HKEY_LOCAL_MACHINE);
    const std::wstring key = L"HKLM\\" + values.key.subkey();
    const struct {
        std::wstring spec;
        long openError, readError;
        int state;
    } cases[] = {
        {key + L",Sz", ERROR_SUCCESS, ERROR_SUCCESS, 5},
        {key + L",Bin512", ERROR_SUCCESS, ERROR_SUCCESS, 5},
        {key + L",Bin513", ERROR_SUCCESS, ERROR_MORE_DATA, 2},
        {key + L",Absent", ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, 2},
        {key + L"\\Absent,Sz", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS, 2},
    };
    // The view of this process: a 64-bit build the 64-bit one; a 32-bit build the 32-bit one,
    // of 64-bit Windows when it runs under WOW64.
    BOOL wow64 = FALSE;
    ::IsWow64Process(::GetCurrentProcess(), &wow64);
    const RegistryView view = sizeof(void*) == 8 ? RegistryView::Native64Bit
                              : wow64            ? RegistryView::Wow32Bit
                                                 : RegistryView::Only32Bit;
    for (const auto& c : cases) {
        Win32Platform platform;
        const ProbeReport report = ProbeComponent(platform, c.spec);
        EXPECT_TRUE(report.registryAsked);
        EXPECT_EQ(report.registry.openError, c.openError) << test_support::Narrow(c.spec);
        EXPECT_EQ(report.registry.readError, c.readError) << test_support::Narrow(c.spec);
        EXPECT_EQ(report.state, c.state);
        EXPECT_TRUE(report.viewKnown);
        EXPECT_EQ(report.view, view);
    }
}

TEST(RegistryProbe, ValueOnlyInTheOtherViewIsAbsent) {
    // HKLM\Software is split between the views (HKCU\Software is shared, so it cannot show this).
    const ScratchKey other(HKEY_LOCAL_MACHINE, kOtherView);
    const DWORD one = 1;
    other.Set(L"Version", REG_DWORD, &one, sizeof(one));

    // The value is there, seen through the other view ...
    HKEY check = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, other.subkey().c_str(), 0, KEY_READ | kOtherView, &check),
              ERROR_SUCCESS);
    ::RegCloseKey(check);
    // ... but not through this program's own view, which the probe reads.
    Win32Platform platform;
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\" + other.subkey() + L",Version"), 2);

    // The same key and value in the own view is found: only the view made the difference.
    const ScratchKey own(HKEY_LOCAL_MACHINE, 0, other.subkey());
    own.Set(L"Version", REG_DWORD, &one, sizeof(one));
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\" + other.subkey() + L",Version"), 5);

    // For the 32-bit Setup.exe that own view is Software\Wow6432Node of the 64-bit one, where
    // 32-bit installers write.
    if (sizeof(void*) == 4) {
        const std::wstring software = L"Software\\";
        ASSERT_EQ(other.subkey().compare(0, software.size(), software), 0);
        const std::wstring wow = L"Software\\Wow6432Node\\" + other.subkey().substr(software.size());
        ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wow.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &check),
                  ERROR_SUCCESS);
        ::RegCloseKey(check);
    }
}

}  // namespace
}  // namespace setup
