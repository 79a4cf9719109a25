#include "memory_platform.h"

#include <algorithm>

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
    const std::size_t copied = std::min(value.size(), capacity - 1);
    value.copy(buffer, copied);
    buffer[copied] = L'\0';
    return copied;
}

ConfigFileStatus MemoryPlatform::FindConfigFile() {
    ConfigFileStatus status;
    status.fullPath = currentDirectory + L"\\_prerq.conf";
    status.error = fileExists ? kErrorSuccess : kErrorFileNotFound;
    return status;
}

ProductAnswer MemoryPlatform::QueryProductState(const std::wstring& productCode) {
    probes.push_back(productCode);
    if (!windowsInstallerLoaded) return ProductAnswer{false, -1};
    const auto it = productStates.find(productCode);
    return ProductAnswer{true, it == productStates.end() ? -1 : it->second};
}

RegistryAnswer MemoryPlatform::ReadRegistryValue(RootKey root, const std::wstring& subkey,
                                                 const std::wstring& valueName) {
    probes.push_back(std::to_wstring(static_cast<int>(root)) + L"|" + subkey + L"|" + valueName);
    const RegistryValueName name{root, subkey, valueName};
    const auto answer = registryAnswers.find(name);
    if (answer != registryAnswers.end()) return answer->second;
    if (readableValues.count(name) != 0) return RegistryAnswer{};

    const auto sameKey = [&](const RegistryValueName& other) {
        return std::get<0>(other) == root && std::get<1>(other) == subkey;
    };
    bool keyExists = std::any_of(readableValues.begin(), readableValues.end(), sameKey);
    for (const auto& entry : registryAnswers) keyExists = keyExists || sameKey(entry.first);
    return keyExists ? RegistryAnswer{kErrorSuccess, kErrorFileNotFound} : RegistryAnswer{kErrorFileNotFound, kErrorSuccess};
}

ProcessOutcome MemoryPlatform::StartAndWait(const std::wstring& commandLine,
                                            const std::function<void(unsigned long)>& onStarted) {
    ProcessOutcome outcome;
    if (!canStart(commandLine)) {
        commandsSkipped.push_back(commandLine);
        outcome.startError = kErrorFileNotFound;
        return outcome;
    }
    commandsStarted.push_back(commandLine);
    outcome.started = true;
    outcome.processId = nextProcessId++;
    if (onStarted) onStarted(outcome.processId);
    if (onRun) onRun(commandLine);
    outcome.exitCodeKnown = true;
    outcome.exitCode = exitCodeOf ? exitCodeOf(commandLine) : 0;
    return outcome;
}

ThreadHandle MemoryPlatform::StartThread(ThreadEntry entry, void* parameter) {
    if (failThreadStart) return nullptr;
    entry(parameter);
    return this;
}

}  // namespace setup
