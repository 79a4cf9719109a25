#include "whole_run.h"

#include "media_check.h"
#include "runner.h"

namespace setup {

RunEnd RunWhole(MemoryPlatform& platform, const RunObserver& observer) {
    // Before the dialog: a pinned media's configuration file, which the survey is about to read.
    MediaCheck media(platform);
    if (!media.CheckConfigFile()) return RunEnd::MediaChanged;

    SurveyResult survey;
    SurveyComponents(platform, survey);
    if (observer.surveyed) observer.surveyed(survey);
    if (survey.m_nMissing > 0) {
        // Install: the media's other files are checked before the first installer starts.
        if (!media.CheckOtherFiles()) return RunEnd::MediaChanged;
        ProgressRecord record;
        record.m_nTotal = survey.m_nMissing;
        if (observer.installing) observer.installing(record);
        InstallJob job{platform, survey, record, &media};
        const ThreadHandle worker = platform.StartThread(&InstallThreadProc, &job);
        if (!worker) return RunEnd::WorkerNotStarted;
        platform.CloseThread(worker);
    }
    if (observer.beforeSetupCommands) observer.beforeSetupCommands();

    // After the dialog: with nothing missing this is the first look at the other files; after the
    // installers, whether they found the media changed.
    if (!media.CheckOtherFiles() || !media.Intact()) return RunEnd::MediaChanged;
    RunSetupCommands(platform, &media);
    return media.Intact() ? RunEnd::Completed : RunEnd::MediaChanged;
}

}  // namespace setup
