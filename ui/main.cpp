// Setup.exe's entry point.
#include <windows.h>

#include <cstdlib>

#include "setup_app.h"
#include "trace.h"
#include "win32_platform.h"

namespace {

// Keeps every DLL loaded from now on out of the folder that Setup.exe was started or
// downloaded from. Found at run time: older systems lack the function, and then nothing is done.
// Returns whether the search is restricted.
bool RestrictDllSearchToSystemDirectory() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return false;
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    return setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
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
    // The common controls load the theme library late, through a delay-loaded import, which some
    // loaders resolve by the old search order whatever the default directories say. Loaded from
    // the system directory first, that import binds to it.
    setup::UniqueModule themes;
    if (RestrictDllSearchToSystemDirectory())
        themes.reset(::LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));

    // Every way of the run ends here (the setup commands done, Cancel, a message about the
    // media): the last line tells a support reader that the capture holds the whole run.
    constexpr int kExitCode = 0;
    setup::Win32Platform platform;
    CSetupApp theApp(platform);
    theApp.InitInstance();
    setup::TraceEnding(platform, kExitCode);
    return kExitCode;
}
