/*
 * Runs the installers of missing components one after another on a worker thread, telling the
 * dialog's thread how far it is. The survey picks the components, while names and commands are
 * read from the configuration just before each is needed. The record's lock is held only to store
 * or copy, never during a read or an install.
 */
#include "install.h"

#include <cstdint>

#include "config.h"
#include "runner.h"
#include "trace.h"

namespace setup {

ProgressSnapshot CopyProgress(ProgressRecord& record) {
    std::lock_guard<std::mutex> guard(record.m_lock);
    return ProgressSnapshot{record.m_nCurrent, record.m_strCaption, record.m_strStatus};
}

void InstallMissingComponents(Platform& platform, const SurveyResult& survey, ProgressRecord& record,
                              MediaCheck* media) {
    int ordinal = 0;
    for (int i = 0; i < survey.m_nComponents && (!media || media->Intact()); ++i) {
        // Only 1 marks a component to install. The ordinal counts these alone: with components 1
        // and 4 missing, they show as 1 of 2 and 2 of 2.
        if (survey.m_pMissing[i] != 1) continue;
        ++ordinal;

        const std::wstring name =
            ReadConfigString(platform, kComponentsSection, IndexedKey(kNamePrefix, i).c_str(), kUnknown);
        // Formatted before the lock is taken, so that the lock is held only to store.
        std::wstring caption = L"Installing... " + std::to_wstring(ordinal) + L" of " +
                               std::to_wstring(survey.m_nMissing);
        std::wstring status = name + L"...";
        {
            std::lock_guard<std::mutex> guard(record.m_lock);
            record.m_nCurrent = ordinal;
            // Swapping allocates nothing, and the old strings are freed after the lock is
            // released.
            record.m_strCaption.swap(caption);
            record.m_strStatus.swap(status);
        }

        const std::wstring component = L"component " + std::to_wstring(i);
        Trace<TraceLine::Installing>(platform, ordinal, survey.m_nMissing, i, name);
        RunAndWait(platform,
                   ReadConfigString(platform, kComponentsSection, IndexedKey(kCmdPrefix, i).c_str(), kUnknown),
                   L"installer of " + component, media);
    }
}

unsigned InstallThreadProc(void* parameter) {
    InstallJob& job = *static_cast<InstallJob*>(parameter);
    InstallMissingComponents(job.platform, job.survey, job.record, job.media);
    return 0;
}

int ProgressPosition(int current, int total) {
    if (total <= 0) return 0;
    // For 3 components the positions are 330, 660 and 990, so the bar stays short of 1000 while
    // the last one installs. The 64-bit product cannot overflow.
    return static_cast<int>(std::int64_t{990} * current / total);
}

}  // namespace setup
