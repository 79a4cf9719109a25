/*
 * Simulates the machine that setup runs on: configuration, registry, installer state, processes
 * and media files all come from containers that a test fills. Queries are logged as they arrive,
 * so a test can check both the answers and their order. Media access is a sequence: HoldFile hands
 * out an id, and HashHeldFile accepts only such an id. Folders are not stored apart from the files
 * but derived from their paths on each call, so changing mediaFiles between calls changes what
 * later holds and listings find.
 */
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
    // Must come before the subtraction below, where a capacity of 0 would wrap around to a huge
    // count.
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
    // The probe is already logged here, so a query counts as asked even when the installer is not
    // loaded.
    if (!windowsInstallerLoaded) return ProductAnswer{false, -1};
    const auto it = productStates.find(productCode);
    return ProductAnswer{true, it == productStates.end() ? -1 : it->second};
}

RegistryAnswer MemoryPlatform::ReadRegistryValue(RootKey root, const std::wstring& subkey,
                                                 const std::wstring& valueName) {
    probes.push_back(std::to_wstring(static_cast<int>(root)) + L"|" + subkey + L"|" + valueName);
    const RegistryValueName name{root, subkey, valueName};
    // An explicit answer wins over readableValues, so a test can make a value listed in both fail.
    const auto answer = registryAnswers.find(name);
    if (answer != registryAnswers.end()) return answer->second;
    if (readableValues.count(name) != 0) return RegistryAnswer{};

    const auto sameKey = [&](const RegistryValueName& other) {
        return std::get<0>(other) == root && std::get<1>(other) == subkey;
    };
    // A key exists if either container names a value directly under it. The match is exact,
    // including letter case, and a parent of a listed key does not count as existing.
    bool keyExists = std::any_of(readableValues.begin(), readableValues.end(), sameKey);
    for (const auto& entry : registryAnswers) keyExists = keyExists || sameKey(entry.first);
    // The first error is for opening the key, the second for reading the value: a known key fails
    // on the read, an unknown one on the open.
    return keyExists ? RegistryAnswer{kErrorSuccess, kErrorFileNotFound} : RegistryAnswer{kErrorFileNotFound, kErrorSuccess};
}

ProcessOutcome MemoryPlatform::StartAndWait(const std::wstring& applicationName, const std::wstring& commandLine,
                                            const std::function<void(unsigned long)>& onStarted) {
    ProcessOutcome outcome;
    if (!canStart(commandLine)) {
        // A refused command uses up no process id and calls neither callback.
        commandsSkipped.push_back(commandLine);
        outcome.startError = kErrorFileNotFound;
        return outcome;
    }
    commandsStarted.push_back(commandLine);
    applicationNames.push_back(applicationName);
    outcome.started = true;
    outcome.processId = nextProcessId++;
    // The caller learns the id before onRun simulates the command's work, and the exit code is
    // asked for only after that, so exitCodeOf can depend on what onRun did.
    if (onStarted) onStarted(outcome.processId);
    if (onRun) onRun(commandLine);
    outcome.exitCodeKnown = true;
    outcome.exitCode = exitCodeOf ? exitCodeOf(commandLine) : 0;
    return outcome;
}

ThreadHandle MemoryPlatform::StartThread(ThreadEntry entry, void* parameter) {
    if (failThreadStart) return nullptr;
    // The entry has finished by the time the caller gets its handle, so it must not wait for
    // anything the caller does afterwards.
    entry(parameter);
    return this;
}

PinListResource MemoryPlatform::ReadPinList(std::size_t maxBytes) {
    PinListResource resource = pinList;
    // The size is taken from the bytes, whatever the test put in the field. An oversized list
    // keeps its real size but loses its bytes; one of exactly maxBytes is still handed over.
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
    // The id is the index that the push_back below fills, so it has to be taken first. Holding the
    // same path twice gives two ids, and failed holds take none.
    held.id = filesHeld.size();
    held.size = found->second.size;
    held.reparsePoint = found->second.reparsePoint;
    filesHeld.push_back(path);
    return held;
}

bool MemoryPlatform::HashHeldFile(std::size_t id, Sha256Digest& digest) {
    if (id >= filesHeld.size()) return false;
    // Logged before the readable check, so filesHashed also holds attempts that failed.
    filesHashed.push_back(filesHeld[id]);
    // Looks the file up again by path, so a digest changed since the hold is the one returned;
    // at() throws if the entry has been removed meanwhile.
    const MediaFile& file = mediaFiles.at(filesHeld[id]);
    if (!file.readable) return false;
    digest = file.sha256;
    return true;
}

std::set<std::wstring> MemoryPlatform::MediaFolders() const {
    std::set<std::wstring> folders = extraFolders;
    // Each backslash ends one ancestor: "a\b\c.txt" adds "a" and "a\b". Entries of extraFolders
    // are taken as they are, without their parents.
    for (const auto& entry : mediaFiles)
        for (std::size_t slash = entry.first.find(L'\\'); slash != std::wstring::npos;
             slash = entry.first.find(L'\\', slash + 1))
            folders.insert(entry.first.substr(0, slash));
    return folders;
}

HeldFile MemoryPlatform::HoldFolder(const std::wstring& path) {
    HeldFile held;
    // The empty path stands for the current directory, which exists even with no media files.
    if (!path.empty() && MediaFolders().count(path) == 0) {
        held.error = kErrorFileNotFound;
        return held;
    }
    held.reparsePoint = reparseFolders.count(path) != 0;
    foldersHeld.push_back(path);
    return held;
}

bool MemoryPlatform::ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) {
    // Runs before anything is looked up, so files it adds or folders it makes unlistable already
    // count in this listing.
    if (beforeListing) beforeListing(folder);
    // On failure the caller's entries are left as they were, not emptied.
    if (unlistableFolders.count(folder) != 0) return false;
    entries.clear();
    const auto parentAndName = [](const std::wstring& path) {
        const std::size_t slash = path.rfind(L'\\');
        // A path without a backslash gets the empty parent, which is how top-level names match a
        // listing of "".
        return slash == std::wstring::npos ? std::make_pair(std::wstring(), path)
                                           : std::make_pair(path.substr(0, slash), path.substr(slash + 1));
    };
    for (const auto& entry : mediaFiles) {
        const auto [parent, name] = parentAndName(entry.first);
        if (parent == folder) entries.push_back(FolderEntry{name, false, entry.second.reparsePoint});
    }
    // Only direct children are listed: for "a\b\c.txt", listing "a" gives the folder "b" but not
    // the file. Files come first, then folders, each in path order.
    for (const std::wstring& path : MediaFolders()) {
        const auto [parent, name] = parentAndName(path);
        if (parent == folder) entries.push_back(FolderEntry{name, true, reparseFolders.count(path) != 0});
    }
    return true;
}

std::wstring MemoryPlatform::SystemProgramPath(const std::wstring& fileName) {
    for (const std::wstring& program : systemPrograms)
        if (FoldedPath(program) == FoldedPath(fileName)) return systemDirectory + L"\\" + program;
    return std::wstring();
}

}  // namespace setup
