#include "setup_dlg.h"

#include <string>
#include <vector>

#include "platform_thread.h"
#include "resource.h"
#include "trace.h"

namespace {

// The media hash's thread: parameter is the MediaCheck. Its answer is kept by the check itself.
unsigned HashOtherMediaFiles(void* parameter) {
    static_cast<setup::MediaCheck*>(parameter)->HashOtherFiles();
    return 0;
}

std::wstring WindowText(HWND window) {
    std::vector<wchar_t> text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1);
    const int length = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return std::wstring(text.data(), length > 0 ? length : 0);
}

}  // namespace

CSetupDlg::CSetupDlg(setup::Platform& platform, setup::MediaCheck& media)
    : CModalDialog(IDD_SETUP_DIALOG),
      m_platform(platform),
      m_media(media),
      m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_mediaHash(platform, nullptr) {}

CSetupDlg::~CSetupDlg() = default;

void CSetupDlg::DoDataExchange(bool save) {
    m_editComponents = ::GetDlgItem(m_hWnd, IDC_COMPONENT_LIST);
    if (save)
        m_survey.m_strComponents = WindowText(m_editComponents);
    else
        ::SetWindowTextW(m_editComponents, m_survey.m_strComponents.c_str());
}

BOOL CSetupDlg::OnInitDialog() {
    CModalDialog::OnInitDialog();
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    setup::SurveyComponents(m_platform, m_survey);
    // Nothing to install: the dialog ends before the user can act on it.
    if (m_survey.m_nMissing <= 0) {
        EndDialog(IDOK);
    } else if (m_media.Pinned()) {
        // A large media takes long to hash: done while the user reads the list, so that Install
        // waits only for what is left of it. Without a thread, Install hashes it all.
        m_mediaHash.reset(m_platform.StartThread(&HashOtherMediaFiles, &m_media));
        if (!m_mediaHash) setup::Trace<setup::TraceLine::PinnedHashThreadNotStarted>(m_platform);
    }

    ::SetWindowTextW(m_editComponents, m_survey.m_strComponents.c_str());
    return TRUE;
}

bool CSetupDlg::OnCommand(WORD id, WORD notifyCode) {
    if (notifyCode != BN_CLICKED) return false;
    if (id == IDOK) {
        OnBnClickedOk();
        return true;
    }
    if (id == IDCANCEL) {
        OnBnClickedCancel();
        return true;
    }
    return false;
}

void CSetupDlg::OnBnClickedOk() {
    // Disabled behind the progress dialog, this dialog still receives posted and sent commands
    // (automation and accessibility tools send them): a second Install or a Cancel while the
    // install runs must not touch the progress dialog or the job that the worker uses.
    if (m_bInstalling) return;
    m_bInstalling = true;

    setup::Trace<setup::TraceLine::UserChoseInstall>(m_platform);
    // A pinned media's installers are checked before the first of them starts. Until the hash
    // ends, the dialog keeps answering; another Install or a Cancel meanwhile does nothing.
    if (m_mediaHash) {
        WaitDispatchingMessages(m_mediaHash.get(), m_hWnd);
        m_mediaHash.reset();
    }
    if (!m_media.CheckOtherFiles()) {
        EndDialog(kMediaChangedResult);
        return;
    }
    m_pWaitDlg = std::make_unique<CWaitDlg>();
    m_pWaitDlg->Record().m_nTotal = m_survey.m_nMissing;
    m_pInstallJob.reset(new setup::InstallJob{m_platform, m_survey, m_pWaitDlg->Record(), &m_media});

    PlatformThread worker(m_platform, m_platform.StartThread(&setup::InstallThreadProc, m_pInstallJob.get()));
    if (!worker) {
        // No worker, no install: end as Cancel does, so that the setup commands do not run
        // without their prerequisites.
        setup::Trace<setup::TraceLine::WorkerNotStarted>(m_platform);
        OnCancel();
        return;
    }
    m_pWaitDlg->m_hThread = worker.get();
    // Normally the progress dialog returns only once the worker has ended; but it returns at once
    // when it cannot be created, and early when a WM_QUIT reaches its loop. Whatever ended it, the
    // worker is waited for first: otherwise the setup commands would run beside an installer, the
    // installers after it would never start, and the job would go while in use.
    const bool created = m_pWaitDlg->DoModal(m_hWnd) != -1;
    if (!created || ::WaitForSingleObject(worker.get(), 0) != WAIT_OBJECT_0) {
        if (created)
            setup::Trace<setup::TraceLine::ProgressDialogEndedEarly>(m_platform);
        else
            setup::Trace<setup::TraceLine::ProgressDialogNotCreated>(m_platform);
        WaitDispatchingMessages(worker.get(), m_hWnd);
        setup::Trace<setup::TraceLine::WorkerEnded>(m_platform);
    }
    worker.reset();
    OnOK();
}

void CSetupDlg::OnDestroy() {
    // Ended without Install (Cancel, the close box, a WM_QUIT): the hash stops at its next file
    // and is waited for, so that nothing uses the media check once the dialog has gone.
    if (!m_mediaHash) return;
    m_media.StopHashing();
    ::WaitForSingleObject(m_mediaHash.get(), INFINITE);
    m_mediaHash.reset();
}

void CSetupDlg::OnBnClickedCancel() {
    // The button, the close box and Esc all come here; while the install runs, none ends it.
    if (m_bInstalling) return;
    setup::Trace<setup::TraceLine::UserChoseCancel>(m_platform);
    OnCancel();
}

bool CSetupDlg::OnPaint() {
    if (!::IsIconic(m_hWnd)) return false;

    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(m_hWnd, &paint);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
    return true;
}

HCURSOR CSetupDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}
