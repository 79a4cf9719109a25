// A whole run of Setup.exe over the in-memory platform, for the tests that follow one from the
// configuration to the last setup command: the order of CSetupApp::InitInstance
// (ui/setup_app.cpp) and of the prerequisite dialog it runs (ui/setup_dlg.cpp), without a window.
//
// The program's order is woven into its dialogs (the survey fills the prerequisite dialog, the
// user's Install starts the worker behind the progress dialog, the setup commands run once both
// have gone), so it is not an engine function that the program could call; it is written once
// here instead, and a change to the order there is made here too.
//
// What the windows add is left out: the user chooses Install (with nothing missing the dialog
// ends by itself, as it does), the media's hash runs at Install rather than on a thread while the
// user reads the list (the check hashes once, whoever asks first), there is no pause before the
// setup commands, the message of a changed media is the run's answer (RunEnd), and none of the
// dialog's own trace lines is written (the user's choice, a worker or a dialog that could not
// start): the end-to-end tests hold those.
#pragma once

#include <functional>

#include "install.h"
#include "memory_platform.h"
#include "survey.h"

namespace setup {

// Where a test may look between the steps of a run; each is optional.
struct RunObserver {
    std::function<void(const SurveyResult&)> surveyed;  // after the survey, before the user's choice
    std::function<void(ProgressRecord&)> installing;     // the record the worker is about to write
    std::function<void()> beforeSetupCommands;           // the worker (if any) has ended
};

// How a run ended, as the user sees it.
enum class RunEnd {
    Completed,         // the installers of the missing components, then the setup commands
    MediaChanged,      // a pinned media found changed at one of its checks: the one message
    WorkerNotStarted,  // ended as Cancel does: neither an installer nor a setup command ran
};

// The in-memory platform runs the worker on the calling thread, so the worker has ended when
// StartThread returns; over a real platform the run would have to wait for it, as the dialog does.
RunEnd RunWhole(MemoryPlatform& platform, const RunObserver& observer = {});

}  // namespace setup
