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

PinListResource MemoryPlatform::ReadPinList(std::size_t maxBytes) {
    PinListResource resource = pinList;
    resource.size = resource.bytes.size();
    if (resource.present && resource.size > maxBytes) {
        resource.tooLarge = true;
        resource.bytes.clear();
    }
    return resource;
}

HeldFile MemoryPlatform::HoldFile(const std::wstring& path) {
    HeldFile held;
    const auto found = mediaFiles.find(path);
    if (found == mediaFiles.end()) {
        held.error = kErrorFileNotFound;
        return held;
    }
    if (found->second.holdError != kErrorSuccess) {
        held.error = found->second.holdError;
        return held;
    }
    held.id = filesHeld.size();
    held.size = found->second.size;
    filesHeld.push_back(path);
    return held;
}

bool MemoryPlatform::HashHeldFile(std::size_t id, Sha256Digest& digest) {
    if (id >= filesHeld.size()) return false;
    filesHashed.push_back(filesHeld[id]);
    const MediaFile& file = mediaFiles.at(filesHeld[id]);
    if (!file.readable) return false;
    digest = file.sha256;
    return true;
}

bool MemoryPlatform::ListFiles(const std::wstring& folder, std::vector<std::wstring>& names) {
    if (unlistableFolders.count(folder) != 0) return false;
    names.clear();
    for (const auto& entry : mediaFiles) {
        const std::size_t slash = entry.first.rfind(L'\\');
        const std::wstring entryFolder = slash == std::wstring::npos ? std::wstring() : entry.first.substr(0, slash);
        if (entryFolder == folder) names.push_back(slash == std::wstring::npos ? entry.first : entry.first.substr(slash + 1));
    }
    return true;
}

}  // namespace setup
