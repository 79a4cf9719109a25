// An in-memory Platform for tests: a configuration held as sections of keys, registry values and
// product states set by the test, and a log of every command line it was asked to run.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform.h"

namespace setup {

class MemoryPlatform : public Platform {
public:
    // The configuration file; a missing file is an empty map with fileExists false.
    bool fileExists = true;
    std::map<std::wstring, std::map<std::wstring, std::wstring>> profile;

    std::map<std::wstring, int> productStates;  // codes not listed are unknown (-1)
    std::set<std::tuple<RootKey, std::wstring, std::wstring>> readableValues;

    // Command lines that start; by default every one but "(Unknown)" and "".
    std::function<bool(const std::wstring&)> canStart = [](const std::wstring& command) {
        return !command.empty() && command != L"(Unknown)";
    };
    // Called while a started command "runs", before StartAndWait returns.
    std::function<void(const std::wstring&)> onRun;
    bool failThreadStart = false;

    // What the engine asked, in order.
    std::vector<std::wstring> profileKeysRead;  // "section/key"
    std::vector<std::wstring> probes;           // product codes and "root|subkey|value"
    std::vector<std::wstring> commandsStarted;
    std::vector<std::wstring> commandsSkipped;

    void Set(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
        profile[section][key] = value;
    }

    std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  wchar_t* buffer, std::size_t capacity) override;
    int QueryProductState(const std::wstring& productCode) override;
    bool CanReadRegistryValue(RootKey root, const std::wstring& subkey, const std::wstring& valueName) override;
    bool StartAndWait(const std::wstring& commandLine) override;
    // Runs entry at once on the calling thread, then hands back a token that CloseThread accepts.
    ThreadHandle StartThread(ThreadEntry entry, void* parameter) override;
    void CloseThread(ThreadHandle) override {}
};

}  // namespace setup
