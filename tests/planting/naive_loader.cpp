// The planting tests' victim: a program written the way Setup.exe must not be. It imports msi.dll
// statically and calls MsiQueryProductStateW, then loads each DLL named on its command line with
// a plain LoadLibraryW, without restricting the DLL search first. Planted DLLs beside it are then
// loaded, which shows that the planted DLLs and the way the tests run programs can catch a fault.
// With --start it hands the rest of its command line to CreateProcessW as it is and waits, as a
// runner that starts any command line would: a planted program found by the search then runs.
//
//   naive_loader.exe [dll name...]     exit code: the number of DLLs that did not load
//   naive_loader.exe --start <command line>    exit code: 0 when something started
//
// It imports nothing but kernel32, msvcrt and msi.dll (the command line is split here, not by
// shell32), so that no other system DLL's imports load a planted DLL in its stead.
#include <windows.h>
#include <msi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    ::MsiQueryProductStateW(L"{00000000-0000-0000-0000-000000000000}");
    int failed = 0;
    // DLL names hold no spaces: the arguments are split at spaces.
    std::wstring rest = arguments ? arguments : L"";
    const std::wstring start = L"--start ";
    if (rest.compare(0, start.size(), start) == 0) {
        std::wstring commandLine = rest.substr(start.size());
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &created))
            return 1;
        ::WaitForSingleObject(created.hProcess, INFINITE);
        ::CloseHandle(created.hThread);
        ::CloseHandle(created.hProcess);
        return 0;
    }
    while (!rest.empty()) {
        const size_t space = rest.find(L' ');
        const std::wstring name = rest.substr(0, space);
        rest = space == std::wstring::npos ? std::wstring() : rest.substr(space + 1);
        if (!name.empty() && !::LoadLibraryW(name.c_str())) ++failed;
    }
    return failed;
}
