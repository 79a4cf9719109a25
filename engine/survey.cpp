#include "survey.h"

#include <new>

#include "config.h"
#include "probe.h"

namespace setup {

void SurveyComponents(Platform& platform, SurveyResult& result) {
    result.m_nComponents = ReadConfigCount(platform, kComponentsSection);
    result.m_pMissing.reset();
    result.m_nMissing = 0;
    if (result.m_nComponents <= 0) return;

    result.m_pMissing.reset(new (std::nothrow) unsigned char[result.m_nComponents]());
    if (!result.m_pMissing) {
        // Too many components to hold a flag each: nothing is listed, nothing is installed.
        result.m_nComponents = 0;
        return;
    }

    for (int i = 0; i < result.m_nComponents; ++i) {
        const std::wstring id = ReadConfigString(platform, kComponentsSection, IndexedKey(L"ID_", i).c_str(), L"");
        if (QueryComponentState(platform, id) == kInstallStateDefault) continue;

        result.m_strComponents +=
            ReadConfigString(platform, kComponentsSection, IndexedKey(L"Name_", i).c_str(), kUnknown);
        result.m_strComponents += L"\r\n";
        result.m_pMissing[i] = 1;
        ++result.m_nMissing;
    }
}

}  // namespace setup
