#include "survey.h"

#include <new>
#include <utility>

#include "config.h"
#include "probe.h"
#include "trace.h"

namespace setup {

void SurveyComponents(Platform& platform, SurveyResult& result) {
    // Built apart and moved in at the end: the result is written once per survey, and a second
    // survey never adds to the first one's names or flags.
    SurveyResult found;
    TraceConfigFile(platform);
    found.m_nComponents = ReadConfigCount(platform, kComponentsSection);
    Trace<TraceLine::ComponentCount>(platform, Counted(found.m_nComponents, L"component"));
    if (found.m_nComponents <= 0) {
        Trace<TraceLine::SurveyNoComponents>(platform);
        result = std::move(found);
        return;
    }

    found.m_pMissing.reset(new (std::nothrow) unsigned char[found.m_nComponents]());
    if (!found.m_pMissing) {
        // Too many components to hold a flag each: nothing is listed, nothing is installed.
        found.m_nComponents = 0;
        Trace<TraceLine::SurveyNoMemory>(platform);
        result = std::move(found);
        return;
    }

    for (int i = 0; i < found.m_nComponents; ++i) {
        const std::wstring id = ReadConfigString(platform, kComponentsSection, IndexedKey(kIdPrefix, i).c_str(), kNoDefault);
        const ProbeReport report = ProbeComponent(platform, id);
        TraceComponent(platform, i, report);
        if (report.state == kInstallStateDefault) continue;

        found.m_strComponents +=
            ReadConfigString(platform, kComponentsSection, IndexedKey(kNamePrefix, i).c_str(), kUnknown);
        found.m_strComponents += L"\r\n";
        found.m_pMissing[i] = 1;
        ++found.m_nMissing;
    }
    Trace<TraceLine::SurveyMissing>(platform, found.m_nMissing, Counted(found.m_nComponents, L"component"));
    result = std::move(found);
}

}  // namespace setup
