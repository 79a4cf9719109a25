#include "setup_app.h"

#include <commctrl.h>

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

    INT_PTR result;
    {
        CSetupDlg dialog(m_platform);
        result = dialog.DoModal();
        if (result == -1) setup::Trace(m_platform, L"prerequisite dialog not created: nothing runs");
        ::Sleep(kPauseBeforeSetupMs);
        // Cancel, the close box and a dialog that could not be created (-1) run nothing.
        if (result == IDOK) setup::RunSetupCommands(m_platform);
    }
    return FALSE;
}
