// The benchmark's baseline: a program that does only what Setup.exe must do before its
// prerequisite dialog can appear (the same profile reads and presence probes, through the same
// engine and platform code) and then shows the plainest dialog there is. The time from start to
// its dialog being visible is the platform's own cost, against which Setup.exe's is compared.
// Built twice: with SETUP_BASELINE_SHOWS_LIST it also puts the list of missing names into the
// edit control, which tells the cost of showing the list from the cost of everything else.
#include <windows.h>

#include <vector>

#include "resource.h"
#include "survey.h"
#include "win32_platform.h"

namespace {

setup::SurveyResult survey;

INT_PTR CALLBACK BaselineDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
#ifdef SETUP_BASELINE_SHOWS_LIST
        ::SetDlgItemTextW(window, IDC_COMPONENT_LIST, survey.m_strComponents.c_str());
#endif
        return TRUE;
    }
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

// Appends text and its terminator to a dialog template.
void AppendString(std::vector<WORD>& words, const wchar_t* text) {
    for (; *text; ++text) words.push_back(static_cast<WORD>(*text));
    words.push_back(0);
}

// A dialog template in memory: a frame in the dialog font of Setup.exe with one edit control of
// the list's control ID and styles, so that the driver finds and times both programs' dialogs
// in exactly the same way.
std::vector<WORD> BaselineTemplate() {
    std::vector<WORD> words;
    auto dword = [&](DWORD value) {
        words.push_back(LOWORD(value));
        words.push_back(HIWORD(value));
    };
    dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE);
    dword(0);
    words.insert(words.end(), {1, 0, 0, 255, 140});  // one item at 0,0, 255 by 140 units
    words.insert(words.end(), {0, 0});                // no menu, the dialog class
    AppendString(words, L"Baseline");
    words.push_back(9);
    AppendString(words, L"MS Shell Dlg");
    if (words.size() % 2) words.push_back(0);  // items start on a DWORD boundary
    dword(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY);
    dword(WS_EX_STATICEDGE);
    words.insert(words.end(), {7, 27, 241, 58, IDC_COMPONENT_LIST, 0xFFFF, 0x0081});  // the Edit class
    words.insert(words.end(), {0, 0});  // no text, no creation data
    return words;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    setup::Win32Platform platform;
    setup::SurveyComponents(platform, survey);
    const std::vector<WORD> dialog = BaselineTemplate();
    ::DialogBoxIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(dialog.data()), nullptr,
                              BaselineDialogProc, 0);
    return survey.m_nMissing;
}
