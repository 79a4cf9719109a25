// The benchmark's baseline: a program that does only what Setup.exe must do before its
// prerequisite dialog can appear (the same profile reads and presence probes, through the same
// engine and platform code) and then shows the plainest dialog there is. The time from start to
// its dialog being visible is the platform's own cost, against which Setup.exe's is compared.
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "resource.h"
#include "survey.h"
#include "win32_platform.h"

namespace {

INT_PTR CALLBACK BaselineDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        ::EndDialog(window, LOWORD(wParam));
        return TRUE;
    }
    if (message == WM_CLOSE) {
        ::EndDialog(window, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// A dialog template in memory: a frame with one edit control that carries the list's control
// ID, so that the driver finds and times both programs' dialogs in exactly the same way.
struct alignas(4) BaselineTemplate {
    DLGTEMPLATE dialog;
    WORD menu, windowClass, title;  // none, the dialog class, no caption
    DLGITEMTEMPLATE edit;
    WORD editClassMarker, editClass, editText, editExtra;
};
// Items start on a DWORD boundary.
static_assert(offsetof(BaselineTemplate, edit) % 4 == 0, "dialog item misaligned");

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    setup::Win32Platform platform;
    setup::SurveyResult survey;
    setup::SurveyComponents(platform, survey);

    BaselineTemplate t;
    std::memset(&t, 0, sizeof(t));
    t.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    t.dialog.cdit = 1;
    t.dialog.cx = 200;
    t.dialog.cy = 100;
    t.edit.style = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_READONLY;
    t.edit.x = 5;
    t.edit.y = 5;
    t.edit.cx = 190;
    t.edit.cy = 90;
    t.edit.id = IDC_COMPONENT_LIST;
    t.editClassMarker = 0xFFFF;
    t.editClass = 0x0081;  // the predefined Edit class
    ::DialogBoxIndirectParamW(instance, &t.dialog, nullptr, BaselineDialogProc, 0);
    return survey.m_nMissing;
}
