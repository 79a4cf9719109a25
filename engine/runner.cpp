#include "runner.h"

#include "config.h"
#include "trace.h"

namespace setup {

void RunAndWait(Platform& platform, const std::wstring& commandLine, const std::wstring& what, MediaCheck* media) {
    // The default of a missing Cmd_ key names no program. Handed to the platform, it would be
    // searched for as "(Unknown).exe" beside Setup.exe, in the current directory and on the PATH,
    // where someone without administrator rights may have put one for the elevated run to start.
    if (commandLine == kUnknown) {
        TraceCommandWithoutProgram(platform, what, commandLine);
        return;
    }
    MediaCheck::StartPlan plan;
    if (media) plan = media->PlanStart(commandLine, what);
    if (!plan.start) return;
    // Neither a failed start nor the process's outcome changes what runs next.
    const ProcessOutcome outcome = platform.StartAndWait(plan.applicationName, commandLine, [&](unsigned long processId) {
        TraceProcessStarted(platform, what, commandLine, processId);
    });
    TraceProcessOutcome(platform, what, commandLine, outcome);
}

void RunSetupCommands(Platform& platform, MediaCheck* media) {
    const int count = ReadConfigCount(platform, kSetupSection);
    Trace<TraceLine::SetupCommandCount>(platform, Counted(count, L"setup command"));
    for (int i = 0; i < count && (!media || media->Intact()); ++i) {
        RunAndWait(platform, ReadConfigString(platform, kSetupSection, IndexedKey(kCmdPrefix, i).c_str(), kUnknown),
                   L"setup command " + std::to_wstring(i), media);
    }
}

}  // namespace setup
