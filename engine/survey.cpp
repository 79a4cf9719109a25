#include "survey.h"

#include <new>

#include "config.h"
#include "probe.h"
#include "trace.h"

namespace setup {

void SurveyComponents(Platform& platform, SurveyResult& result) {
    TraceConfigFile(platform);
    result.m_nComponents = ReadConfigCount(platform, kComponentsSection);
    Trace(platform, L"[Components] Num gives " + Counted(result.m_nComponents, L"component"));
    result.m_pMissing.reset();
    result.m_nMissing = 0;
    if (result.m_nComponents <= 0) {
        Trace(platform, L"no components: nothing missing");
        return;
    }

    result.m_pMissing.reset(new (std::nothrow) unsigned char[result.m_nComponents]());
    if (!result.m_pMissing) {
        // Too many components to hold a flag each: nothing is listed, nothing is installed.
        result.m_nComponents = 0;
        Trace(platform, L"no memory for that many components: nothing missing");
        return;
    }

    for (int i = 0; i < result.m_nComponents; ++i) {
        const std::wstring id = ReadConfigString(platform, kComponentsSection, IndexedKey(L"ID_", i).c_str(), L"");
        const ProbeReport report = ProbeComponent(platform, id);
        TraceComponent(platform, i, report);
        if (report.state == kInstallStateDefault) continue;

        result.m_strComponents +=
            ReadConfigString(platform, kComponentsSection, IndexedKey(L"Name_", i).c_str(), kUnknown);
        result.m_strComponents += L"\r\n";
        result.m_pMissing[i] = 1;
        ++result.m_nMissing;
    }
    Trace(platform, std::to_wstring(result.m_nMissing) + L" of " + Counted(result.m_nComponents, L"component") +
                        L" missing");
}

}  // namespace setup
