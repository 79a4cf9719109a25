// The prerequisite dialog: runs the survey while it initialises, ends at once when nothing is
// missing, otherwise lists the missing components and asks whether to install them.
#pragma once

#include <windows.h>

#include <memory>

#include "install.h"
#include "media_check.h"
#include "modal_dialog.h"
#include "platform.h"
#include "platform_thread.h"
#include "survey.h"
#include "wait_dlg.h"

// The prerequisite dialog's result when Install found the pinned media changed: nothing runs.
inline constexpr INT_PTR kMediaChangedResult = IDABORT;

class CSetupDlg : public CModalDialog {
public:
    // media: checked once more before the first installer starts.
    CSetupDlg(setup::Platform& platform, setup::MediaCheck& media);
    ~CSetupDlg() override;

    const setup::SurveyResult& Survey() const { return m_survey; }

protected:
    void DoDataExchange(bool save) override;
    BOOL OnInitDialog() override;
    bool OnCommand(WORD id, WORD notifyCode) override;
    bool OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
    void OnDestroy() override;

    void OnBnClickedOk();
    void OnBnClickedCancel();

private:
    setup::Platform& m_platform;
    setup::MediaCheck& m_media;
    HICON m_hIcon;
    std::unique_ptr<CWaitDlg> m_pWaitDlg;
    HWND m_editComponents = nullptr;
    // m_nComponents, m_pMissing, m_nMissing and m_strComponents: written by the survey, read by the
    // worker; OnOK takes the list's text back into m_strComponents only after the worker has ended.
    setup::SurveyResult m_survey;
    // What the worker thread is given; it lives as long as this dialog, as the worker may.
    std::unique_ptr<setup::InstallJob> m_pInstallJob;
    // A pinned media's hash of its other files, from the dialog's opening until Install waits for
    // it or the dialog goes; null when none runs.
    PlatformThread m_mediaHash;
    // Set by the first Install; from then on neither Install nor Cancel does anything.
    bool m_bInstalling = false;
};
