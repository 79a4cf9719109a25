// The survey: which of the listed components are missing.
#pragma once

#include <memory>
#include <string>

#include "platform.h"

namespace setup {

// Written as a whole by SurveyComponents, which replaces whatever an earlier survey left there;
// the install worker only reads it.
struct SurveyResult {
    int m_nComponents = 0;                     // the count of the "Components" section
    std::unique_ptr<unsigned char[]> m_pMissing;  // 1 per missing component, 0 per installed one
    int m_nMissing = 0;                        // the number of flags equal to 1
    std::wstring m_strComponents;              // each missing name followed by "\r\n"
};

// Probes every component of the "Components" section and sets result to what it found, nothing
// of an earlier result kept. When the flag array cannot be allocated the survey behaves as for a
// count of 0.
void SurveyComponents(Platform& platform, SurveyResult& result);

}  // namespace setup
