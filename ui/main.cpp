// Setup.exe's entry point.
#include <windows.h>

#include <cstdlib>

#include "setup_app.h"
#include "win32_platform.h"

namespace {

// Keeps every DLL loaded from now on out of the folder that Setup.exe was started or
// downloaded from. Found at run time: older systems lack the function.
void RestrictDllSearchToSystemDirectory() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return;
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

#if defined(__GLIBCXX__)
// The C++ runtime's default terminate handler writes the demangled name of the exception to
// standard error, which a GUI program does not have, and links a 70 KB demangler for it. This
// program throws nothing of its own; should the runtime terminate it, ending plainly is all a
// GUI program can do, and the bootstrapper stays small.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    RestrictDllSearchToSystemDirectory();
    setup::Win32Platform platform;
    CSetupApp theApp(platform);
    theApp.InitInstance();
    return 0;
}
