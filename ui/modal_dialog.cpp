/*
 * Picks a dialog template by language, runs it modally and hands its messages to the object that
 * started it. DoModal passes the object's address through the dialog's creation parameter;
 * DialogProc stores it in the window on WM_INITDIALOG, and from then on HandleMessage calls the
 * virtual handlers. The binding lasts until WM_NCDESTROY. The free functions centre a window and
 * wait on a handle without freezing the thread's windows.
 */
#include "modal_dialog.h"

#include <algorithm>

namespace {

// Windows' own loader chooses a template by the user interface language, but not every
// implementation of it does; choosing here makes the choice the same everywhere.
const DLGTEMPLATE* LoadDialogTemplate(HINSTANCE instance, UINT templateId) {
    HRSRC found = ::FindResourceExW(instance, RT_DIALOG, MAKEINTRESOURCEW(templateId), DialogLanguage());
    if (!found) {
        found = ::FindResourceExW(instance, RT_DIALOG, MAKEINTRESOURCEW(templateId),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    }
    if (!found) return nullptr;
    HGLOBAL loaded = ::LoadResource(instance, found);
    // The template's memory belongs to the loaded module, so nobody frees it.
    return loaded ? static_cast<const DLGTEMPLATE*>(::LockResource(loaded)) : nullptr;
}

}  // namespace

LANGID DialogLanguage() {
    if (PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE)
        return MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    return MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
}

void CenterWindow(HWND window) {
    RECT rect;
    ::GetWindowRect(window, &rect);
    const HWND owner = ::GetWindow(window, GW_OWNER);
    // A minimised owner counts as none, since its rectangle does not show where the user last saw
    // it.
    const bool overOwner = owner && ::IsWindowVisible(owner) && !::IsIconic(owner);

    MONITORINFO monitor = {};
    // GetMonitorInfoW fails unless the size is set first.
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(overOwner ? owner : window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT area = monitor.rcWork;
    RECT center = area;
    if (overOwner) ::GetWindowRect(owner, &center);

    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    LONG x = (center.left + center.right) / 2 - width / 2;
    LONG y = (center.top + center.bottom) / 2 - height / 2;
    // The near edge is applied last, so a window larger than the work area keeps its left and top
    // edges visible. With an area 0 to 1920 wide, a 400 wide window over an owner at 1700 to 1900
    // gets x = 1800 - 200 = 1600, cut to 1520.
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));
    ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WaitDispatchingMessages(HANDLE handle, HWND dialog) {
    bool quit = false;
    WPARAM exitCode = 0;
    DWORD woken;
    // With one handle, WAIT_OBJECT_0 means that it is signalled and ends the loop; WAIT_OBJECT_0 +
    // 1 means messages are waiting. MWMO_INPUTAVAILABLE also wakes for input that was seen earlier
    // but left in the queue.
    while ((woken = ::MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE)) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Only noted here: posted again at once, it would be met again by this same loop,
                // which would never empty the queue.
                quit = true;
                exitCode = message.wParam;
                continue;
            }
            // A message that IsDialogMessageW has processed must not be translated or dispatched a
            // second time.
            if (dialog && ::IsDialogMessageW(dialog, &message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // Should the waiting on messages itself fail, the handle is still waited for.
    if (woken == WAIT_FAILED) ::WaitForSingleObject(handle, INFINITE);
    if (quit) ::PostQuitMessage(static_cast<int>(exitCode));
}

INT_PTR CModalDialog::DoModal(HWND owner) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const DLGTEMPLATE* dialogTemplate = LoadDialogTemplate(instance, m_templateId);
    if (!dialogTemplate) return -1;
    return ::DialogBoxIndirectParamW(instance, dialogTemplate, owner, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
}

BOOL CModalDialog::OnInitDialog() {
    DoDataExchange(false);
    return TRUE;
}

bool CModalDialog::OnCommand(WORD id, WORD /*notifyCode*/) {
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

void CModalDialog::OnOK() {
    // The controls are read while the window still exists.
    DoDataExchange(true);
    EndDialog(IDOK);
}

INT_PTR CALLBACK CModalDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CModalDialog*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
    }
    auto* dialog = reinterpret_cast<CModalDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (!dialog) return FALSE;  // messages before WM_INITDIALOG: the dialog manager's defaults

    const INT_PTR result = dialog->HandleMessage(message, wParam, lParam);
    // The last message a window gets, so the handlers above still had the object and its handle.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, DWLP_USER, 0);
        dialog->m_hWnd = nullptr;
    }
    return result;
}

INT_PTR CModalDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG: {
            RECT before;
            ::GetWindowRect(m_hWnd, &before);
            const BOOL result = OnInitDialog();
            // A dialog that did not place itself while initialising is centred.
            RECT after;
            // m_hWnd is null here if OnInitDialog destroyed the window.
            if (m_hWnd && ::GetWindowRect(m_hWnd, &after) && ::EqualRect(&before, &after)) CenterWindow(m_hWnd);
            return result;
        }
        case WM_COMMAND:
            return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
        case WM_TIMER:
            OnTimer(wParam);
            return FALSE;  // no timer procedure: the default handling does nothing more
        case WM_PAINT:
            return OnPaint() ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        case WM_DESTROY:
            OnDestroy();
            return FALSE;
        default:
            return FALSE;
    }
}
