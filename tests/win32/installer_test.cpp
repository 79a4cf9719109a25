// Product-code probes against a real package: built with wixl beside this program, installed
// and removed with msiexec in the test prefix.
#include <gtest/gtest.h>

#include "probe.h"
#include "probe_product.h"
#include "support.h"
#include "survey.h"
#include "win32_platform.h"

namespace setup {
namespace {

// msiexec shows a modal box and never exits when it dislikes its arguments.
constexpr DWORD kMsiexecTimeoutMs = 120000;

std::wstring Msiexec() {
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    return L"\"" + std::wstring(system, length) + L"\\msiexec.exe\"";
}

long Uninstall() { return test::RunProcess(Msiexec() + L" /x " PROBE_PRODUCT_CODE L" /qn", kMsiexecTimeoutMs); }

int ProductState() {
    Win32Platform platform;  // a new one each time: no state carried between the questions
    return QueryComponentState(platform, PROBE_PRODUCT_CODE);
}

// Removes the package at the end, whatever the test's outcome.
struct InstalledProduct {
    long installResult;
    InstalledProduct()
        : installResult(test::RunProcess(Msiexec() + L" /i \"" + test::ProgramDirectory() +
                                             L"probe_product.msi\" /qn",
                                         kMsiexecTimeoutMs)) {}
    ~InstalledProduct() { Uninstall(); }
};

TEST(WindowsInstallerProbe, ProductIsMissingBeforeItsInstallAndPresentAfter) {
    // A run that was stopped may have left the package installed.
    if (ProductState() == kInstallStateDefault) {
        ASSERT_EQ(Uninstall(), 0);
    }
    EXPECT_NE(ProductState(), kInstallStateDefault);
    {
        const InstalledProduct product;
        ASSERT_EQ(product.installResult, 0) << "msiexec /i failed or did not end";
        EXPECT_EQ(ProductState(), kInstallStateDefault);
        Win32Platform reporting;
        const ProbeReport report = ProbeComponent(reporting, PROBE_PRODUCT_CODE);
        EXPECT_TRUE(report.product.installerLoaded);
        EXPECT_EQ(report.product.state, kInstallStateDefault);
        EXPECT_EQ(DescribeProbe(report), L"product code: Windows Installer state 5 (installed): installed (state 5)");

        // The survey over the real platform: the product, a bad code, a present and an absent
        // registry value.
        test::ScratchDirectory dir;
        test::ScratchKey key(HKEY_CURRENT_USER);
        const DWORD one = 1;
        key.Set(L"Version", REG_DWORD, &one, sizeof(one));
        dir.WriteConfig(L"[Components]\r\nNum=4\r\n"
                        L"ID_0=" PROBE_PRODUCT_CODE L"\r\nName_0=A\r\n"
                        L"ID_1={bogus\r\nName_1=B\r\n"
                        L"ID_2=HKCU\\" + key.subkey() + L",Version\r\nName_2=C\r\n"
                        L"ID_3=HKCU\\" + key.subkey() + L",Absent\r\nName_3=D\r\n");
        Win32Platform platform;
        SurveyResult survey;
        SurveyComponents(platform, survey);
        ASSERT_EQ(survey.m_nComponents, 4);
        EXPECT_EQ(std::vector<unsigned char>(survey.m_pMissing.get(), survey.m_pMissing.get() + 4),
                  (std::vector<unsigned char>{0, 1, 0, 1}));
        EXPECT_EQ(survey.m_nMissing, 2);
        EXPECT_EQ(survey.m_strComponents, L"B\r\nD\r\n");
    }
    EXPECT_NE(ProductState(), kInstallStateDefault) << "still installed after msiexec /x";
}

TEST(WindowsInstallerProbe, InvalidAndUnknownCodesAreMissing) {
    Win32Platform platform;
    for (const wchar_t* code : {L"{bogus", L"{", L"{00000000-0000-0000-0000-000000000000}",
                                L"{6B1E5F6A-3C1D-4E2B-9A7F-0D4C2E8B1A95}"}) {
        EXPECT_NE(QueryComponentState(platform, code), kInstallStateDefault) << testing::PrintToString(std::wstring(code));
    }
}

}  // namespace
}  // namespace setup
