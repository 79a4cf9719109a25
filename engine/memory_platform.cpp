/*
 * Answers the engine's queries from maps that a test fills, and logs what was asked. Profile and
 * product lookups fall back to a default or -1, while a command goes through canStart and lands in
 * one of two logs. Thread entries run inline, so no locking is involved.
 */
#include "memory_platform.h"

namespace setup {

std::size_t MemoryPlatform::ReadProfileString(const wchar_t* section, const wchar_t* key,
                                              const wchar_t* defaultValue, wchar_t* buffer,
                                              std::size_t capacity) {
    profileKeysRead.push_back(std::wstring(section) + L"/" + key);
    std::wstring value = defaultValue;
    if (fileExists) {
        const auto sectionIt = profile.find(section);
        if (sectionIt != profile.end()) {
            const auto keyIt = sectionIt->second.find(key);
            if (keyIt != sectionIt->second.end()) value = keyIt->second;
        }
    }
    if (capacity == 0) return 0;
    // One place is kept for the terminator: with capacity 4, "abcdef" is cut to "abc" and 3 is
    // returned.
    const std::size_t copied = std::min(value.size(), capacity - 1);
    value.copy(buffer, copied);
    buffer[copied] = L'\0';
    return copied;
}

int MemoryPlatform::QueryProductState(const std::wstring& productCode) {
    probes.push_back(productCode);
    const auto it = productStates.find(productCode);
    return it == productStates.end() ? -1 : it->second;
}

bool MemoryPlatform::CanReadRegistryValue(RootKey root, const std::wstring& subkey,
                                          const std::wstring& valueName) {
    // Logged before the lookup, so values that cannot be read appear too.
    probes.push_back(std::to_wstring(static_cast<int>(root)) + L"|" + subkey + L"|" + valueName);
    return readableValues.count({root, subkey, valueName}) != 0;
}

bool MemoryPlatform::StartAndWait(const std::wstring& commandLine) {
    if (!canStart(commandLine)) {
        commandsSkipped.push_back(commandLine);
        return false;
    }
    commandsStarted.push_back(commandLine);
    // The command is already in commandsStarted when the callback looks.
    if (onRun) onRun(commandLine);
    return true;
}

ThreadHandle MemoryPlatform::StartThread(ThreadEntry entry, void* parameter) {
    if (failThreadStart) return nullptr;
    entry(parameter);
    // Any non-null pointer would do as the token; null means the start failed.
    return this;
}

}  // namespace setup
