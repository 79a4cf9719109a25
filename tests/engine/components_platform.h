// Components of an in-memory [Components] section, for the tests of the survey and the install.
#pragma once

#include <initializer_list>
#include <string>

#include "config.h"
#include "memory_platform.h"

namespace setup {

inline constexpr wchar_t kInstalled[] = L"HKLM\\Software\\Installed,Version";

// A platform with components given as (installed?, name or nullptr, command or nullptr).
struct Component {
    bool installed;
    const wchar_t* name;
    const wchar_t* command;
};

inline MemoryPlatform WithComponents(std::initializer_list<Component> components, const wchar_t* num = nullptr) {
    MemoryPlatform platform;
    platform.readableValues.insert({RootKey::LocalMachine, L"Software\\Installed", L"Version"});
    int i = 0;
    for (const Component& c : components) {
        platform.Set(L"Components", IndexedKey(L"ID_", i), c.installed ? kInstalled : L"HKLM\\Software\\Missing,Version");
        if (c.name) platform.Set(L"Components", IndexedKey(L"Name_", i), c.name);
        if (c.command) platform.Set(L"Components", IndexedKey(L"Cmd_", i), c.command);
        ++i;
    }
    platform.Set(L"Components", L"Num", num ? num : std::to_wstring(i));
    return platform;
}

}  // namespace setup
