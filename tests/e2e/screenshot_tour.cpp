// Shows both dialogs of Setup.exe in English and in Japanese, one after another, and waits at
// each until it has been photographed: tools/screenshots.sh runs it and takes the pictures.
//
//   screenshot_tour <folder> <language>
//
// At each stop it creates <folder>\<language>-<dialog>.ready and goes on once that file is gone
// again; the dialogs are "prerequisites" and "progress". The dialogs are in the user interface
// language of the tour (under Wine: LC_ALL); <language> only names the pictures.
#include <windows.h>

#include <iostream>
#include <string>

#include "driver.h"
#include "resource.h"

namespace {

constexpr DWORD kTimeoutMs = 60000;

bool Stop(const std::wstring& folder, const std::wstring& name) {
    const std::wstring ready = folder + L"\\" + name + L".ready";
    HANDLE file = ::CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    const bool taken = e2e::WaitUntil(
        [&] { return ::GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES; }, kTimeoutMs, 20);
    if (!taken) std::wcerr << L"nobody took the picture " << name << L"\n";
    return taken;
}

bool Tour(const std::wstring& folder, const std::wstring& language) {
    e2e::MediaFolder media;
    e2e::Holds holds;
    media.WriteConfig({{L"", L"Visual C++ Runtime (x86)", e2e::StubCommand(media, "runtime", L"--hold " + holds.Create("runtime"))},
                       {L"", L"Sample Framework 4.8", e2e::StubCommand(media, "framework", L"--hold " + holds.Create("framework"))}},
                      {});
    e2e::SetupRun run;
    if (!run.Start(media.Path())) return false;

    const HWND setupDialog = run.WaitForDialog(IDC_COMPONENT_LIST, kTimeoutMs);
    if (!setupDialog) return false;
    ::Sleep(500);  // painted
    if (!Stop(folder, language + L"-prerequisites")) return false;

    ::PostMessageW(::GetDlgItem(setupDialog, IDOK), BM_CLICK, 0, 0);
    const HWND progress = run.WaitForDialog(IDC_INSTALL_PROGRESS, kTimeoutMs);
    if (!progress || !e2e::WaitUntil([&] { return e2e::WindowText(progress) == L"Installing... 1 of 2"; }, kTimeoutMs))
        return false;
    ::Sleep(500);
    if (!Stop(folder, language + L"-progress")) return false;

    holds.ReleaseAll();
    return run.WaitForExit(kTimeoutMs);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::wcerr << L"usage: screenshot_tour <folder> <language>\n";
        return 2;
    }
    const std::wstring folder = e2e::WindowsPath(e2e::Narrow(argv[1]).c_str());
    return Tour(folder, argv[2]) ? 0 : 1;
}
