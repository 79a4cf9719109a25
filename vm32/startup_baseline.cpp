// What the system DLLs themselves load before a program's first line runs: a program with
// Setup.exe's imports and manifest that restricts its DLL search and ends at once. Whatever
// planted DLL it loads was loaded by the platform at process start, before any code of ours
// (the planting tests). Its start time is also the emulated machine's measure of its own speed.
#include <windows.h>
#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Referenced, never called: the imports are what matters.
    volatile auto keepUser32 = &::MessageBoxW;
    volatile auto keepComctl32 = &::InitCommonControlsEx;
    volatile auto keepAdvapi32 = &::RegCloseKey;
    (void)keepUser32;
    (void)keepComctl32;
    (void)keepAdvapi32;
    return 0;
}
