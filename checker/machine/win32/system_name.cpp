/*
 * Puts the running system into one line of text: asks ntdll for the version at run time, keeps the
 * bare word "Windows" when that fails, and names Wine first when its version is found.
 */
#include "machine/win32/system_name.h"

#include <windows.h>

#include "profile_compare.h"  // RunningWineVersion

namespace prerq {

std::string SystemName() {
    struct OsVersion {
        ULONG size, major, minor, build, platform;
        WCHAR servicePack[128];
    } version{};
    // RtlGetVersion tells from the size which structure it was handed, so this is set before the
    // call.
    version.size = sizeof version;
    std::string windows = "Windows";
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    using RtlGetVersion = LONG(WINAPI*)(OsVersion*);
    const auto get = ntdll ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    if (get != nullptr && get(&version) == 0) {
        windows += " " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                   std::to_string(version.build);
    }
    const char* wine = setup::RunningWineVersion();
    return wine != nullptr ? "Wine " + std::string(wine) + " (reporting " + windows + ")" : windows;
}

}  // namespace prerq
