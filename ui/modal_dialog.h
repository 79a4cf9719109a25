// A thin modal dialog base over a Win32 dialog procedure: the procedure binds the window to its
// object on WM_INITDIALOG and routes messages to virtual handlers.
#pragma once

#include <windows.h>

class CModalDialog {
public:
    explicit CModalDialog(UINT templateId) : m_templateId(templateId) {}
    virtual ~CModalDialog() = default;
    CModalDialog(const CModalDialog&) = delete;
    CModalDialog& operator=(const CModalDialog&) = delete;

    // Runs the dialog modally with owner disabled behind it. Returns the EndDialog result, or -1
    // when the dialog cannot be created.
    INT_PTR DoModal(HWND owner = nullptr);

    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    // Exchanges data between the controls and the members: into the controls when save is false,
    // back into the members when true.
    virtual void DoDataExchange(bool /*save*/) {}
    // Fills the controls. TRUE gives the focus to the first tab stop.
    virtual BOOL OnInitDialog();
    // WM_COMMAND. The default sends IDOK to OnOK and IDCANCEL to OnCancel.
    virtual bool OnCommand(WORD id, WORD notifyCode);
    virtual void OnOK();  // takes the controls' data back, then ends the dialog with IDOK
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnTimer(UINT_PTR /*timerId*/) {}
    // WM_DESTROY: the window goes, however the dialog ended (EndDialog, or a WM_QUIT that ended
    // the dialog's loop).
    virtual void OnDestroy() {}
    // True when the handler painted; false leaves the painting to the dialog manager.
    virtual bool OnPaint() { return false; }
    virtual HCURSOR OnQueryDragIcon() { return nullptr; }
    // There is no OnCreate: WM_CREATE reaches the dialog procedure before WM_INITDIALOG binds the
    // object, so the dialog manager's own handling of it always stands, refusals included.

    void EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
};

// The resource language whose templates the dialogs use: Japanese under a Japanese user
// interface, the neutral (English) one otherwise.
LANGID DialogLanguage();

// Waits until handle is signalled while dispatching this thread's messages, dialog's keyboard
// handling included, so that the thread's windows keep answering. A WM_QUIT met meanwhile is
// posted again once the wait is over, for the message loop that follows.
void WaitDispatchingMessages(HANDLE handle, HWND dialog);

// Centres window over its visible owner, or in the work area of its monitor when it has none,
// keeping it inside that work area.
void CenterWindow(HWND window);
