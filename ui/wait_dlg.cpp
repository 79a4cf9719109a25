#include "wait_dlg.h"

#include <commctrl.h>

#include "resource.h"

namespace {

constexpr UINT_PTR kRefreshTimerId = 1;
constexpr UINT kRefreshIntervalMs = 100;
constexpr int kProgressRangeMax = 1000;

}  // namespace

CWaitDlg::CWaitDlg() : CModalDialog(IDD_WAIT_DIALOG) {}

void CWaitDlg::DoDataExchange(bool /*save*/) {
    m_progress = ::GetDlgItem(m_hWnd, IDC_INSTALL_PROGRESS);
}

BOOL CWaitDlg::OnInitDialog() {
    CModalDialog::OnInitDialog();
    ::SendMessageW(m_progress, PBM_SETRANGE32, 0, kProgressRangeMax);
    ::SetTimer(m_hWnd, kRefreshTimerId, kRefreshIntervalMs, nullptr);
    return TRUE;
}

void CWaitDlg::OnTimer(UINT_PTR timerId) {
    // The lock is held only for the copy, never while a window is touched.
    const setup::ProgressSnapshot now = setup::CopyProgress(m_record);

    ::SendMessageW(m_progress, PBM_SETPOS, setup::ProgressPosition(now.current, m_record.m_nTotal), 0);
    ::SetDlgItemTextW(m_hWnd, IDC_STATIC, now.status.c_str());
    ::SetWindowTextW(m_hWnd, now.caption.c_str());

    // Written before the test, so that the dialog closes showing the last component.
    const DWORD state = ::WaitForSingleObject(m_hThread, 0);
    if (state == WAIT_OBJECT_0 || state == WAIT_FAILED) {
        ::KillTimer(m_hWnd, timerId);
        EndDialog(0);
    }
}
