// Loads msi.dll by its full path in the system directory, as Setup.exe does on systems without
// LOAD_LIBRARY_SEARCH_SYSTEM32, and exits with 0 when it loaded. With --naive it uses a plain
// LoadLibraryW of the same path instead, which leaves msi.dll's own imports to the search order
// that starts in this program's folder: the control that shows a planted import can be caught.
//
//   system_dll_loader.exe [--naive]
#include <windows.h>

#include <string>

#include "win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    if (std::wstring(arguments ? arguments : L"") != L"--naive")
        return setup::LoadFromSystemDirectoryByPath(L"msi.dll") ? 0 : 1;
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    return ::LoadLibraryW((std::wstring(system) + L"\\msi.dll").c_str()) ? 0 : 1;
}
