// The progress dialog: shows the progress record while the install worker runs, and ends itself
// at the first timer tick after the worker thread has ended. Nothing else ends it.
#pragma once

#include <windows.h>

#include "install.h"
#include "modal_dialog.h"

class CWaitDlg : public CModalDialog {
public:
    CWaitDlg();

    setup::ProgressRecord& Record() { return m_record; }

    // The worker thread, set before the dialog runs; owned by the prerequisite dialog.
    HANDLE m_hThread = nullptr;

protected:
    void DoDataExchange(bool save) override;
    BOOL OnInitDialog() override;
    // Neither Enter, Esc, WM_CLOSE nor the hidden buttons end this dialog.
    void OnOK() override {}
    void OnCancel() override {}
    void OnTimer(UINT_PTR timerId) override;

private:
    HWND m_progress = nullptr;
    setup::ProgressRecord m_record;
};
