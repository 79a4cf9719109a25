#include "setup_app.h"

#include <commctrl.h>

#include "media_changed_message.h"
#include "media_check.h"
#include "runner.h"
#include "setup_dlg.h"
#include "trace.h"

namespace {
constexpr DWORD kPauseBeforeSetupMs = 500;
}

BOOL CSetupApp::InitInstance() {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    // A pinned build reads nothing of a changed media: one message, then the program ends.
    // An unpinned one passes both checks without looking at anything.
    setup::MediaCheck media(m_platform);
    if (!media.CheckConfigFile()) {
        ShowMediaChangedMessage();
        return FALSE;
    }

    INT_PTR result;
    {
        CSetupDlg dialog(m_platform, media);
        result = dialog.DoModal();
        if (result == kMediaChangedResult) {
            ShowMediaChangedMessage();
            return FALSE;
        }
        if (result == -1) setup::Trace<setup::TraceLine::DialogNotCreated>(m_platform);
        // Cancel, the close box and a dialog that could not be created (-1) run nothing.
        // A media found changed while its installers ran ends the run the same way.
        if (result == IDOK && (!media.CheckOtherFiles() || !media.Intact())) {
            ShowMediaChangedMessage();
            return FALSE;
        }
        ::Sleep(kPauseBeforeSetupMs);
        if (result == IDOK) setup::RunSetupCommands(m_platform, &media);
        if (!media.Intact()) ShowMediaChangedMessage();
    }
    return FALSE;
}
